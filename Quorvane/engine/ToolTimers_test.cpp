#include "Quorvane/engine/ToolTimers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/midi/ThreadPriority.h"

namespace qv {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

class ToolTimersTest : public ::testing::Test {
protected:
    // Advances virtual time step by step, letting the timer thread catch up.
    void advance(std::uint64_t nanos, std::uint64_t step = kMs) {
        for (std::uint64_t done = 0; done < nanos; done += step) {
            clock.advance(step);
            timers.flush();
        }
    }
    std::vector<std::uint64_t> firedAt() {
        std::lock_guard lock(firedLock);
        return fired;
    }
    ToolTimers::Handler recorder() {
        return [this] {
            std::lock_guard lock(firedLock);
            fired.push_back(clock.hostTime() - start);
        };
    }

    clock::TestClock clock;
    const clock::HostTime start = clock.hostTime();
    ToolTimers timers{"test.timers"};
    std::mutex firedLock;
    std::vector<std::uint64_t> fired;
};

TEST_F(ToolTimersTest, RepeatingTimerFiresAtOnceThenOnAFixedGridInVirtualTime) {
    const auto id = timers.scheduleRepeating(5 * kMs, recorder());
    timers.flush();
    advance(16 * kMs);
    EXPECT_EQ(firedAt(), (std::vector<std::uint64_t>{0, 5 * kMs, 10 * kMs, 15 * kMs}));
    timers.cancel(id);
    advance(10 * kMs);
    EXPECT_EQ(firedAt().size(), 4u);
    EXPECT_EQ(timers.activeCount(), 0u);
}

TEST_F(ToolTimersTest, LateTickKeepsTheGridAndSkipsMissedTicks) {
    timers.scheduleRepeating(10 * kMs, recorder());
    timers.flush();
    clock.advance(35 * kMs);  // ticks at 10, 20 and 30 were missed: one fires
    timers.flush();
    advance(10 * kMs);  // the next is on the grid at 40, not at 45
    EXPECT_EQ(firedAt(), (std::vector<std::uint64_t>{0, 35 * kMs, 40 * kMs}));
}

TEST_F(ToolTimersTest, OneShotFiresOnceAndCancelledOneNever) {
    timers.scheduleAfter(50 * kMs, recorder());
    const auto cancelled = timers.scheduleAfter(20 * kMs, recorder());
    timers.cancel(cancelled);
    advance(49 * kMs);
    EXPECT_TRUE(firedAt().empty());
    advance(kMs);
    EXPECT_EQ(firedAt(), (std::vector<std::uint64_t>{50 * kMs}));
    advance(100 * kMs, 10 * kMs);
    EXPECT_EQ(firedAt().size(), 1u);
}

TEST_F(ToolTimersTest, HandlerMayCancelItsOwnTimer) {
    std::atomic<int> count{0};
    std::atomic<ToolTimers::TimerId> self{0};
    self = timers.scheduleRepeating(kMs, [&] {
        if (++count == 3) timers.cancel(self.load());
    });
    advance(10 * kMs);
    EXPECT_EQ(count.load(), 3);
}

// Threads, no timing: the handler holds on until the cancel has taken its
// timer away, so the cancel is waiting (or about to) while the handler runs.
TEST_F(ToolTimersTest, CancelFromAnotherThreadWaitsForARunningHandler) {
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    ToolTimers::TimerId id = 0;
    bool first = true;
    id = timers.scheduleRepeating(1000 * kMs, [&] {
        if (!std::exchange(first, false)) return;
        entered.set_value();
        // A repeating timer stays listed while it runs; cancel unlists it first.
        while (timers.activeCount() != 0) std::this_thread::yield();
        finished = true;
    });
    entered.get_future().wait();
    std::atomic<bool> finishedWhenCancelReturned{false};
    std::thread canceller([&] {
        timers.cancel(id);
        finishedWhenCancelReturned = finished.load();
    });
    canceller.join();
    EXPECT_TRUE(finishedWhenCancelReturned.load());
}

// One studio stopping its clock must not wait behind another studio's
// handler: the first handler holds on until the other timer is cancelled.
TEST_F(ToolTimersTest, CancellingATimerDoesNotWaitForAnotherTimersHandler) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    timers.scheduleAfter(0, [&] {
        entered.set_value();
        released.wait();
    });
    const auto other = timers.scheduleAfter(1000 * kMs, recorder());
    entered.get_future().wait();
    timers.cancel(other);  // would hang here if it waited for the running handler
    EXPECT_EQ(timers.activeCount(), 0u);
    release.set_value();
    timers.flush();
    EXPECT_TRUE(firedAt().empty());
}

TEST_F(ToolTimersTest, TheTimerThreadRunsAsHighAsTheSystemPermits) {
    std::promise<midi::ThreadPriority> seen;
    timers.scheduleAfter(0, [&] { seen.set_value(midi::currentThreadPriority()); });
    timers.flush();
    const auto priority = seen.get_future().get();
    EXPECT_EQ(priority, midi::permittedThreadPriority()) << midi::describe(priority);
}

// The host clock itself, not a test clock: what is timed here is only that a
// deadline on the real clock is waited for and served.
TEST(ToolTimersRealClock, AOneShotOnTheHostClockFires) {
    ToolTimers timers("test.real");
    std::promise<void> fired;
    timers.scheduleAfter(kMs, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace qv
