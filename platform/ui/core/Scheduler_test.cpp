/*
 * Checks the two schedulers, the cancellable handles they return, and the coalesced task built on
 * top of them. Time is driven by hand: VirtualScheduler has its own time and runs due blocks
 * inside advance() or runPending(), while MainQueueScheduler needs the test clock moved first and
 * then its loop told to perform what is due. No test waits for real time, so counts and orders can
 * be compared exactly in most places.
 */
#include "platform/ui/core/Scheduler.h"
#include "platform/ui/core/CoalescedTask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock/HostClock.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv::ui {
namespace {

TEST(VirtualScheduler, AfterFiresOnlyOnceItsDelayHasPassed) {
    VirtualScheduler s;
    int fired = 0;
    s.after(0.5, [&] { ++fired; });
    s.advance(0.499);
    EXPECT_EQ(fired, 0);
    // Brings the total to 0.499 + 0.001 = 0.5, exactly the deadline, which counts as passed.
    s.advance(0.001);
    EXPECT_EQ(fired, 1);
    s.advance(10);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(VirtualScheduler, CancelledNeverFiresAndCancelIsIdempotent) {
    VirtualScheduler s;
    int fired = 0;
    Cancellable c = s.after(0.5, [&] { ++fired; });
    c.cancel();
    c.cancel();
    EXPECT_TRUE(c.isCancelled());
    s.advance(1);
    EXPECT_EQ(fired, 0);

    // A copy of the handle cancels the same block; an empty handle is inert.
    Cancellable r = s.repeating(0.1, [&] { ++fired; });
    Cancellable copy = r;
    s.advance(0.25);
    // Ticks at 0.1 and 0.2; the next would be at 0.3, after the time reached.
    EXPECT_EQ(fired, 2);
    copy.cancel();
    EXPECT_TRUE(r.isCancelled());
    s.advance(1);
    EXPECT_EQ(fired, 2);
    Cancellable{}.cancel();
}

TEST(VirtualScheduler, RunsInDeadlineOrderWithTimeAtEachDeadline) {
    VirtualScheduler s;
    std::vector<std::string> log;
    auto note = [&](const char* what) { return [&, what] { log.push_back(what + (" @" + std::to_string(s.now()))); }; };
    s.after(0.3, note("c"));
    s.after(0.1, note("a"));
    s.after(0.1, note("b"));  // same deadline: scheduling order
    // Added after the timers but due at once, so it comes first in the log, at time 0.
    s.post(note("posted"));
    // Scheduled while running and due within the same advance: runs too.
    s.after(0.2, [&] { s.after(0.05, note("nested")); });
    // The block at 0.2 schedules "nested" for 0.2 + 0.05 = 0.25, which has to slip in before "c"
    // at 0.3 although "c" was scheduled long before it.
    s.advance(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"posted @0.000000", "a @0.100000", "b @0.100000", "nested @0.250000",
                                             "c @0.300000"}));
    EXPECT_DOUBLE_EQ(s.now(), 0.3);
}

TEST(VirtualScheduler, RepeatingKeepsItsCadenceAndMayCancelItself) {
    VirtualScheduler s;
    std::vector<double> at;
    // Declared before the assignment so the block can capture it by reference and cancel its own
    // handle.
    Cancellable c;
    c = s.repeating(0.25, [&] {
        at.push_back(s.now());
        if (at.size() == 3) c.cancel();
    });
    s.advance(2);
    // Without the cancel there would be more ticks, from 1.0 up to 2.0. The times have no drift:
    // each is a whole multiple of the interval.
    EXPECT_EQ(at, (std::vector<double>{0.25, 0.5, 0.75}));
    // A zero interval is held to the minimum instead of spinning forever.
    int spins = 0;
    Cancellable fast = s.repeating(0, [&] { ++spins; });
    s.advance(0.01);
    // 0.01 seconds divided by the 1 ms minimum gives 10 runs.
    EXPECT_EQ(spins, 10);
    fast.cancel();
}

TEST(CoalescedTask, RunsOnceANextTurnAndNeverAfterStopOrDestruction) {
    VirtualScheduler scheduler;
    int runs = 0;
    auto task = std::make_unique<CoalescedTask>([&]() -> Scheduler& { return scheduler; }, [&] { ++runs; });
    task->request();
    // The second request joins the one already pending, so one turn makes one run.
    task->request();
    EXPECT_TRUE(task->isPending());
    EXPECT_EQ(runs, 0);
    scheduler.runPending();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(task->isPending());
    // A request from inside the run is the next turn's.
    task = std::make_unique<CoalescedTask>([&]() -> Scheduler& { return scheduler; },
                                           [&] {
                                               // runs is 1 here from the first part, so the first
                                               // run makes it 2 and asks again; the second run
                                               // makes it 3 and does not.
                                               if (++runs == 2) task->request();
                                           });
    task->request();
    scheduler.runPending();
    scheduler.runPending();
    EXPECT_EQ(runs, 3);
    task->request();
    // Stopping drops the pending request, and the request after it is ignored too.
    task->stop();
    task->request();
    scheduler.runPending();
    EXPECT_EQ(runs, 3);
    task = std::make_unique<CoalescedTask>([&]() -> Scheduler& { return scheduler; }, [&] { ++runs; });
    task->request();
    // Destroyed with a request still pending; the queued block must notice this and not call into
    // the dead task.
    task.reset();
    scheduler.runPending();
    EXPECT_EQ(runs, 3);
}

TEST(MainQueueScheduler, RunsPostsAndTimersOnItsLoopInVirtualTime) {
    // Stands in for the host clock, so the loop's timers become due when tc is advanced.
    clock::TestClock tc;
    auto loop = runtime::RunLoop::create();
    MainQueueScheduler s(loop);
    std::vector<std::string> log;
    s.post([&] { log.push_back("post"); });
    s.after(0.5, [&] { log.push_back("after"); });
    Cancellable never = s.after(0.2, [&] { log.push_back("cancelled"); });
    int ticks = 0;
    Cancellable rep = s.repeating(0.1, [&] { ++ticks; });
    never.cancel();
    // Runs just the post: the timers lie in the future, and "cancelled" was dropped before the
    // loop ran at all.
    loop->performDue();
    EXPECT_EQ(log, std::vector<std::string>{"post"});
    tc.advanceSeconds(0.45);
    loop->performDue();
    // At 0.45 the 0.5 second timer is not due yet, though the repeating one has been since 0.1.
    EXPECT_EQ(log, std::vector<std::string>{"post"});
    tc.advanceSeconds(0.05);
    loop->performDue();
    EXPECT_EQ(log, (std::vector<std::string>{"post", "after"}));
    // Just a lower bound, as the loop is performed twice across several intervals and the test
    // does not fix how many ticks that gives.
    EXPECT_GE(ticks, 1);
    rep.cancel();
    // The count is saved after the cancel, so even one late tick in the next second would show.
    const int seen = ticks;
    tc.advanceSeconds(1);
    loop->performDue();
    EXPECT_EQ(ticks, seen);
    EXPECT_NEAR(s.now(), clock::hostTimeToSeconds(tc.hostTime()), 1e-9);
}

}  // namespace
}  // namespace qv::ui
