// KSObservable: the helper's observable property. Unlike qv::Observable it
// tells its subscribers about every assignment, also of an equal value, as the
// helper's views expect a redraw per write.
//
// observe() is how a view or controller watches one: it delivers the current
// value once, then the value of each assignment, always later on the main run
// loop and never inside the assignment. The handler receives its owner, held
// weakly: once the owner is gone, or the returned Subscription is dropped,
// nothing more is delivered (also not what was already queued).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/runtime/RunLoop.h"

namespace qv::kestrul {

template <typename T>
class KSObservable {
public:
    using Observer = std::function<void(const T&)>;

    KSObservable() = default;
    explicit KSObservable(T initial) : value_(std::move(initial)) {}
    KSObservable(const KSObservable&) = delete;
    KSObservable& operator=(const KSObservable&) = delete;

    const T& get() const { return value_; }
    // An assignment: observers are told even when the value is equal.
    void set(T value) {
        value_ = std::move(value);
        notify();
    }
    // An assignment made in place (appending to a list without copying it).
    template <typename Change>
    void modify(Change&& change) {
        change(value_);
        notify();
    }

    // Synchronous: runs inside every assignment. Main thread only, as the model.
    // An observer may drop any subscription, its own too, while it runs.
    [[nodiscard]] Subscription subscribe(Observer observer) const {
        const std::uint64_t id = observers_->nextId++;
        observers_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto o = weak.lock()) std::erase_if(o->entries, [id](const auto& e) { return e.first == id; });
        });
    }
    bool hasObservers() const { return !observers_->entries.empty(); }

private:
    struct Observers {
        std::uint64_t nextId = 1;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> entries;
    };

    void notify() {
        if (observers_->entries.empty()) return;
        const auto snapshot = observers_->entries;
        for (const auto& [id, fn] : snapshot) {
            const bool still = std::any_of(observers_->entries.begin(), observers_->entries.end(),
                                           [id = id](const auto& e) { return e.first == id; });
            if (still) (*fn)(value_);
        }
    }

    T value_{};
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

template <typename T, typename Owner>
[[nodiscard]] Subscription observe(const KSObservable<T>& observable, const std::shared_ptr<Owner>& owner,
                                   std::function<void(Owner&, const T&)> handler) {
    // Shared by the queued deliveries; cleared when the subscription ends.
    struct Link {
        std::weak_ptr<Owner> owner;
        std::function<void(Owner&, const T&)> handler;
        bool live = true;
    };
    auto link = std::make_shared<Link>(Link{owner, std::move(handler)});
    auto deliver = [link](T value) {
        runtime::RunLoop::main()->post([link, value = std::move(value)] {
            if (!link->live) return;
            if (auto o = link->owner.lock()) link->handler(*o, value);
        });
    };
    deliver(observable.get());
    Subscription inner = observable.subscribe([deliver](const T& value) { deliver(value); });
    auto held = std::make_shared<Subscription>(std::move(inner));
    return Subscription([link, held] {
        link->live = false;
        held->reset();
    });
}

}  // namespace qv::kestrul
