// AtomicReference<T>: a box holding an immutable snapshot of a value that
// several threads share (a processor's configuration, its live values).
//
// Readers take the current snapshot: one short, uncontended lock hold that
// copies a shared pointer, never the value itself, so the per-event path
// neither copies maps nor allocates. Writers build a new value outside the
// lock and publish it; writers are serialised among themselves so that
// `modify` never loses a concurrent change. A replaced snapshot is retired to
// the writer: the box keeps it until no reader holds it, and a later write
// (or the box's end) frees it, so a reader on the engine thread that drops
// the last copy of an old configuration never pays for freeing it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
    // Under the writer lock.
    void publish(Snapshot fresh) {
        {
            std::lock_guard lock(lock_);
            value_.swap(fresh);
        }
        // `fresh` now holds the old snapshot. Snapshots only the box still
        // holds can reach no reader again (none is current), so they are
        // freed here, on the writer's thread; the rest wait for a later write.
        std::erase_if(retired_, [](const Snapshot& old) { return old.use_count() == 1; });
        if (fresh.use_count() > 1) retired_.push_back(std::move(fresh));
    }

    mutable std::mutex lock_;
    std::mutex writerLock_;
    Snapshot value_;
    std::vector<Snapshot> retired_;  // under writerLock_
};

}  // namespace qv
