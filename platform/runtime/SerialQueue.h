// SerialQueue: a named thread that runs blocks one at a time, in order, with
// delayed and repeating work. Stands in for a serial dispatch queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/RunLoop.h"

namespace qv::runtime {

class SerialQueue {
public:
    // The thread is named after the label (cut to the 15 characters Linux keeps).
    explicit SerialQueue(std::string label);
    // Lets the running block finish, drops pending work and joins the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(Block block) { loop_->post(std::move(block)); }
    // As async, without allocating for a closure that fits the task.
    void asyncTask(Task task) { loop_->postTask(std::move(task)); }
    // Runs once after `seconds`; cancel() with the returned id stops it.
    TimerId asyncAfter(double seconds, Block block) { return loop_->addTimer(seconds, 0, std::move(block)); }
    // First after `firstDelay`, then every `interval` seconds, on the queue.
    TimerId scheduleRepeating(double firstDelay, double interval, Block block) {
        return loop_->addTimer(firstDelay, interval, std::move(block));
    }
    void cancel(TimerId id) { loop_->cancelTimer(id); }
    // Parks a timer (kept, never fires) or moves its next fire to `seconds`
    // from now, from where a repeating one keeps its interval. Allocates nothing.
    void park(TimerId id) { loop_->setTimerDeadline(id, std::nullopt); }
    void rearm(TimerId id, double seconds) {
        loop_->setTimerDeadline(id, clock::hostTimeNow() + clock::secondsToHostTime(seconds));
    }

    // Runs block on the queue and waits for it. Runs it inline when called on
    // the queue itself (a wait there would never end).
    void sync(const Block& block);

    bool isCurrent() const { return loop_->isCurrentThread(); }

private:
    std::string label_;
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
};

}  // namespace qv::runtime
