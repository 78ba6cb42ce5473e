/*
 * Checks how an event stores a message: up to three bytes inline, the rest in a vector, and
 * allBytes joining the two again. A table of messages runs through both forms of fromBytes, and
 * separate tests cover shortMessage, placeholder and an event whose size was set by hand.
 */
#include "Quorvane/engine/MIDIEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct InlineCase {
    const char* name;
    Bytes message;
    // Positions the message does not fill must read 0, so C0 05 is expected as C0 05 00.
    std::array<std::uint8_t, 3> inlineBytes;
    Bytes extra;
};

class MIDIEventFromBytes : public ::testing::TestWithParam<InlineCase> {};

// Pins the inline-versus-extra boundary: at most three bytes stay inline.
TEST_P(MIDIEventFromBytes, SplitsInlineAndExtraBytesAndGivesThemBack) {
    const auto& c = GetParam();
    // The message goes in once as a vector and once as a span; both must split alike.
    for (const auto& e : {MIDIEvent::fromBytes(c.message, 42, true),
                          MIDIEvent::fromBytes(std::span<const std::uint8_t>(c.message), 42, true)}) {
        EXPECT_EQ(e.bytes, c.inlineBytes);
        EXPECT_EQ(e.extraBytes, c.extra);
        EXPECT_EQ(e.size, static_cast<std::int64_t>(c.message.size()));
        EXPECT_EQ(e.timeStamp, 42u);
        EXPECT_TRUE(e.isLast);
        EXPECT_EQ(e.allBytes(), c.message);
    }
}

// Four bytes is the shortest message that spills over: F0 01 02 stay inline and F7 alone goes to
// the extra bytes.
INSTANTIATE_TEST_SUITE_P(
    Messages, MIDIEventFromBytes,
    ::testing::Values(InlineCase{"Empty", {}, {0, 0, 0}, {}}, InlineCase{"OneByteClock", {0xF8}, {0xF8, 0, 0}, {}},
                      InlineCase{"TwoByteProgramChange", {0xC0, 5}, {0xC0, 5, 0}, {}},
                      InlineCase{"ThreeByteNoteOn", {0x90, 60, 100}, {0x90, 60, 100}, {}},
                      InlineCase{
                          "SixByteSysEx", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xF0, 0x7E, 0x7F}, {0x06, 0x01, 0xF7}},
                      InlineCase{"FourByteSysEx", {0xF0, 0x01, 0x02, 0xF7}, {0xF0, 0x01, 0x02}, {0xF7}}),
    [](const ::testing::TestParamInfo<InlineCase>& info) { return std::string(info.param.name); });

TEST(MIDIEvent, ShortMessagesAndPlaceholdersHaveNoExtraBytes) {
    const auto note = MIDIEvent::shortMessage(0x90, 60, 100, 3, 7, false);
    EXPECT_EQ(note.allBytes(), (Bytes{0x90, 60, 100}));
    EXPECT_TRUE(note.extraBytes.empty());
    // Zero capacity, stronger than being empty, shows that a short message holds no heap storage.
    EXPECT_EQ(note.extraBytes.capacity(), 0u);

    // Positions at or beyond size hold 0.
    EXPECT_EQ(MIDIEvent::shortMessage(0xF8, 1, 2, 1).bytes, (std::array<std::uint8_t, 3>{0xF8, 0, 0}));

    const auto placeholder = MIDIEvent::placeholder(99, true);
    EXPECT_TRUE(placeholder.isPlaceholder());
    EXPECT_EQ(placeholder.size, 0);
    EXPECT_EQ(placeholder.timeStamp, 99u);
    EXPECT_TRUE(placeholder.allBytes().empty());
    EXPECT_EQ(placeholder, MIDIEvent::fromBytes(Bytes{}, 99, true));
}

// The size decides what counts as content: the inline bytes hold 90 01 02, yet none of them is
// returned.
TEST(MIDIEvent, NegativeSizeReadsAsEmpty) {
    MIDIEvent e;
    e.size = -1;
    e.bytes = {0x90, 1, 2};
    EXPECT_TRUE(e.allBytes().empty());
    EXPECT_TRUE(e.isPlaceholder());
}

}  // namespace
}  // namespace qv
