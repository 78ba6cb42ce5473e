// Observable values for models. Observable<T>::set stores a value equal to the
// current one without notifying; ObservableList and ObservableFunction notify
// on every write (lists of objects and functions are not compared).
//
// Observers subscribe with a Subscription that unsubscribes when destroyed.
// Not thread-safe: a model and its observers belong to one thread. An observer
// may drop any subscription, its own too, from inside a notification.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void reset() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }

private:
    std::function<void()> cancel_;
};

template <typename T, bool NotifyEveryWrite = false>
class BasicObservable {
public:
    using Observer = std::function<void(const T&)>;

    BasicObservable() = default;
    explicit BasicObservable(T initial) : value_(std::move(initial)) {}
    BasicObservable(const BasicObservable&) = delete;
    BasicObservable& operator=(const BasicObservable&) = delete;

    const T& get() const { return value_; }

    // Returns whether observers were notified.
    bool set(T value) {
        if constexpr (!NotifyEveryWrite) {
            if (value == value_) return false;
        }
        value_ = std::move(value);
        notify();
        return true;
    }

    // Changes the value in place (a long list is not copied) and always
    // notifies, since nothing is compared.
    template <typename Change>
    void modify(Change&& change) {
        std::forward<Change>(change)(value_);
        notify();
    }

    [[nodiscard]] Subscription subscribe(Observer observer) {
        const std::uint64_t id = observers_->nextId++;
        observers_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto o = weak.lock()) std::erase_if(o->entries, [id](const auto& e) { return e.first == id; });
        });
    }

private:
    struct Observers {
        std::uint64_t nextId = 1;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> entries;
    };

    // Calls the observers subscribed when it began that are still subscribed
    // when their turn comes. Entries stay in subscription order (ids only
    // grow and erasing keeps the order), so the next one is the first live
    // entry past the last id called: no copy of the list on each change,
    // which models see at every message.
    void notify() {
        const std::uint64_t end = observers_->nextId;
        std::uint64_t last = 0;
        for (;;) {
            const auto& live = observers_->entries;
            auto next = std::upper_bound(live.begin(), live.end(), last,
                                         [](std::uint64_t id, const auto& e) { return id < e.first; });
            if (next == live.end() || next->first >= end) return;
            last = next->first;
            const std::shared_ptr<Observer> fn = next->second;  // it may unsubscribe itself
            (*fn)(value_);
        }
    }

    T value_{};
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

template <typename T>
using Observable = BasicObservable<T, false>;
template <typename T>
using ObservableList = BasicObservable<std::vector<T>, true>;
template <typename Signature>
using ObservableFunction = BasicObservable<std::function<Signature>, true>;

}  // namespace qv
