/*
 * Checks that a drain hands over everything pushed so far, oldest first, and leaves the queue
 * empty. This is tried on one thread, then with two threads pushing while the test's own thread
 * drains.
 */
#include "Quorvane/engine/SPSCQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

TEST(SPSCQueue, DrainTakesEverythingInPushOrderAndLeavesItEmpty) {
    SPSCQueue<int> queue;
    EXPECT_TRUE(queue.drain().empty());
    for (int i = 0; i < 40; ++i) queue.push(i);
    const auto first = queue.drain();
    ASSERT_EQ(first.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(first[static_cast<std::size_t>(i)], i);
    queue.push(99);
    EXPECT_EQ(queue.drain(), std::vector{99});
    EXPECT_TRUE(queue.drain().empty());
}

// Two producers: nothing is lost and each producer's commands keep their order.
TEST(SPSCQueue, ConcurrentProducersLoseNothing) {
    SPSCQueue<int> queue;
    constexpr int kPerThread = 5000;
    std::vector<int> drained;
    std::thread a([&] {
        for (int i = 0; i < kPerThread; ++i) queue.push(i);
    });
    std::thread b([&] {
        for (int i = 0; i < kPerThread; ++i) queue.push(100000 + i);
    });
    // Drains while both producers still run, so a batch may be empty. A lost element would keep
    // this loop spinning instead of failing an expectation.
    while (drained.size() < 2 * kPerThread) {
        auto batch = queue.drain();
        drained.insert(drained.end(), batch.begin(), batch.end());
    }
    a.join();
    b.join();
    // The value ranges tell the producers apart: starting at -1 and 99999 makes 0 and 100000 the
    // first values expected.
    int lastA = -1, lastB = 99999;
    for (int v : drained) {
        int& last = v >= 100000 ? lastB : lastA;
        EXPECT_EQ(v, last + 1);
        last = v;
    }
}

}  // namespace
}  // namespace qv
