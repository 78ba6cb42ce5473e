// AtomicReference<T>: a box holding an immutable snapshot of a value that
// several threads share (a processor's configuration, its live values).
//
// Readers take the current snapshot: one short, uncontended lock hold that
// copies a shared pointer, never the value itself, so the per-event path
// neither copies maps nor allocates. Writers build a new value outside the
// lock and publish it; writers are serialised among themselves so that
// `modify` never loses a concurrent change. The replaced snapshot is released
// after the lock, by whoever holds it last.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qv {

template <typename T>
class AtomicReference {
public:
    using Snapshot = std::shared_ptr<const T>;

    explicit AtomicReference(T initial = T{}) : value_(std::make_shared<const T>(std::move(initial))) {}
    AtomicReference(const AtomicReference&) = delete;
    AtomicReference& operator=(const AtomicReference&) = delete;

    // The current value, shared and immutable.
    Snapshot snapshot() const {
        std::lock_guard lock(lock_);
        return value_;
    }
    // A copy of the current value.
    T value() const { return *snapshot(); }

    void replace(T newValue) {
        auto fresh = std::make_shared<const T>(std::move(newValue));
        std::lock_guard writer(writerLock_);
        publish(std::move(fresh));
    }

    // Changes the value in place as far as readers can tell: copies the
    // current value, applies `change` to the copy and publishes it. `change`
    // must not call back into this box.
    template <typename F>
    void modify(F&& change) {
        std::lock_guard writer(writerLock_);
        T copy = *snapshot();
        std::forward<F>(change)(copy);
        publish(std::make_shared<const T>(std::move(copy)));
    }

private:
    void publish(Snapshot fresh) {
        {
            std::lock_guard lock(lock_);
            value_.swap(fresh);
        }
        // `fresh` now holds the old snapshot and is released here, unlocked.
    }

    mutable std::mutex lock_;
    std::mutex writerLock_;
    Snapshot value_;
};

}  // namespace qv
