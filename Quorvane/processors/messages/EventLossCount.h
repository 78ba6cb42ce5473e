// EventLossCount: the events a MIDI node's endpoint lost, as the MIDI layer
// counts them for the node's port, so that the node's panel can show them.
// Set from the thread that learns the count, read from any; the observer
// hears of a change on the main run loop, once per turn however often the
// count moves (a stream that keeps losing costs the main loop one wake-up).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/RunLoop.h"

namespace qv {

class EventLossCount {
public:
    std::uint64_t count() const { return state_->count.load(std::memory_order_relaxed); }

    // The port's count so far.
    void note(std::uint64_t total) {
        if (state_->count.exchange(total, std::memory_order_relaxed) == total) return;
        if (!state_->told.exchange(false)) return;
        runtime::RunLoop::main()->post([state = state_] {
            state->told = true;
            std::function<void()> observer;
            {
                std::lock_guard lock(state->mutex);
                observer = state->observer;
            }
            if (observer) observer();
        });
    }

    // Main thread.
    void setObserver(std::function<void()> observer) {
        std::lock_guard lock(state_->mutex);
        state_->observer = std::move(observer);
    }

private:
    // Shared with the main-loop block that tells the observer.
    struct State {
        std::atomic<std::uint64_t> count{0};
        std::atomic<bool> told{true};
        std::mutex mutex;  // the observer
        std::function<void()> observer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv
