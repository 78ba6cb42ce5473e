#include "Quorvane/engine/SPSCRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qv {
namespace {

std::vector<int> range(int first, int last) {  // [first, last]
    std::vector<int> v(static_cast<std::size_t>(last - first + 1));
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(SPSCRingBuffer, KeepsTheNewestCapacityMinusOneInPushOrder) {
    struct Case {
        int pushes;
        std::vector<int> expected;
    };
    for (const auto& c : {Case{0, {}}, Case{1, {1}}, Case{4095, range(1, 4095)}, Case{4096, range(2, 4096)},
                          Case{10000, range(10000 - 4094, 10000)}}) {
        SPSCRingBuffer<int> ring(4096);
        for (int i = 1; i <= c.pushes; ++i) ring.push(i);
        EXPECT_EQ(ring.drain(), c.expected) << c.pushes << " pushes";
        EXPECT_TRUE(ring.drain().empty());
    }
}

TEST(SPSCRingBuffer, DrainAcrossTheWrapKeepsPushOrder) {
    SPSCRingBuffer<int> ring(4);
    for (int i = 1; i <= 3; ++i) ring.push(i);
    EXPECT_EQ(ring.drain(), (std::vector{1, 2, 3}));
    // head is at 3 now: these pushes wrap round the end of the storage.
    for (int i = 4; i <= 6; ++i) ring.push(i);
    EXPECT_EQ(ring.drain(), (std::vector{4, 5, 6}));
    for (int i = 7; i <= 11; ++i) ring.push(i);  // overflows across the wrap
    EXPECT_EQ(ring.drain(), (std::vector{9, 10, 11}));
}

TEST(SPSCRingBuffer, CapacityOneNeverReturnsAnything) {
    SPSCRingBuffer<int> ring(1);
    ring.push(1);
    ring.push(2);
    EXPECT_TRUE(ring.drain().empty());
    EXPECT_EQ(SPSCRingBuffer<int>::create(0), nullptr);
    EXPECT_EQ(SPSCRingBuffer<int>::create(-3), nullptr);
    ASSERT_NE(SPSCRingBuffer<int>::create(4096), nullptr);
    EXPECT_EQ(SPSCRingBuffer<int>::create(4096)->capacity(), 4096u);
}

// Drained elements are moved out and their slots emptied, so the ring does
// not keep payloads alive after the consumer took them.
TEST(SPSCRingBuffer, DrainReleasesStoredElements) {
    SPSCRingBuffer<std::shared_ptr<int>> ring(8);
    auto value = std::make_shared<int>(5);
    ring.push(value);
    ring.push(value);
    EXPECT_EQ(value.use_count(), 3);
    EXPECT_EQ(ring.drain().size(), 2u);
    EXPECT_EQ(value.use_count(), 1);
}

}  // namespace
}  // namespace qv
