/*
 * Checks that the ring gives records back in order, refuses a push when full and loses nothing,
 * first on one thread and then with four producers. Each record carries its producer and a running
 * number, so a sink can spot a skipped, repeated or reordered record from the payload alone.
 */
#include "Quorvane/midi/DiagnosticRecordRing.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Splits n over three bytes, highest first, and numberOf joins them again: 100,000 becomes 1, 134,
// 160. Numbers must stay below 2^24 or the top bits are lost.
PendingRecord numbered(std::uint8_t producer, std::uint32_t n) {
    return {20, {producer, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), 0}};
}
std::uint32_t numberOf(const PendingRecord& r) {
    return (std::uint32_t(r.payload[1]) << 16) | (std::uint32_t(r.payload[2]) << 8) | r.payload[3];
}

TEST(DiagnosticRecordRing, FullAtCapacityAndFifoOverManyLaps) {
    DiagnosticRecordRing ring(4);
    std::uint32_t pushed = 0, drained = 0;
    // Fill, refuse, then drain a varying amount so the cells are reused at
    // every offset for many laps.
    for (int round = 0; round < 500; ++round) {
        while (ring.tryPush(numbered(0, pushed))) ++pushed;
        EXPECT_EQ(pushed - drained, 4u) << "round " << round;
        // Stops short of the newest records: round 3 leaves three behind, so the next fill adds
        // only one.
        const std::uint64_t end = ring.claimedEnd() - std::uint64_t(round % 4);
        ring.drainUntil(end, [&](const PendingRecord& r) { EXPECT_EQ(numberOf(r), drained++); });
        EXPECT_EQ(pushed - drained, std::uint32_t(round % 4));
    }
    const std::size_t left = pushed - drained;
    EXPECT_EQ(ring.drain([&](const PendingRecord& r) { EXPECT_EQ(numberOf(r), drained++); }), left);
    EXPECT_EQ(drained, pushed);
    EXPECT_EQ(ring.drain([](const PendingRecord&) { ADD_FAILURE() << "empty ring drained a record"; }), 0u);
}

TEST(DiagnosticRecordRing, ConcurrentProducersKeepTheirOrderAndLoseNothing) {
    constexpr int kProducers = 4;
    constexpr std::uint32_t kEach = 100'000;
    DiagnosticRecordRing ring(256);  // small, so producers keep meeting a full ring
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (std::uint32_t i = 0; i < kEach; ++i)
                while (!ring.tryPush(numbered(std::uint8_t(p), i))) std::this_thread::yield();
            // Counted down only after this producer's last push went in, so zero means that no
            // more records will come.
            running.fetch_sub(1);
        });
    std::array<std::uint32_t, kProducers> next{};
    bool ordered = true;
    auto sink = [&](const PendingRecord& r) {
        ASSERT_LT(r.payload[0], kProducers);
        ordered = ordered && numberOf(r) == next[r.payload[0]];
        ++next[r.payload[0]];
    };
    while (running.load() > 0) ring.drain(sink);
    // Records pushed after the loop's last drain, but before it read zero, are still in the ring.
    ring.drain(sink);
    for (auto& t : producers) t.join();
    EXPECT_TRUE(ordered);
    // A lost tail would leave `ordered` true; only the totals show it.
    EXPECT_EQ(next, (std::array<std::uint32_t, kProducers>{kEach, kEach, kEach, kEach}));
}

}  // namespace
}  // namespace qv
