/*
 * Fills lists to their exact limit, splits a message too long for one packet, and compares a
 * cleared and reused list with a new one.
 */
#include "Quorvane/engine/MIDIPacketList.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MIDIPacketListTest, AddRefusesWhatDoesNotFitAndSplitsOverlongMessages) {
    // Room for the header and two packets of 10 + 3 bytes, so even a one-byte message is refused
    // afterwards.
    MIDIPacketList list(4 + 13 + 13);
    EXPECT_TRUE(list.add(1, Bytes{0x90, 1, 2}));
    EXPECT_TRUE(list.add(2, Bytes{0x80, 1, 2}));
    EXPECT_FALSE(list.add(3, Bytes{0xF8}));
    EXPECT_EQ(list.packetCount(), 2u);

    // Splits into 65535 and 4465 bytes; the last check shows that requiredSize is exact.
    const Bytes huge(70'000, 0x05);
    MIDIPacketList big(MIDIPacketList::requiredSize(huge.size()));
    ASSERT_TRUE(big.add(9, huge));
    const auto packets = big.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].bytes.size() + packets[1].bytes.size(), huge.size());
    EXPECT_EQ(big.byteSize(), big.capacity());
}

TEST(MIDIPacketListTest, AClearedListIsByteForByteANewOne) {
    MIDIPacketList reused(64), fresh(64);
    ASSERT_TRUE(reused.add(7, Bytes{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}));
    ASSERT_TRUE(reused.add(8, Bytes{0x90, 60, 100}));
    reused.clear();
    EXPECT_EQ(reused.packetCount(), 0u);
    ASSERT_TRUE(reused.add(9, Bytes{0xB0, 7}));
    ASSERT_TRUE(fresh.add(9, Bytes{0xB0, 7}));
    EXPECT_EQ(Bytes(reused.data().begin(), reused.data().end()), Bytes(fresh.data().begin(), fresh.data().end()));
    // What lies past the new packet is zero again, as in a new list.
    reused.clear();
    ASSERT_TRUE(reused.add(1, Bytes{0xF8}));
    const auto bytes = reused.data();
    EXPECT_EQ(bytes.size(), fresh.data().size() - 1);
    // The span ends after 15 bytes, so the loop goes on through the raw pointer up to the capacity
    // of 64.
    for (std::size_t i = bytes.size(); i < reused.capacity(); ++i) ASSERT_EQ(*(bytes.data() + i), 0) << i;
}

}  // namespace
}  // namespace qv
