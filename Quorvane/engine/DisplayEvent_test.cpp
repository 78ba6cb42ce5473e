/*
 * Checks the two particle-kind mappings, the case order and equality of display events, and how
 * DisplayText stores, cuts and compares text.
 */
#include "Quorvane/engine/DisplayEvent.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Kind = DisplayEvent::ParticleKind;

TEST(DisplayEvent, ParticleKindFromStatusByte) {
    struct Case {
        std::uint8_t status;
        Kind kind;
    };
    // The pairs 0x80/0x8F and 0x90/0x9F are the ends of the channel range. 0x00 and 0x7F are data
    // bytes, not statuses, and fall through to system.
    for (const auto& c :
         {Case{0x80, Kind::noteOff}, Case{0x8F, Kind::noteOff}, Case{0x90, Kind::noteOn}, Case{0x9F, Kind::noteOn},
          Case{0xA3, Kind::aftertouch}, Case{0xD3, Kind::aftertouch}, Case{0xB0, Kind::cc},
          Case{0xC5, Kind::programChange}, Case{0xEF, Kind::pitchBend}, Case{0xF8, Kind::clock},
          Case{0xF0, Kind::system}, Case{0xF7, Kind::system}, Case{0xFE, Kind::system}, Case{0xFF, Kind::system},
          Case{0x00, Kind::system}, Case{0x7F, Kind::system}}) {
        // Cast to int so a failure prints the status as a number, not a character.
        EXPECT_EQ(DisplayEvent::particleKindFromStatusByte(c.status), c.kind) << int(c.status);
    }
}

TEST(DisplayEvent, ParticleKindFromRawValue) {
    EXPECT_EQ(DisplayEvent::particleKindFromRawValue(0), Kind::noteOn);
    EXPECT_EQ(DisplayEvent::particleKindFromRawValue(7), Kind::system);
    EXPECT_EQ(DisplayEvent::particleKindFromRawValue(8), std::nullopt);
    EXPECT_EQ(DisplayEvent::particleKindFromRawValue(255), std::nullopt);
}

TEST(DisplayEvent, CasesKeepTheirOrderAndCompareByPayload) {
    const auto node = UUID::random();
    const DisplayEvent a = DisplayEvent::CCValue{node, "rate", 0.5, "CC 74"};
    // Indices count from zero in variant order, so inserting a case before CCValue would break
    // this.
    EXPECT_EQ(a.payload.index(), 4u);
    EXPECT_EQ(a, (DisplayEvent{DisplayEvent::CCValue{node, "rate", 0.5, "CC 74"}}));
    EXPECT_NE(a, (DisplayEvent{DisplayEvent::CCValue{node, "rate", 0.5, std::nullopt}}));
    EXPECT_EQ(DisplayEvent(DisplayEvent::TopologyChanged{}).payload.index(), 7u);
    EXPECT_EQ(DisplayEvent(DisplayEvent::ParticleSpawn{node, Kind::cc}).payload.index(), 0u);
}

TEST(DisplayText, KeepsShortTextsWholeAndCutsLongOnesAtACharacterBoundary) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const std::string cap(DisplayText::kCapacity, 'a');
    // With 46 letters plus the two-byte "é" the text has 48 bytes; the cut at 47 lands on a
    // continuation byte and backs off to 46. With 45 letters the total is exactly 47 and nothing
    // is cut.
    for (const auto& c : {Case{"", ""}, Case{"noteSequencer.currentStep", "noteSequencer.currentStep"}, Case{cap, cap},
                          Case{cap + "bc", cap},
                          // An "é" that would straddle the end is dropped whole.
                          Case{cap.substr(1) + "\xC3\xA9", cap.substr(1)},
                          Case{cap.substr(2) + "\xC3\xA9", cap.substr(2) + "\xC3\xA9"}}) {
        const DisplayText t(c.text);
        EXPECT_EQ(t.view(), c.kept) << c.text.size();
        // Equality looks only at the kept characters, so a cut text equals one built from its kept
        // part.
        EXPECT_EQ(t, DisplayText(c.kept));
    }
    EXPECT_EQ(DisplayText("rate"), "rate");
    EXPECT_NE(DisplayText("rate"), std::string("rates"));
}

}  // namespace
}  // namespace qv
