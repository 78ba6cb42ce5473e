#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/Eventually.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/SleepingTimer.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::runtime {
namespace {

TEST(RunLoop, PostedBlocksRunInOrderAndPostsFromInsideWaitForTheNextPass) {
    auto loop = RunLoop::create();
    std::vector<int> order;
    loop->post([&] {
        order.push_back(1);
        loop->post([&] { order.push_back(3); });
    });
    loop->post([&] { order.push_back(2); });
    EXPECT_TRUE(loop->performDue());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    loop->performDue();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(loop->performDue());
}

TEST(RunLoop, TimersFireInVirtualTimeWithoutDrift) {
    VirtualTimeLoop vt;
    int ticks = 0;
    int once = 0;
    std::vector<clock::HostTime> when;
    auto rep = vt.loop().addTimer(0.1, 0.1, [&] {
        ++ticks;
        when.push_back(clock::hostTimeNow());
    });
    vt.loop().addTimer(0.25, 0, [&] { ++once; });
    vt.advance(1.0);
    EXPECT_EQ(ticks, 10);
    EXPECT_EQ(once, 1);
    ASSERT_EQ(when.size(), 10u);
    EXPECT_EQ(when.back() - when.front(), 900'000'000u);
    vt.loop().cancelTimer(rep);
    vt.advance(1.0);
    EXPECT_EQ(ticks, 10);
}

// A pass before the earliest deadline skips the timers altogether, so the
// deadline it keeps must follow every add, fire, cancel and stop.
TEST(RunLoop, TheNextDeadlineFollowsAddsFiresCancelsAndStop) {
    VirtualTimeLoop vt;
    const clock::HostTime start = clock::hostTimeNow();
    const clock::HostTime ms = 1'000'000;
    EXPECT_FALSE(vt.loop().nextDeadline());
    int fast = 0, slow = 0;
    const TimerId slowId = vt.loop().addTimer(0.010, 0.010, [&] { ++slow; });
    EXPECT_EQ(vt.loop().nextDeadline(), start + 10 * ms);
    const TimerId fastId = vt.loop().addTimer(0.001, 0.001, [&] { ++fast; });
    EXPECT_EQ(vt.loop().nextDeadline(), start + ms);
    vt.advance(0.0015);
    EXPECT_EQ(fast, 1);
    EXPECT_EQ(vt.loop().nextDeadline(), start + 2 * ms);
    vt.loop().cancelTimer(fastId);
    EXPECT_EQ(vt.loop().nextDeadline(), start + 10 * ms);
    // A timer added from outside the loop's passes is still found.
    int once = 0;
    std::thread([&] { vt.loop().addTimer(0.001, 0, [&] { ++once; }); }).join();
    vt.advance(0.0020);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(vt.loop().nextDeadline(), start + 10 * ms);
    vt.advance(0.0100);
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(fast, 1);
    EXPECT_EQ(vt.loop().nextDeadline(), start + 20 * ms);
    vt.loop().cancelTimer(slowId);
    EXPECT_FALSE(vt.loop().nextDeadline());
    auto other = RunLoop::create();
    other->addTimer(1.0, 0, [] {});
    EXPECT_TRUE(other->nextDeadline());
    other->stop();
    EXPECT_FALSE(other->nextDeadline());
}

TEST(RunLoop, ATimerCanCancelItselfAndAnEarlierTimerCanCancelALaterOne) {
    VirtualTimeLoop vt;
    int a = 0, b = 0;
    TimerId ida = 0, idb = 0;
    ida = vt.loop().addTimer(0.1, 0.1, [&] {
        ++a;
        vt.loop().cancelTimer(ida);
        vt.loop().cancelTimer(idb);
    });
    idb = vt.loop().addTimer(0.1, 0.1, [&] { ++b; });
    vt.advance(0.5);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

// A parked timer is kept but never due, so an idle loop does not wake for
// it; moved again, it fires at its new deadline and repeats from there.
TEST(RunLoop, AParkedTimerStaysQuietUntilItsDeadlineIsMovedAgain) {
    VirtualTimeLoop vt;
    const clock::HostTime ms = 1'000'000;
    std::vector<clock::HostTime> when;
    TimerId id = 0;
    id = vt.loop().addTimer(0.001, 0.001, [&] {
        when.push_back(clock::hostTimeNow());
        if (when.size() == 2) vt.loop().setTimerDeadline(id, std::nullopt);  // parks itself
    });
    // An earlier timer of the same pass parks a later one that was due.
    int later = 0;
    TimerId laterId = 0;
    vt.loop().addTimer(0.0015, 0, [&] { vt.loop().setTimerDeadline(laterId, std::nullopt); });
    laterId = vt.loop().addTimer(0.0015, 0, [&] { ++later; });
    vt.advance(0.010);
    ASSERT_EQ(when.size(), 2u);
    EXPECT_EQ(later, 0);
    EXPECT_FALSE(vt.loop().nextDeadline());
    const clock::HostTime moved = clock::hostTimeNow() + 3 * ms;
    std::thread([&] { vt.loop().setTimerDeadline(id, moved); }).join();
    EXPECT_EQ(vt.loop().nextDeadline(), moved);
    vt.advance(0.0035);
    ASSERT_EQ(when.size(), 3u);
    EXPECT_EQ(when[2], moved);
    vt.loop().setTimerDeadline(id, std::nullopt);
    vt.advance(0.010);
    EXPECT_EQ(when.size(), 3u);
    vt.loop().setTimerDeadline(laterId, clock::hostTimeNow());
    vt.advance(0.001);
    EXPECT_EQ(later, 1) << "a parked one-shot timer fires once moved";
}

// A resumed timer keeps the grid it had: its fires stay whole intervals apart.
TEST(RunLoop, AResumedTimerFiresOnItsOldGrid) {
    VirtualTimeLoop vt;
    const clock::HostTime ms = 1'000'000;
    const clock::HostTime start = clock::hostTimeNow();
    std::vector<clock::HostTime> when;
    TimerId id = 0;
    id = vt.loop().addTimer(0.010, 0.010, [&] {
        when.push_back(clock::hostTimeNow() - start);
        if (when.size() == 1) vt.loop().setTimerDeadline(id, std::nullopt);
    });
    vt.advance(0.034);
    ASSERT_EQ(when, std::vector<clock::HostTime>{10 * ms});
    vt.loop().resumeTimer(id);  // 34 ms: the grid's next tick is 40 ms
    EXPECT_EQ(vt.loop().nextDeadline(), start + 40 * ms);
    vt.loop().resumeTimer(id);  // not parked: unchanged
    vt.advance(0.017);
    EXPECT_EQ(when, (std::vector<clock::HostTime>{10 * ms, 40 * ms, 50 * ms}));
    vt.loop().cancelTimer(id);  // the loop outlives the test
}

// A timer with a tolerance fires early only in a pass made for something
// else, never wakes the loop early, and keeps its grid.
TEST(RunLoop, ATolerantTimerRidesAnEarlierPassWithinItsToleranceAndKeepsItsGrid) {
    VirtualTimeLoop vt;
    const clock::HostTime ms = 1'000'000;
    const clock::HostTime start = clock::hostTimeNow();
    std::vector<clock::HostTime> when;
    const TimerId id = vt.loop().addTimer(0.010, 0.010, [&] { when.push_back(clock::hostTimeNow() - start); });
    vt.loop().setTimerTolerance(id, 0.004);
    EXPECT_EQ(vt.loop().nextDeadline(), start + 10 * ms);
    vt.loop().addTimer(0.007, 0, [] {});  // within 4 ms of 10: ridden
    vt.loop().addTimer(0.025, 0, [] {});  // 5 ms before 30: not
    vt.advance(0.007);
    EXPECT_EQ(when, std::vector<clock::HostTime>{7 * ms});
    EXPECT_EQ(vt.loop().nextDeadline(), start + 20 * ms) << "the grid, not 7 + 10";
    vt.advance(0.024);
    EXPECT_EQ(when, (std::vector<clock::HostTime>{7 * ms, 20 * ms, 30 * ms}));
    vt.loop().cancelTimer(id);  // the loop outlives the test
}

TEST(RunLoop, StopLetsTheCurrentBlockFinishAndLaterPostsAreIgnored) {
    auto loop = RunLoop::create();
    std::atomic<int> ran{0};
    std::thread t([&] { loop->run(); });
    loop->post([&] {
        loop->stop();
        ++ran;  // still runs: stop only ends the loop after this block
    });
    loop->post([&] { ran += 100; });
    t.join();
    EXPECT_EQ(ran.load(), 1);
    loop->post([&] { ran += 1000; });
    loop->wake();
    EXPECT_FALSE(loop->performDue());
    EXPECT_EQ(ran.load(), 1);
}

TEST(RunLoop, PostsFromManyThreadsAllRun) {
    auto loop = RunLoop::create();
    std::atomic<int> count{0};
    std::thread runner([&] { loop->run(); });
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            for (int j = 0; j < 1000; ++j) loop->post([&] { ++count; });
        });
    for (auto& p : posters) p.join();
    loop->post([&] { loop->stop(); });
    runner.join();
    EXPECT_EQ(count.load(), 4000);
}

TEST(RunLoop, SignalledSourceRunsOncePerPass) {
    auto loop = RunLoop::create();
    int performed = 0;
    auto src = loop->addSource([&] { ++performed; });
    loop->signalSource(src);
    loop->signalSource(src);
    loop->performDue();
    EXPECT_EQ(performed, 1);
    loop->removeSource(src);
    loop->signalSource(src);
    loop->performDue();
    EXPECT_EQ(performed, 1);
}

bool wakeFdReadable(const RunLoop& loop) {
    pollfd pfd{loop.wakeFd(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
}

// Posts made while the loop's thread is inside a pass skip the wake fd; a
// loop that another event loop pumps must still find it readable afterwards.
TEST(RunLoop, AnOutsidePumpFindsTheWakeFdReadableForWorkPostedDuringAPass) {
    auto loop = RunLoop::create();
    int ran = 0;
    loop->post([&] {
        ++ran;
        loop->post([&] { ++ran; });
    });
    EXPECT_TRUE(wakeFdReadable(*loop));
    loop->performDue();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(wakeFdReadable(*loop));
    loop->performDue();
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(wakeFdReadable(*loop));
    // A signal without a wake still counts as work for the outside pump's next pass.
    int performed = 0;
    auto src = loop->addSource([&] { ++performed; });
    loop->post([&] { loop->signalSource(src); });
    loop->performDue();
    EXPECT_TRUE(wakeFdReadable(*loop));
    loop->performDue();
    EXPECT_EQ(performed, 1);
}

// An eventfd that a test makes readable and the source's block reads.
struct CountingFd {
    CountingFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CountingFd() { ::close(fd); }
    void add(std::uint64_t n) const { [[maybe_unused]] auto w = ::write(fd, &n, sizeof n); }
    std::uint64_t take() const {
        std::uint64_t n = 0;
        return ::read(fd, &n, sizeof n) == sizeof n ? n : 0;
    }
    int fd;
};

TEST(RunLoop, AReadableFdRunsItsBlockAfterTheTimersAndBeforeThePosts) {
    auto loop = RunLoop::create();
    CountingFd a, b;
    std::vector<std::string> order;
    const auto idA = loop->addFdSource(a.fd, [&] { order.push_back("a" + std::to_string(a.take())); });
    loop->addFdSource(b.fd, [&] { order.push_back("b" + std::to_string(b.take())); });
    EXPECT_FALSE(loop->performDue());
    a.add(2);
    loop->post([&] { order.push_back("post"); });
    loop->addTimer(0, 0, [&] { order.push_back("timer"); });
    EXPECT_TRUE(loop->performDue());
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "a2", "post"}));
    // Read empty, it waits for the next write; a removed one never runs again.
    order.clear();
    EXPECT_FALSE(loop->performDue());
    b.add(1);
    a.add(1);
    loop->removeFdSource(idA);
    EXPECT_TRUE(loop->performDue());
    EXPECT_EQ(order, (std::vector<std::string>{"b1"}));
    EXPECT_EQ(a.take(), 1u);
    loop->removeFdSource(idA);  // a second time: nothing
}

TEST(RunLoop, AWaitingLoopWakesForAnFdAndASourceRemovedByAnEarlierBlockOfThePassDoesNotRun) {
    auto loop = RunLoop::create();
    CountingFd first, second;
    std::atomic<int> firstRuns{0}, secondRuns{0};
    SourceId secondID = 0;
    std::thread runner([&] { loop->run(); });
    // Added from another thread while the loop waits: it is watched from then on.
    loop->addFdSource(first.fd, [&] {
        first.take();
        ++firstRuns;
        loop->removeFdSource(secondID);
    });
    secondID = loop->addFdSource(second.fd, [&] {
        second.take();
        ++secondRuns;
    });
    // Both readable before the loop looks; the first (added first) runs first.
    std::atomic<bool> looked{false};
    loop->post([&] {
        second.add(1);
        first.add(1);
        loop->post([&] { looked = true; });
    });
    while (!looked) std::this_thread::yield();
    loop->post([&] { loop->stop(); });
    runner.join();
    EXPECT_EQ(firstRuns.load(), 1);
    EXPECT_EQ(secondRuns.load(), 0);
    EXPECT_EQ(second.take(), 1u);
}

TEST(RunLoop, AnFdSourceBlockIsReleasedOnTheLoopsThreadWhenTheLoopEnds) {
    auto loop = RunLoop::create();
    CountingFd fd;
    struct Owned {
        std::atomic<std::thread::id>* where;
        ~Owned() { where->store(std::this_thread::get_id()); }
    };
    std::atomic<std::thread::id> releasedOn{};
    std::shared_ptr<Owned> owned(new Owned{&releasedOn});
    loop->addFdSource(fd.fd, [owned] {});
    owned.reset();
    std::thread::id loopThread;
    std::thread runner([&] {
        loopThread = std::this_thread::get_id();
        loop->run();
    });
    loop->post([&] { loop->stop(); });
    runner.join();
    EXPECT_EQ(releasedOn.load(), loopThread);
    EXPECT_EQ(loop->addFdSource(fd.fd, [] {}), 0u);  // a stopped loop takes none
}

TEST(RunLoop, TasksAndBlocksShareOneOrderAndLargeClosuresStillRun) {
    struct Small {
        std::vector<int>* order;
        void operator()() const { order->push_back(1); }
    };
    struct Large {
        std::vector<int>* order;
        std::array<char, Task::kInlineSize + 1> padding{};
        void operator()() const { order->push_back(3); }
    };
    static_assert(Task::fitsInline<Small>());
    static_assert(!Task::fitsInline<Large>());
    auto loop = RunLoop::create();
    std::vector<int> order;
    loop->postTask(Small{&order});
    loop->post([&] { order.push_back(2); });
    loop->postTask(Large{&order});
    // A task owns its closure: one that is never run is still destroyed.
    auto owned = std::make_shared<int>(0);
    {
        Task unused([owned] {});
        Task moved(std::move(unused));
        EXPECT_EQ(owned.use_count(), 2);
    }
    EXPECT_EQ(owned.use_count(), 1);
    loop->performDue();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, MainLoopBelongsToTheFirstThread) {
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(RunLoop::current(), RunLoop::main());
    bool other = true;
    std::shared_ptr<RunLoop> otherLoop;
    std::thread([&] {
        other = RunLoop::isMainThread();
        otherLoop = RunLoop::current();
    }).join();
    EXPECT_FALSE(other);
    EXPECT_NE(otherLoop, RunLoop::main());
}

TEST(RunLoop, TheLoopAThreadRunsIsItsCurrentLoop) {
    auto loop = RunLoop::create();
    std::shared_ptr<RunLoop> seen;
    std::thread t([&] { loop->run(); });
    loop->post([&] {
        seen = RunLoop::current();
        loop->stop();
    });
    t.join();
    EXPECT_EQ(seen, loop);
}

// A drain timer that finds nothing parks and costs the loop no deadline; a
// hand-over wakes it on its grid; a drain made by another pass holds its
// next fire off for as long as asked.
TEST(SleepingTimer, ParksWhenEmptyWakesOnItsGridAndWaitsAfterADrainElsewhere) {
    VirtualTimeLoop vt;
    const clock::HostTime start = clock::hostTimeNow();
    const clock::HostTime ms = 1'000'000;
    int waiting = 0;
    std::vector<clock::HostTime> took;
    const auto drain = [&] {
        if (waiting == 0) return false;
        waiting = 0;
        took.push_back(clock::hostTimeNow());
        return true;
    };
    SleepingTimer timer(RunLoop::current(), 0.1, drain, [&] { return waiting > 0; });
    vt.advance(0.1);
    EXPECT_FALSE(vt.loop().nextDeadline()) << "parked";
    vt.advance(0.13);
    ++waiting;
    timer.wake();
    vt.advance(0.1);
    EXPECT_EQ(took, (std::vector<clock::HostTime>{start + 300 * ms}));

    // Another pass drains at 340 ms: the fire at 400 ms waits until 440.
    vt.advance(0.01);
    ++waiting;
    drain();
    timer.deferFire(0.1);
    ++waiting;
    timer.wake();  // awake already: nothing to do
    vt.advance(0.099);
    EXPECT_EQ(took.size(), 2u);
    vt.advance(0.001);
    ASSERT_EQ(took.size(), 3u);
    EXPECT_EQ(took.back(), start + 440 * ms);
    vt.advance(0.2);
    EXPECT_EQ(took.size(), 3u);
    EXPECT_FALSE(vt.loop().nextDeadline());
}

// Producers hand over from their threads while the loop's thread drains,
// now in the timer, now in a pass of its own that defers the timer: nothing
// handed over is left waiting once they stop.
TEST(SleepingTimer, NoHandOverIsLeftWaitingWhenAnotherPassDrainsAndDefersMeanwhile) {
    auto loop = RunLoop::create();
    auto waker = std::make_shared<SleepingTimer::Waker>(loop);
    std::atomic<int> handedOver{0}, taken{0};
    std::atomic<bool> ready{false}, producing{true};
    const auto drain = [&] {
        const int n = handedOver.load() - taken.load();
        taken += n;
        return n > 0;
    };
    std::unique_ptr<SleepingTimer> timer;
    TimerId elsewhere = 0;
    std::thread looping([&] { loop->run(); });
    loop->post([&] {
        timer = std::make_unique<SleepingTimer>(waker, 0.002, drain, [&] { return handedOver > taken; });
        elsewhere = loop->addTimer(0.001, 0.001, [&] {
            if (!producing) return;
            drain();
            timer->deferFire(0.002);
        });
        ready = true;
    });
    ASSERT_TRUE(test_support::eventually([&] { return ready.load(); }));
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                ++handedOver;
                waker->wake();
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    for (auto& t : producers) t.join();
    producing = false;
    EXPECT_TRUE(test_support::eventually([&] { return taken == handedOver; }));
    loop->post([&] {
        loop->cancelTimer(elsewhere);
        timer.reset();
        loop->stop();
    });
    looping.join();
}

TEST(SerialQueue, RunsInOrderOffTheCallerAndDelayedWorkInVirtualTime) {
    clock::TestClock tc;
    SerialQueue q("com.quorvane.test");
    std::vector<int> order;
    std::atomic<bool> onQueue{false};
    q.async([&] {
        order.push_back(1);
        onQueue = q.isCurrent();
    });
    q.async([&] { order.push_back(2); });
    auto cancelled = q.asyncAfter(0.5, [&] { order.push_back(99); });
    q.asyncAfter(1.0, [&] { order.push_back(3); });
    q.cancel(cancelled);
    q.sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(q.isCurrent());
    tc.advanceSeconds(1.0);
    // The queue fires its due timers before running blocks posted after the advance.
    q.sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace qv::runtime
