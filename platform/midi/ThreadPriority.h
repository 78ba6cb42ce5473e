// ThreadPriority: lifts a time-critical thread (the engine, the MIDI input
// threads, the tool timers) to the highest scheduling the system permits, so
// that MIDI keeps up with live playing on a busy machine.
//
// Real-time scheduling first (SCHED_FIFO, then SCHED_RR), as rtkit or the
// RLIMIT_RTPRIO limit allow it; otherwise the lowest nice value permitted.
// Never fails: a thread that gets nothing runs on as it was. What was
// obtained is logged under the thread's label.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::midi {

struct ThreadPriority {
    enum class Kind {
        realTimeFIFO,        // SCHED_FIFO at `value`
        realTimeRoundRobin,  // SCHED_RR at `value`
        nice,                // the normal scheduler at nice `value`
    };
    Kind kind = Kind::nice;
    int value = 0;
    bool operator==(const ThreadPriority&) const = default;
};

// "real-time FIFO priority 10", "nice -11", ...
std::string describe(const ThreadPriority& priority);

// The real-time priority asked for (a low one: audio threads may sit above).
inline constexpr int kRealTimePriority = 10;

// The system calls a raise makes, replaceable in tests. Each returns 0 or an
// errno value and acts on the calling thread only.
struct SchedulerCalls {
    std::function<int(int policy, int priority)> setScheduler;
    std::function<int(int niceValue)> setNice;
    std::function<int()> currentNice;
    // The soft RLIMIT_RTPRIO (a large number when unlimited).
    std::function<int()> realTimeLimit;
};
SchedulerCalls systemSchedulerCalls();

// Raises the calling thread and logs the outcome under `threadLabel`.
ThreadPriority raiseCurrentThreadPriority(std::string_view threadLabel);
ThreadPriority raiseCurrentThreadPriority(std::string_view threadLabel, const SchedulerCalls& calls);

// What the calling thread runs at now.
ThreadPriority currentThreadPriority();
// What a raise obtains in this process, tried on a scratch thread (for tests
// and diagnostics).
ThreadPriority permittedThreadPriority();

}  // namespace qv::midi
