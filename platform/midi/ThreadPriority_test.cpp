/*
 * Checks the order of the priority requests against a scripted system, then checks one real raise
 * against what the kernel reports. The scripted tests replace every scheduler call, so their
 * results don't depend on the permissions of the machine. The real one accepts whatever is granted
 * and only requires the report, the readback and the log line to agree.
 */
#include "platform/midi/ThreadPriority.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/log/SystemLog.h"

namespace qv::midi {
namespace {

using Kind = ThreadPriority::Kind;

// A system that permits what the test says and records what was asked.
struct FakeSystem {
    // Matched exactly: an entry for priority 4 doesn't grant 3 or 10.
    std::vector<std::pair<int, int>> permittedRealTime;  // policy, priority
    int lowestNice = 0;
    int currentNice = 0;
    int limit = 0;
    std::vector<std::string> asked;

    SchedulerCalls calls() {
        SchedulerCalls c;
        c.setScheduler = [this](int policy, int priority) {
            // Recorded before the decision, so refused requests are listed too.
            asked.push_back((policy == SCHED_FIFO ? "fifo " : "rr ") + std::to_string(priority));
            for (const auto& [p, q] : permittedRealTime)
                if (p == policy && q == priority) return 0;
            return EPERM;
        };
        c.setNice = [this](int value) {
            asked.push_back("nice " + std::to_string(value));
            // With lowestNice at -11, the values -20 to -12 are refused and -11 is the first
            // granted.
            return value >= lowestNice ? 0 : EACCES;
        };
        c.currentNice = [this] { return currentNice; };
        c.realTimeLimit = [this] { return limit; };
        return c;
    }
};

TEST(ThreadPriority, TakesTheBestThePermissionsAllowInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> realTime;
        int limit;
        int lowestNice;
        ThreadPriority expected;
    };
    const Case cases[] = {
        {"real time allowed", {{SCHED_FIFO, kRealTimePriority}}, 0, 0, {Kind::realTimeFIFO, kRealTimePriority}},
        {"round robin only", {{SCHED_RR, kRealTimePriority}}, 0, 0, {Kind::realTimeRoundRobin, kRealTimePriority}},
        {"a lower real-time limit", {{SCHED_FIFO, 4}}, 4, 0, {Kind::realTimeFIFO, 4}},
        {"nice down to -11", {}, 0, -11, {Kind::nice, -11}},
        {"nothing permitted", {}, 0, 0, {Kind::nice, 0}},
    };
    for (const auto& c : cases) {
        // A new system for each case, so no permissions carry over.
        FakeSystem system;
        system.permittedRealTime = c.realTime;
        system.limit = c.limit;
        system.lowestNice = c.lowestNice;
        EXPECT_EQ(raiseCurrentThreadPriority("test", system.calls()), c.expected) << c.name;
    }
}

TEST(ThreadPriority, NeverRaisesTheNiceValueOfAThreadAlreadyBelowWhatIsAskedFor) {
    FakeSystem system;
    system.currentNice = -5;
    system.lowestNice = -5;
    EXPECT_EQ(raiseCurrentThreadPriority("test", system.calls()), (ThreadPriority{Kind::nice, -5}));
    // The fake would grant -5 and the result would look the same, so only the recorded requests
    // show that the loop stopped at -6.
    for (const auto& call : system.asked) EXPECT_NE(call, "nice -5") << "asked for what it had";
}

// On this machine: whatever the raise reports is what the thread then runs at,
// and the outcome is logged under the thread's label.
TEST(ThreadPriority, ReportsWhatTheThreadRunsAtAndLogsIt) {
    LogCapture capture;
    ThreadPriority raised, observed, before;
    // A thread of its own, so the raised priority ends with it and doesn't affect later tests.
    std::thread([&] {
        before = currentThreadPriority();
        raised = raiseCurrentThreadPriority("qv.test.priority");
        observed = currentThreadPriority();
    }).join();
    EXPECT_EQ(raised, observed);
    EXPECT_TRUE(capture.contains("qv.test.priority runs at " + describe(raised)));
    if (raised.kind == Kind::nice) {
        // Equal when no lower nice value was permitted.
        EXPECT_LE(raised.value, before.value);
    }
}

}  // namespace
}  // namespace qv::midi
