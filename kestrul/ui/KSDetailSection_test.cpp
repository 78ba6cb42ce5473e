/*
 * Checks the decoded detail rows, a card's drawing and the section's shared copied state. The row
 * test feeds raw status and data bytes straight to the decoder, the card test searches what a
 * RecordingPainter captured, and the section tests run on a VirtualScheduler and a
 * MemoryPasteboard, so the 1.5 s reset passes in simulated time. Each fixture test starts with a
 * fresh queue and pasteboard, so no pending reset or copied text carries over.
 */
#include "kestrul/ui/KSDetailSection.h"

#include <gtest/gtest.h>

#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSDetailRows.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::kestrul {
namespace {

using Rows = std::vector<KSDetailRow>;

TEST(KSDetailRows, DecodeEachKindOfRow) {
    struct Case {
        std::uint8_t s0, d1, d2;
        Rows rows;
    };
    // Channel is the low nibble plus one, so 0x9F expects 16 and 0xA2 expects 3. Bend is d1 | d2
    // << 7 less the centre 8192: 0 / 64 gives 8192 - 8192 = 0, and 127 / 127 gives 16383 - 8192 =
    // 8191. The system statuses at the end carry no channel, so their rows stop at the source.
    const Case cases[] = {
        {0x90, 60, 100, {{"Source", "Keys"}, {"Channel", "1"}, {"Note", "C4  (60)"}, {"Velocity", "100"}}},
        {0x9F, 61, 1, {{"Source", "Keys"}, {"Channel", "16"}, {"Note", "C#4  (61)"}, {"Velocity", "1"}}},
        {0xA2, 0, 7, {{"Source", "Keys"}, {"Channel", "3"}, {"Note", "C-1  (0)"}, {"Pressure", "7"}}},
        {0xB0, 7, 9, {{"Source", "Keys"}, {"Channel", "1"}, {"Controller", "CC 7 (Volume)"}, {"Value", "9"}}},
        {0xB0, 3, 0, {{"Source", "Keys"}, {"Channel", "1"}, {"Controller", "CC 3"}, {"Value", "0"}}},
        {0xC0, 5, 0, {{"Source", "Keys"}, {"Channel", "1"}, {"Program", "5"}}},
        {0xD0, 44, 0, {{"Source", "Keys"}, {"Channel", "1"}, {"Pressure", "44"}}},
        {0xE0, 0, 64, {{"Source", "Keys"}, {"Channel", "1"}, {"Bend", "0"}, {"LSB / MSB", "0 / 64"}}},
        {0xE0, 0, 0, {{"Source", "Keys"}, {"Channel", "1"}, {"Bend", "-8192"}, {"LSB / MSB", "0 / 0"}}},
        {0xE0, 127, 127, {{"Source", "Keys"}, {"Channel", "1"}, {"Bend", "8191"}, {"LSB / MSB", "127 / 127"}}},
        {0xF0, 0, 0, {{"Source", "Keys"}}},
        {0xF8, 0, 0, {{"Source", "Keys"}}},
        {0xF2, 1, 2, {{"Source", "Keys"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(statusBadgeText(k.s0));
        EXPECT_EQ(detailRows(KSMessage::make("Keys", k.s0, k.d1, k.d2)), k.rows);
    }
    EXPECT_EQ(statusBadgeText(0xF0), "0xF0");
    EXPECT_EQ(statusBadgeText(0xF8), "0xF8");
    EXPECT_EQ(statusBadgeText(0xF2), "0xF2");
}

class KSDetailSectionTest : public ::testing::Test {
protected:
    // A section holds both by reference, so they belong to the fixture and outlive a section local
    // to a test.
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;

    static std::vector<KSMessage> rows(int count) {
        std::vector<KSMessage> out;
        for (int i = 0; i < count; ++i)
            out.push_back(KSMessage::make("Keys", 0x90, static_cast<std::uint8_t>(60 + i), 100));
        return out;
    }
};

TEST_F(KSDetailSectionTest, AtMostFiveCardsOldestFirst) {
    const auto seven = rows(7);
    KSDetailSection section(seven, queue, pasteboard);
    ASSERT_EQ(section.cards().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(section.cards()[i]->message().id, seven[i].id);
    section.setMessages({seven[6]});
    ASSERT_EQ(section.cards().size(), 1u);
    EXPECT_EQ(section.cards()[0]->message().id, seven[6].id);
}

TEST_F(KSDetailSectionTest, ACardDrawsItsKindColourTitleBadgeAndFields) {
    // A 0x90 with velocity 0 counts as a note-off, so title and colour are a note-off's while the
    // badge keeps the raw status.
    auto off = KSMessage::make("Keys", 0x90, 60, 0);
    KSDetailCard card(off);
    card.resize(500, card.sizeHint().height());
    ui::RecordingPainter p;
    card.draw(p);
    const std::string drawn = p.text();
    const ui::Color c = roleColor(ActivityAccentRole::noteOff).withAlpha(0.6);
    EXPECT_EQ(toColor(messageTypeColor(off)), c);
    EXPECT_NE(drawn.find("text \"Note Off\""), std::string::npos);
    EXPECT_NE(drawn.find(ui::dumpColor(c)), std::string::npos);
    EXPECT_NE(drawn.find("text \"0x90\""), std::string::npos);
    EXPECT_NE(drawn.find("text \"C4  (60)\""), std::string::npos);
    EXPECT_NE(drawn.find("text \"Velocity\""), std::string::npos);
    EXPECT_EQ(card.copyButton()->toolTip(), "Copy to clipboard");
}

TEST_F(KSDetailSectionTest, OneCopyMarksEveryCardAndTheFirstResetEndsASecondCopy) {
    const auto three = rows(3);
    KSDetailSection section(three, queue, pasteboard);
    section.resize(500, 150);
    section.show();
    ui::testing::click(section.cards()[1]->copyButton());
    EXPECT_EQ(pasteboard.string(), copyText(three[1]));
    for (auto* card : section.cards()) EXPECT_EQ(card->copySymbol(), "checkmark");
    // The second copy lands at 1.0 s and schedules a reset for 2.5 s; the one due at 1.5 s stays
    // in the queue.
    queue.advance(1.0);
    section.copyMessage(three[2]);
    queue.advance(0.5);  // 1.5 s after the first copy
    EXPECT_FALSE(section.showCopied());
    for (auto* card : section.cards()) EXPECT_EQ(card->copySymbol(), "doc.on.doc");
    // At 3.5 s the second reset has run too and finds the flag already off.
    queue.advance(2);
    EXPECT_FALSE(section.showCopied());
}

}  // namespace
}  // namespace qv::kestrul
