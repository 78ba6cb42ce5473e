// SleepingTimer: a repeating run-loop timer that drains what other threads
// hand over. A fire that finds nothing parks it, so a loop at rest is not
// woken for it; the next hand-over wakes it, and it fires at the next tick
// of the grid it kept: as often, and no later, than it would awake.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "platform/runtime/RunLoop.h"

namespace qv::runtime {

class SleepingTimer {
public:
    // Held by the producers. Safe from any thread, also after the timer is gone.
    class Waker {
    public:
        explicit Waker(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) {}
        // After a hand-over. One exchange while the timer is awake; it is
        // an exchange on both sides, so either the producer sees the park or
        // the timer's look after parking sees the hand-over.
        void wake() {
            if (armed_.exchange(true)) return;
            if (const TimerId id = timer_.load(); id != 0) loop_->resumeTimer(id);
        }

    private:
        friend class SleepingTimer;
        std::shared_ptr<RunLoop> loop_;
        std::atomic<TimerId> timer_{0};
        std::atomic<bool> armed_{true};
    };

    // `drain` runs on the loop at each fire and says whether it took
    // anything; `pending` (on the loop) whether anything waits meanwhile.
    SleepingTimer(std::shared_ptr<RunLoop> loop, double interval, std::function<bool()> drain,
                  std::function<bool()> pending, RunLoopMode mode = RunLoopMode::common)
        : SleepingTimer(std::make_shared<Waker>(std::move(loop)), interval, std::move(drain), std::move(pending),
                        mode) {}
    // With producers' waker made before the timer (on the waker's loop).
    SleepingTimer(std::shared_ptr<Waker> waker, double interval, std::function<bool()> drain,
                  std::function<bool()> pending, RunLoopMode mode = RunLoopMode::common)
        : waker_(std::move(waker)) {
        waker_->armed_.store(true);
        const TimerId id = waker_->loop_->addTimer(
            interval, interval,
            [waker = std::weak_ptr<Waker>(waker_), drain = std::move(drain), pending = std::move(pending)] {
                const auto w = waker.lock();
                if (!w || drain()) return;
                const TimerId self = w->timer_.load();
                w->loop_->setTimerDeadline(self, std::nullopt);
                (void)w->armed_.exchange(false);
                if (pending() && !w->armed_.exchange(true)) w->loop_->resumeTimer(self);
            },
            mode);
        waker_->timer_.store(id);
    }
    ~SleepingTimer() { waker_->loop_->cancelTimer(waker_->timer_.exchange(0)); }
    SleepingTimer(const SleepingTimer&) = delete;
    SleepingTimer& operator=(const SleepingTimer&) = delete;

    const std::shared_ptr<Waker>& waker() const { return waker_; }
    // How early a fire may come in a pass the loop makes anyway (see
    // RunLoop::setTimerTolerance). On the loop's thread.
    void setTolerance(double seconds) {
        if (const TimerId id = waker_->timer_.load(); id != 0) waker_->loop_->setTimerTolerance(id, seconds);
    }
    void wake() { waker_->wake(); }

    // What the timer drains was just taken by another pass of its loop: its
    // next fire waits `seconds` from now, so a pass that does the timer's
    // work as often keeps it from waking the loop for nothing. Awake after,
    // as after a fire that took something. On the loop's thread.
    void deferFire(double seconds) {
        waker_->armed_.store(true);
        if (const TimerId id = waker_->timer_.load(); id != 0)
            waker_->loop_->setTimerDeadline(id, clock::hostTimeNow() + clock::secondsToHostTime(seconds));
    }

private:
    std::shared_ptr<Waker> waker_;
};

}  // namespace qv::runtime
