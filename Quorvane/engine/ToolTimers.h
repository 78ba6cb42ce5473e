// ToolTimers: the timer service of the tools that act on their own time
// (smooth glides, NRPN releases, timing clocks, delayed key-ups).
//
// One thread runs every handler, one at a time. Repeating timers keep
// absolute deadlines (first + n * period), so a clock never drifts; a
// handler that runs late does not push later deadlines, and ticks missed
// entirely are skipped. Waits use absolute CLOCK_MONOTONIC deadlines with
// microsecond precision (a run loop's millisecond poll would add up to 1 ms
// of jitter to a MIDI clock).
//
// Under a qv::clock::TestClock deadlines are virtual: nothing fires until the
// clock is advanced; flush() then waits until everything due has run.
//
// Handlers run on the timer thread; tools hop onto their engine from there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/clock/HostClock.h"

namespace qv {

class ToolTimers {
public:
    using Handler = std::function<void()>;
    using TimerId = std::uint64_t;  // 0 is never a timer

    // The process's timer thread, started on first use.
    static ToolTimers& shared();

    explicit ToolTimers(std::string label = "qv.tooltimers");
    // Drops every timer and joins the thread; a running handler finishes first.
    ~ToolTimers();
    ToolTimers(const ToolTimers&) = delete;
    ToolTimers& operator=(const ToolTimers&) = delete;

    // Fires at `firstDeadline` (host time; a past one fires at once), then
    // every `periodNanos` after it. A period of 0 makes it a one-shot.
    TimerId schedule(clock::HostTime firstDeadline, std::uint64_t periodNanos, Handler handler);
    TimerId scheduleRepeating(std::uint64_t periodNanos, Handler handler) {
        return schedule(clock::hostTimeNow(), periodNanos, std::move(handler));
    }
    TimerId scheduleAfter(std::uint64_t delayNanos, Handler handler) {
        return schedule(clock::hostTimeNow() + delayNanos, 0, std::move(handler));
    }

    // Any thread, also from inside a handler (its own or another's). When it
    // returns the timer never fires again; called from another thread while
    // the timer's handler runs, it waits for that handler to finish.
    void cancel(TimerId id);

    // Waits until every timer due at the current time (virtual or real) has
    // run. For tests; never call it from a handler.
    void flush();

    bool isTimerThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    std::size_t activeCount() const;

private:
    struct Timer {
        clock::HostTime deadline = 0;
        std::uint64_t period = 0;
        std::shared_ptr<Handler> handler;  // shared, so a tick copies no closure
    };
    void run();
    static void clockAdvanced(void* context);

    mutable std::mutex lock_;
    std::condition_variable wake_;     // timer thread: new work, stop, clock moved
    std::condition_variable settled_;  // waiters: a handler ended, a pass ended
    std::map<TimerId, Timer> timers_;
    std::set<std::pair<clock::HostTime, TimerId>> queue_;
    TimerId nextId_ = 1;
    TimerId running_ = 0;
    std::uint64_t flushRequested_ = 0;
    std::uint64_t flushServed_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qv
