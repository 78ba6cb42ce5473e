#include "Quorvane/engine/MIDIPacketList.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MIDIPacketListTest, AddRefusesWhatDoesNotFitAndSplitsOverlongMessages) {
    MIDIPacketList list(4 + 13 + 13);
    EXPECT_TRUE(list.add(1, Bytes{0x90, 1, 2}));
    EXPECT_TRUE(list.add(2, Bytes{0x80, 1, 2}));
    EXPECT_FALSE(list.add(3, Bytes{0xF8}));
    EXPECT_EQ(list.packetCount(), 2u);

    const Bytes huge(70'000, 0x05);
    MIDIPacketList big(MIDIPacketList::requiredSize(huge.size()));
    ASSERT_TRUE(big.add(9, huge));
    const auto packets = big.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].bytes.size() + packets[1].bytes.size(), huge.size());
    EXPECT_EQ(big.byteSize(), big.capacity());
}

}  // namespace
}  // namespace qv
