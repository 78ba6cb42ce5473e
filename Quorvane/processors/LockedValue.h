// LockedValue<T>: a small box holding one value beside its own lock, for the
// runtime fields that timers and other threads touch. Each read or write
// holds the lock for that access only, so no two boxes are ever held at once.
#pragma once

#include <mutex>
#include <utility>

namespace qv {

template <typename T>
class LockedValue {
public:
    LockedValue() = default;
    explicit LockedValue(T initial) : value_(std::move(initial)) {}
    LockedValue(const LockedValue&) = delete;
    LockedValue& operator=(const LockedValue&) = delete;

    T get() const {
        std::lock_guard lock(lock_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(lock_);
        value_ = std::move(value);
    }
    // Replaces the value and returns the old one.
    T exchange(T value) {
        std::lock_guard lock(lock_);
        return std::exchange(value_, std::move(value));
    }
    // Runs f on the value under the lock; f must not take other locks.
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(lock_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::mutex lock_;
    T value_{};
};

}  // namespace qv
