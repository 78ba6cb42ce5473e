/*
 * Immediate and delayed blocks both end up in runLocked, which takes the lock, marks the calling
 * thread as owner and runs the block. That mark tells a nested call, and cancel, that they are
 * already inside a block.
 */
#include "Quorvane/scripting/ScriptQueue.h"

namespace qv {

ScriptQueue::ScriptQueue(ToolTimers& timers) : timers_(timers) {}

bool ScriptQueue::isCurrent() const {
    return state_->owner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void ScriptQueue::runLocked(State& state, ToolTimers& timers, const std::function<void()>& block) {
    if (state.owner.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        block();
        return;
    }
    std::vector<ToolTimers::TimerId> cancels;
    {
        std::lock_guard lock(state.lock);
        state.owner.store(std::this_thread::get_id(), std::memory_order_release);
        // Declared after the lock guard and so destroyed before it: the owner is cleared while the
        // lock is still held, even when the block throws, and the next thread's mark cannot be
        // wiped.
        struct ClearOwner {
            State& s;
            ~ClearOwner() { s.owner.store(std::thread::id{}, std::memory_order_release); }
        } clearOwner{state};
        block();
        cancels.swap(state.deferredCancels);
    }
    // Cancelled only after the lock is released, so that a timer block waiting for it can finish.
    for (auto id : cancels) timers.cancel(id);
}

void ScriptQueue::sync(const std::function<void()>& block) {
    runLocked(*state_, timers_, block);
}

ToolTimers::TimerId ScriptQueue::asyncAfter(std::uint64_t delayNanos, std::function<void()> block) {
    // A pending timer does not keep the state alive; if the queue is gone when it fires, the block
    // is skipped.
    std::weak_ptr<State> weak = state_;
    return timers_.scheduleAfter(delayNanos, [weak, &timers = timers_, block = std::move(block)] {
        if (auto state = weak.lock()) runLocked(*state, timers, block);
    });
}

void ScriptQueue::cancel(ToolTimers::TimerId id) {
    // The timer thread itself may cancel at once: no handler can be running.
    if (isCurrent() && !timers_.isTimerThread()) {
        state_->deferredCancels.push_back(id);
        return;
    }
    timers_.cancel(id);
}

}  // namespace qv
