// The main queue as models see it: post a block, run one after a delay, or
// run one repeatedly. MainQueueScheduler runs them on the main RunLoop;
// VirtualScheduler runs them when a test advances virtual time.
//
// A Cancellable is a shared handle to one scheduled block. Cancelling is
// idempotent and may happen from inside the block itself; once cancel()
// returns on the main thread the block never runs (again). Dropping the handle
// does not cancel: owners that go away cancel what they scheduled.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace qv::ui {

class Cancellable {
public:
    Cancellable() = default;  // an empty handle: already cancelled
    // onCancel runs once, on the first cancel(), to drop the underlying timer.
    explicit Cancellable(std::function<void()> onCancel);

    void cancel() const;
    bool isCancelled() const;
    // For schedulers: whether the block may run now (not cancelled).
    bool isLive() const { return state_ && !state_->cancelled.load(); }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::function<void()> onCancel;
    };
    std::shared_ptr<State> state_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs fn on the main queue, after blocks posted earlier.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn once, `seconds` from now (negative counts as 0).
    virtual Cancellable after(double seconds, std::function<void()> fn) = 0;
    // Runs fn every `interval` seconds, the first time one interval from now.
    // Intervals below 1 ms count as 1 ms, so a repeating block never spins.
    virtual Cancellable repeating(double interval, std::function<void()> fn) = 0;
    // The scheduler's time in seconds (host clock, or virtual time).
    virtual double now() const = 0;

    static constexpr double minimumInterval = 0.001;
};

}  // namespace qv::ui
