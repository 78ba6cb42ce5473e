// ScriptQueue: the serial queue all of a Script node's script work runs on.
//
// The engine thread waits for every script run anyway, so a synchronous block
// runs on the calling thread, under the queue's lock; delayed blocks run
// from the tool timer thread under the same lock. Blocks therefore never
// overlap, whichever thread runs them. A block may call sync again (it then
// runs inline).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Quorvane/engine/ToolTimers.h"

namespace qv {

class ScriptQueue {
public:
    explicit ScriptQueue(ToolTimers& timers);
    ScriptQueue(const ScriptQueue&) = delete;
    ScriptQueue& operator=(const ScriptQueue&) = delete;

    // Runs the block now, on this thread, once no other block runs.
    void sync(const std::function<void()>& block);
    // Runs the block on the queue after `delayNanos` (host time). The block
    // decides itself whether it is still wanted: cancel() cannot promise
    // that a block already waiting for the lock stays out.
    ToolTimers::TimerId asyncAfter(std::uint64_t delayNanos, std::function<void()> block);
    // Stops a delayed block from being started. From inside a block the
    // cancellation takes effect once the outermost sync returns, because
    // waiting for a timer whose block waits for our lock would never end.
    void cancel(ToolTimers::TimerId id);

    // True while the calling thread runs a block of this queue.
    bool isCurrent() const;

private:
    struct State {
        std::mutex lock;
        std::atomic<std::thread::id> owner{};
        std::vector<ToolTimers::TimerId> deferredCancels;  // under `lock`
    };
    static void runLocked(State& state, ToolTimers& timers, const std::function<void()>& block);

    ToolTimers& timers_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv
