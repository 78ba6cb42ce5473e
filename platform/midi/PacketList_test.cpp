/*
 * Checks the packet-list codec by building lists with PacketListBuilder and reading them back
 * through PacketListView. A list is a 4-byte count followed by packets of an 8-byte time stamp, a
 * 2-byte length and the data. The tests pin that layout down to its offsets, then feed the parser
 * damaged lists, fill builders to their limits and check how zero time stamps are replaced.
 */
#include "platform/midi/PacketList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::midi {
namespace {

std::vector<std::uint8_t> bytesOf(std::initializer_list<std::uint8_t> b) { return b; }

TEST(PacketList, BuilderAndViewRoundTripWithPackedLayout) {
    PacketListBuilder builder;
    ASSERT_TRUE(builder.add(0x1122334455667788ULL, bytesOf({0x90, 60, 100})));
    ASSERT_TRUE(builder.add(7, bytesOf({0xF8})));
    // 4 + (10 + 3) + (10 + 1): packets are laid end to end, no alignment.
    ASSERT_EQ(builder.bytes().size(), 28u);
    // Offset 4 + 8 skips the count and the first time stamp, so these two bytes are the first
    // packet's length.
    std::uint16_t len;
    std::memcpy(&len, builder.bytes().data() + 4 + 8, 2);
    EXPECT_EQ(len, 3);

    auto view = PacketListView::parse(builder.bytes(), false);
    ASSERT_TRUE(view.ok()) << view.error().message;
    EXPECT_EQ(view->count(), 2u);
    std::vector<Packet> packets(view->begin(), view->end());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].timeStamp, 0x1122334455667788ULL);
    EXPECT_EQ(std::vector<std::uint8_t>(packets[0].data.begin(), packets[0].data.end()), bytesOf({0x90, 60, 100}));
    EXPECT_EQ(packets[1].timeStamp, 7u);
    EXPECT_EQ(packets[1].data.size(), 1u);
}

TEST(PacketList, MalformedListsAreRejected) {
    PacketListBuilder builder;
    ASSERT_TRUE(builder.add(1, bytesOf({0x90, 60, 100})));
    const auto good = builder.bytes();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // `good` has 4 + 10 + 3 = 17 bytes. Cutting 1 loses a data byte; cutting 5 leaves 12, which is
    // only 8 of the 10 header bytes.
    auto truncatedBy = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.end() - n); };
    auto withCount = [&](std::uint32_t count) {
        auto b = good;
        std::memcpy(b.data(), &count, 4);
        return b;
    };
    auto withLength = [&](std::uint16_t length) {
        auto b = good;
        std::memcpy(b.data() + 12, &length, 2);
        return b;
    };
    const Case cases[] = {
        {"no count", {0, 0}},
        {"last data byte missing", truncatedBy(1)},
        {"packet header cut", truncatedBy(5)},
        {"count larger than the packets", withCount(2)},
        {"length runs past the end", withLength(4)},
        {"huge length", withLength(0xFFFF)},
    };
    for (const auto& c : cases) EXPECT_FALSE(PacketListView::parse(c.bytes).ok()) << c.what;

    // By default extra bytes are tolerated and size() still reports 17, not 18; passing false
    // makes the same input an error.
    auto trailing = good;
    trailing.push_back(0xAA);
    auto lenient = PacketListView::parse(trailing);
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient->size(), good.size());
    EXPECT_FALSE(PacketListView::parse(trailing, false).ok());

    auto empty = PacketListView::parse(bytesOf({0, 0, 0, 0}));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->begin(), empty->end());
}

TEST(PacketList, BuilderRefusesWhatDoesNotFit) {
    // Capacity is exactly one packet of three bytes, so even a single further byte is refused and
    // the count stays 1.
    PacketListBuilder small(4 + 10 + 3);
    EXPECT_TRUE(small.add(1, bytesOf({1, 2, 3})));
    EXPECT_FALSE(small.add(1, bytesOf({1})));
    EXPECT_EQ(small.count(), 1u);

    // Plenty of room here, so the refusal comes from the limit per packet: one byte less is
    // accepted.
    PacketListBuilder big(1 << 20);
    std::vector<std::uint8_t> tooLong(kMaxPacketDataSize + 1, 0xF7);
    EXPECT_FALSE(big.add(1, tooLong));
    tooLong.pop_back();
    EXPECT_TRUE(big.add(1, tooLong));
}

TEST(PacketList, ZeroTimeStampsBecomeArrivalTime) {
    PacketListBuilder builder;
    ASSERT_TRUE(builder.add(0, bytesOf({0x90, 1, 2})));
    ASSERT_TRUE(builder.add(55, bytesOf({0x80, 1, 0})));
    auto copy = copyWithArrivalTime(builder.view(), 1234);
    auto view = PacketListView::parse(copy);
    ASSERT_TRUE(view.ok());
    std::vector<Packet> packets(view->begin(), view->end());
    EXPECT_EQ(packets[0].timeStamp, 1234u);
    EXPECT_EQ(packets[1].timeStamp, 55u);
}

}  // namespace
}  // namespace qv::midi
