#include "platform/midi/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <thread>

#include "platform/log/SystemLog.h"

namespace qv::midi {
namespace {

const SystemLog& priorityLog() {
    static const SystemLog log("com.quorvane", "priority");
    return log;
}

// setpriority on a thread id acts on that thread alone (Linux).
int threadID() { return static_cast<int>(::gettid()); }

}  // namespace

std::string describe(const ThreadPriority& priority) {
    switch (priority.kind) {
        case ThreadPriority::Kind::realTimeFIFO:
            return "real-time FIFO priority " + std::to_string(priority.value);
        case ThreadPriority::Kind::realTimeRoundRobin:
            return "real-time round-robin priority " + std::to_string(priority.value);
        case ThreadPriority::Kind::nice:
            break;
    }
    return "nice " + std::to_string(priority.value);
}

SchedulerCalls systemSchedulerCalls() {
    SchedulerCalls calls;
    // pthread_setschedparam returns the error number itself, whereas setpriority below returns -1
    // and leaves the reason in errno, so only that one needs translating.
    calls.setScheduler = [](int policy, int priority) {
        sched_param param{};
        param.sched_priority = priority;
        return pthread_setschedparam(pthread_self(), policy, &param);
    };
    calls.setNice = [](int niceValue) {
        return ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadID()), niceValue) == 0 ? 0 : errno;
    };
    calls.currentNice = [] {
        // -1 is a valid nice value as well as the failure result, so errno is cleared first and
        // alone decides; a failure reads as nice 0.
        errno = 0;
        const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(threadID()));
        return errno == 0 ? value : 0;
    };
    calls.realTimeLimit = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) return 0;
        if (limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
        // Clamped before the cast, because rlim_t can hold values that don't fit in an int.
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    };
    return calls;
}

ThreadPriority raiseCurrentThreadPriority(std::string_view threadLabel) {
    return raiseCurrentThreadPriority(threadLabel, systemSchedulerCalls());
}

ThreadPriority raiseCurrentThreadPriority(std::string_view threadLabel, const SchedulerCalls& calls) {
    const auto realTime = [&](int priority) -> std::optional<ThreadPriority> {
        if (calls.setScheduler(SCHED_FIFO, priority) == 0) return ThreadPriority{ThreadPriority::Kind::realTimeFIFO, priority};
        if (calls.setScheduler(SCHED_RR, priority) == 0)
            return ThreadPriority{ThreadPriority::Kind::realTimeRoundRobin, priority};
        return std::nullopt;
    };
    const auto obtained = [&](ThreadPriority priority) {
        priorityLog().info(std::string(threadLabel) + " runs at " + describe(priority));
        return priority;
    };

    if (auto got = realTime(kRealTimePriority)) return obtained(*got);
    // A limit below the priority asked for still allows real time up to it.
    if (const int limit = calls.realTimeLimit(); limit > 0 && limit < kRealTimePriority) {
        // With a limit of 4 this asks for FIFO 4, then round-robin 4. A limit of 0, or of 10 and
        // above, skips the step.
        if (auto got = realTime(limit)) return obtained(*got);
    }
    // The lowest nice value the system lets this thread take.
    const int current = calls.currentNice();
    // Ascending from -20, so the first value granted is the lowest available. Stopping short of
    // the current value keeps a raise from making the thread nicer: at -5 the last attempt is -6.
    for (int value = -20; value < current; ++value) {
        if (calls.setNice(value) == 0) return obtained({ThreadPriority::Kind::nice, value});
    }
    const ThreadPriority unchanged{ThreadPriority::Kind::nice, current};
    priorityLog().notice(std::string(threadLabel) + " runs at " + describe(unchanged) +
                         ": neither real-time scheduling nor a lower nice value is permitted");
    return unchanged;
}

ThreadPriority currentThreadPriority() {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
        if (policy == SCHED_FIFO) return {ThreadPriority::Kind::realTimeFIFO, param.sched_priority};
        if (policy == SCHED_RR) return {ThreadPriority::Kind::realTimeRoundRobin, param.sched_priority};
    }
    // Also the answer when the policy can't be read.
    return {ThreadPriority::Kind::nice, systemSchedulerCalls().currentNice()};
}

ThreadPriority permittedThreadPriority() {
    ThreadPriority obtained;
    // The raise isn't undone, so it runs on a thread that ends straight away and leaves the
    // caller's scheduling alone. join() makes the write to obtained visible before it is read.
    std::thread([&obtained] {
        (void)raiseCurrentThreadPriority("qv.priority.probe");
        obtained = currentThreadPriority();
    }).join();
    return obtained;
}

}  // namespace qv::midi
