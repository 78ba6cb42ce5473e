/*
 * Checks the message list's texts, colours, column arithmetic and painting. The text and column
 * tests call the free functions directly with worked values. The drawing tests pass a
 * RecordingPainter and search its recorded calls as strings, so they depend on how that painter
 * spells texts, sizes and colours. Each test builds its own messages and shares no state with the
 * others.
 */
#include "Quorvane/nodeviews/MessageListRowText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuorvaneCore/Messages.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv::messagelistview {
namespace {

using Base = MessageTypeColor::Base;

// Builds the expected colour from its parts, so that a wrong role or alpha in messageTypeColor
// shows up as a difference.
MessageTypeColor role(ActivityAccentRole r, double alpha = 1.0) {
    return {Base::role, r, alpha};
}

struct RowCase {
    const char* name;
    MessagePtr message;
    std::string channel;
    std::string data;
    std::string value;
    MessageTypeColor color;
};

TEST(MessageListRowText, EveryKindShowsItsColumnsAndColour) {
    // Serves as the source message of the NRPN and RPN cases. Its status 0xB2 would read as
    // channel 3, so their expected channels 5 and 12 prove that the assembled message's own
    // channel is shown.
    const auto cc = VoiceMessage::create(1, 0xB2, 99, 12);
    // The two sysex cases differ by the end byte: three data bytes plus F0 and F7 make "5b", and
    // without F7 "4b". The tune request expects two empty texts, the case where the detail has
    // nothing to split. The invalid case leaves the role as {}, which compares equal only while
    // noteOn is the enumerator with value 0.
    const RowCase cases[] = {
        {"note on 0", VoiceMessage::create(1, 0x93, 60, 0), "4", "C4", "vel:0", role(ActivityAccentRole::noteOff, 0.6)},
        {"note on", VoiceMessage::create(1, 0x90, 0, 100), "1", "C-1", "vel:100", role(ActivityAccentRole::noteOn)},
        {"note off", VoiceMessage::create(1, 0x80, 61, 64), "1", "C#4", "vel:64",
         role(ActivityAccentRole::noteOff, 0.6)},
        {"poly pressure", VoiceMessage::create(1, 0xA0, 62, 5), "1", "D4", "aft:5",
         role(ActivityAccentRole::aftertouch)},
        {"program", VoiceMessage::create(1, 0xC5, 7, 0), "6", "program", "7", role(ActivityAccentRole::programChange)},
        {"pressure", VoiceMessage::create(1, 0xD0, 33, 0), "1", "pressure", "33", role(ActivityAccentRole::aftertouch)},
        {"bend centre", VoiceMessage::create(1, 0xE0, 0, 64), "1", "bend", "0", role(ActivityAccentRole::pitchBend)},
        {"bend down", VoiceMessage::create(1, 0xE0, 0, 0), "1", "bend", "-8192", role(ActivityAccentRole::pitchBend)},
        {"bend up", VoiceMessage::create(1, 0xEF, 127, 127), "16", "bend", "8191", role(ActivityAccentRole::pitchBend)},
        {"nrpn", NRPNMessage::create(5, 300, 1000, {cc}, false, 1), "5", "param:300", "val:1000",
         role(ActivityAccentRole::cc)},
        {"rpn", NRPNMessage::create(12, 0, 2, {cc}, true, 1), "12", "param:0", "val:2",
         role(ActivityAccentRole::pitchBend)},
        {"sysex", SystemExclusiveMessage::create(1, {0x41, 0x10, 0x42}, true), "-", "Roland", "5b",
         role(ActivityAccentRole::sysEx)},
        {"sysex without end", SystemExclusiveMessage::create(1, {0x41, 0x10, 0x42}, false), "-", "Roland", "4b",
         role(ActivityAccentRole::sysEx)},
        {"clock", SystemRealTimeMessage::create(1, SystemRealTimeType::clock), "-", "Clock", "",
         role(ActivityAccentRole::systemRealTime)},
        {"active sense", SystemRealTimeMessage::create(1, SystemRealTimeType::activeSense), "-", "Active", "Sense",
         role(ActivityAccentRole::systemRealTime)},
        {"song position", SystemCommonMessage::create(1, 0xF2, SystemCommonType::songPositionPointer, 12, 0), "-",
         "Beat", "12", role(ActivityAccentRole::systemCommon)},
        {"tune request",
         SystemCommonMessage::create(1, 0xF6, SystemCommonType::tuneRequest, std::nullopt, std::nullopt), "-", "", "",
         role(ActivityAccentRole::systemCommon)},
        {"invalid", InvalidMessage::create(1, {0xF4, 0x01, 0x02}), "-", "F4", "01 02", {Base::red, {}, 0.5}},
        {"value 3", ValueUpdateMessage::create(1, 3.0, "LFO"), "-", "value", "3", {Base::blue}},
        {"value 2.5", ValueUpdateMessage::create(1, 2.5, "LFO"), "-", "value", "2.5", {Base::blue}},
        {"value -2^63",
         ValueUpdateMessage::create(1, -9223372036854775808.0, "LFO"),
         "-",
         "value",
         "-9223372036854775808",
         {Base::blue}},
    };
    for (const auto& c : cases) {
        // Names the failing table entry, since all cases share the same three assertions.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(channelText(*c.message), c.channel);
        EXPECT_EQ(messageDataPair(*c.message), std::make_pair(c.data, c.value));
        EXPECT_EQ(messageTypeColor(*c.message), c.color);
    }
}

TEST(MessageListRowText, NumbersAValueCannotHoldAreFormattedNeverCast) {
    // 1e19 and 2^63 are whole numbers just like 3.0, yet lie past the 64-bit range, so they must
    // take the decimal form. 2^63 is the first double beyond the limit; -2^63, which still fits,
    // is in the table of the previous test.
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e19, 9223372036854775808.0};
    const char* texts[] = {"nan", "inf", "-inf", "10000000000000000000.0", "9223372036854775808.0"};
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(messageDataPair(*ValueUpdateMessage::create(1, values[i], "x")).second, texts[i]);
}

TEST(MessageListRowText, ARowHoldsItsTextsAndTheClockReadsF8) {
    const auto clock = SystemRealTimeMessage::create(1, SystemRealTimeType::clock);
    const RowModel row = makeRowModel(clock);
    // The row must hold the very same object, because drawRows finds the selected row by address.
    EXPECT_EQ(row.message.get(), clock.get());
    EXPECT_EQ(row.typeText, "Clock");
    EXPECT_EQ(row.channelText, "-");
    EXPECT_EQ(row.rawText, "F8");
    // The time itself varies, so the length is what can be checked.
    EXPECT_EQ(row.timeText.size(), 12u);  // HH:mm:ss.SSS
    // A value update shows its own label as its type, not a fixed name.
    EXPECT_EQ(makeRowModel(ValueUpdateMessage::create(1, 1, "Knob")).typeText, "Knob");
}

TEST(MessageListColumns, FontsScaleWithZoomWithinTheirBounds) {
    // Zooming out leaves sizes alone: 0.5 to the power 0.35 is below 1, so the base comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(scaledFontSize(12, 0.5), 12);
    EXPECT_DOUBLE_EQ(scaledFontSize(12.5, 0.5), 12.5);
    EXPECT_DOUBLE_EQ(scaledFontSize(11, 0.5), 11);
    // 2 to the power 0.35 is about 1.27, so the cap of 1.25 applies and 12 becomes 15.
    EXPECT_DOUBLE_EQ(scaledFontSize(12, 2), 15);
    EXPECT_DOUBLE_EQ(scaledFontSize(12.5, 2), 15.625);
    EXPECT_DOUBLE_EQ(scaledFontSize(11, 2), 13.75);
    // Between the bounds the damped curve shows: the factor is about 1.066, giving roughly 12.8.
    EXPECT_DOUBLE_EQ(scaledFontSize(12, 1.2), 12 * std::pow(1.2, 0.35));
}

TEST(MessageListColumns, TheTimeTypeDividerStopsAtBothMinimums) {
    const auto& start = defaultColumnWidths();
    // Type can give up 100 - 64 = 36, so Time stops at 92 + 36 = 128.
    EXPECT_EQ(draggedWidths(0, 500, start, 600), (std::vector<double>{128, 64, 28, 110, 86}));
    // Time can shrink by 92 - 72 = 20, all of which goes to Type.
    EXPECT_EQ(draggedWidths(0, -500, start, 600), (std::vector<double>{72, 120, 28, 110, 86}));
    EXPECT_EQ(draggedWidths(0, 5, start, 600), (std::vector<double>{97, 95, 28, 110, 86}));
}

TEST(MessageListColumns, TheLastDividerChangesValueOnly) {
    const auto& start = defaultColumnWidths();
    // Raw starts at 600 - 416 - 8 = 176: Value grows by at most 176 - 72.
    EXPECT_EQ(draggedWidths(4, 1000, start, 600), (std::vector<double>{92, 100, 28, 110, 190}));
    // Downward the limit is Value's own minimum, 86 - 22 = 64, and no stored column takes up the
    // difference.
    EXPECT_EQ(draggedWidths(4, -1000, start, 600), (std::vector<double>{92, 100, 28, 110, 64}));
    // An index with no stored column returns the start widths untouched.
    EXPECT_EQ(draggedWidths(7, 10, start, 600), start);
}

TEST(MessageListColumns, DividerZonesAndOverlapsGoToTheLowerIndex) {
    const auto& widths = defaultColumnWidths();
    EXPECT_EQ(dividerAt({96, 10}, 600, 28, widths), 0);  // 4 + 92
    // Divider 0 lies at 96 and its zone runs from 91 to 101, so 91.5 is inside and 90 below is
    // not.
    EXPECT_EQ(dividerAt({91.5, 10}, 600, 28, widths), 0);
    EXPECT_EQ(dividerAt({90, 10}, 600, 28, widths), std::nullopt);
    EXPECT_EQ(dividerAt({424, 10}, 600, 28, widths), 4);  // 4 + 416 + 4
    const std::vector<double> narrow{92, 78, 6, 110, 86};
    // Dividers 1 and 2 lie 6 apart: the shared points belong to 1.
    EXPECT_EQ(dividerAt({176, 10}, 600, 28, narrow), 1);
    // Divider 1 lies at 174 and its zone ends at 179, so 180 is left to divider 2, whose zone
    // spans 175 to 185.
    EXPECT_EQ(dividerAt({180, 10}, 600, 28, narrow), 2);
    // 300 - 416 - 8 is negative, so the floor applies.
    EXPECT_EQ(rawColumnWidth(300, widths), 72);
}

TEST(MessageListColumns, ClicksAndDirtyBandsMapToRows) {
    EXPECT_EQ(rowIndexAt(3 * 22 + 1), 3);
    // Row 3 covers y from 66 up to 88, and 87 is still in it.
    EXPECT_EQ(rowIndexAt(3 * 22 + 21), 3);
    // Without the clamp the cast of such a value would be undefined.
    EXPECT_EQ(rowIndexAt(1e300), static_cast<int>(1e9));
    // 30 lies in row 1 and 70 in row 3, so the half-open range ends at 4. Rows that are partly
    // covered count.
    EXPECT_EQ(visibleRowRange(30, 70, 100), std::make_pair(1, 4));
    // The band would reach row 46, but the end is held to the row count.
    EXPECT_EQ(visibleRowRange(0, 1000, 3), std::make_pair(0, 3));
}

TEST(MessageListDrawing, TheHeaderDrawsSixTitlesAndFiveDividers) {
    ui::RecordingPainter p;
    drawHeader(p, {600, 28}, defaultColumnWidths(), 2);
    int titles = 0, dividers = 0;
    for (const auto& call : p.calls()) {
        // rfind with position 0 tests for a prefix. The expected 13.75 is 11 at the capped factor
        // of 1.25.
        if (call.rfind("text ", 0) == 0) {
            ++titles;
            EXPECT_NE(call.find(" 13.75 semibold"), std::string::npos) << call;
        }
        // White at alpha 0.08 is recorded as 14 in hex, since 0.08 * 255 is about 20. This picks
        // out divider lines from the header's background fill.
        if (call.find("#ffffff14") != std::string::npos) ++dividers;
    }
    EXPECT_EQ(titles, 6);
    EXPECT_EQ(dividers, 5);
}

TEST(MessageListDrawing, OnlyRowsMeetingTheDirtyBandAreDrawnAndRawKeeps68) {
    std::vector<RowModel> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(makeRowModel(VoiceMessage::create(1, 0x90, 60, 1)));
    // A throwaway painter records one fill in the selection colour, and the last word of that call
    // is how the painter writes it. The test thus needs no fixed accent value.
    ui::RecordingPainter probe;
    probe.fillRect({}, ui::Theme::accent().withAlpha(0.16));
    const std::string accent = probe.calls().front().substr(probe.calls().front().rfind(' ') + 1);
    ui::RecordingPainter p;
    // A surface 488 wide leaves Raw 64: its text rectangle stays 68 wide.
    drawRows(p, {{0, 44}, {488, 44}}, 488, rows, rows[2].message.get(), defaultColumnWidths(), 1);
    int raws = 0, selections = 0;
    for (const auto& call : p.calls()) {
        // The Raw text of note 60 at velocity 1: 60 is 3C in hex. It appears once per drawn row,
        // so counting it counts the rows.
        if (call.rfind("text \"90 3C 01\"", 0) == 0) {
            ++raws;
            EXPECT_NE(call.find(" 68 14 "), std::string::npos) << call;
        }
        // Badges are rounded fills as well, so the colour is needed to tell the selection from
        // them.
        if (call.rfind("fillPath", 0) == 0 && call.find(accent) != std::string::npos) ++selections;
    }
    // The band from 44 to 88 covers exactly two rows of 22; row 1 ends where it starts and must
    // not be drawn.
    EXPECT_EQ(raws, 2);  // rows 2 and 3
    EXPECT_EQ(selections, 1);
}

// A badge's text reads on its faint fill over every row, the note-off's and
// the unreadable message's too, and keeps its colour where that reads.
TEST(MessageListDrawing, EveryTypeBadgeTextReadsOnItsFill) {
    // Includes both ways to a faded note-off, velocity 0 and status 0x80, along with the
    // half-transparent red of an invalid message, whose low alpha makes contrast hardest to reach.
    const std::vector<MessagePtr> messages{
        VoiceMessage::create(1, 0x90, 60, 1),
        VoiceMessage::create(1, 0x90, 60, 0),
        VoiceMessage::create(1, 0x80, 60, 9),
        VoiceMessage::create(1, 0xA0, 60, 9),
        VoiceMessage::create(1, 0xB0, 7, 9),
        VoiceMessage::create(1, 0xC0, 7, 0),
        VoiceMessage::create(1, 0xE0, 0, 64),
        SystemExclusiveMessage::create(1, {0x43, 0x10}, true),
        SystemCommonMessage::create(1, 0xF3, SystemCommonType::songSelect, 4, std::nullopt),
        SystemRealTimeMessage::create(1, SystemRealTimeType::clock),
        InvalidMessage::create(1, {0xF4}),
        ValueUpdateMessage::create(1, 1, "x"),
    };
    // Goes through all four row surfaces, as a tint that reads on the plain panel might not on the
    // selection.
    for (const bool even : {false, true})
        for (const bool selected : {false, true}) {
            const ui::Color surface = rowSurface(even, selected);
            for (const auto& m : messages) {
                const ui::Color type = messageTypeColor(*m).color();
                const ui::Color text = badgeText(type, surface);
                // Rebuilds the background that badgeText works against, so the contrast is
                // measured on what the reader sees.
                const ui::Color under = ui::composited(badgeFill(type), surface);
                EXPECT_GE(ui::contrastRatio(text, under), ui::kReadableContrast)
                    << makeRowModel(m).typeText << (even ? " even" : " odd") << (selected ? " selected" : "");
                // Guards the other direction: a colour that already reads must come back
                // unchanged, so lifting every colour would fail here.
                if (ui::contrastRatio(type, under) >= ui::kReadableContrast) {
                    EXPECT_EQ(text, type);
                }
            }
        }
}

TEST(MessageListDrawing, EveryTypeReadsWholeInItsBadge) {
    // The badge's room for text in a Type column w wide: w less 8, inset 8 on each side.
    const auto room = [](double column) { return column - 8 - 16; };
    // The font drawRows uses for badges at zoom 1, where scaledFontSize returns the base size.
    const ui::Font badge = ui::Font::system(12.5, ui::FontWeight::semibold);
    const std::vector<std::string> types{"Note On",      "Note Off",      "Aftertouch",  "Control",      "Program",
                                         "Ch Pressure",  "Pitch Wheel",   "Voice",       "NRPN",         "SysEx",
                                         "Time Code",    "Song Position", "Song Select", "Tune Request", "Continue",
                                         "Active Sense", "System Reset",  "Invalid",     "Unknown"};
    for (const auto& type : types) {
        SCOPED_TRACE(type);
        // The default Type width of 100 leaves 76 for the text.
        const double at = room(defaultColumnWidths()[1]);
        const auto [text, font] = fittedBadgeText(type, badge, at);
        EXPECT_EQ(text, type) << "the whole name at the stored width";
        // Measured with the returned font, since an unshortened name alone would not show that it
        // fits.
        EXPECT_LE(ui::Fonts::textWidth(text, font), at);
        EXPECT_GE(font.size, 8);
    }
    EXPECT_EQ(fittedBadgeText("Note Off", badge, room(defaultColumnWidths()[1])).second.size, 12.5)
        << "a short type keeps the badge's size";

    // Narrowed by the user, the longest names give way to their short ones.
    const double narrow = room(78);
    for (const auto& type : types) {
        SCOPED_TRACE(type + " narrowed");
        const auto [text, font] = fittedBadgeText(type, badge, narrow);
        if (text != type) {
            // Any replacement must come from the four known short names; which name belongs to
            // which type is checked for Song Position below.
            EXPECT_TRUE(text == "Song Pos" || text == "Song Sel" || text == "Tune Req" || text == "Reset") << text;
        }
        // A name too wide even at the smallest size may be shortened, so it is skipped. The rest
        // must stay whole, which keeps short names from being used too early.
        if (ui::Fonts::textWidth(type, ui::Font::system(8, ui::FontWeight::semibold)) > narrow) continue;
        EXPECT_EQ(text, type) << "a name that fits stays whole";
    }
    EXPECT_EQ(fittedBadgeText("Song Position", badge, narrow).first, "Song Pos");

    // Drawn so: a song position's row in a narrowed column shows the short name.
    ui::RecordingPainter p;
    const std::vector<RowModel> rows{
        makeRowModel(SystemCommonMessage::create(1, 0xF2, SystemCommonType::songPositionPointer, 12, 0))};
    // The width of 78 repeats the narrow case above, this time through the whole drawing path,
    // with no row selected.
    drawRows(p, {{0, 0}, {600, 22}}, 600, rows, nullptr, {92, 78, 28, 110, 86}, 1);
    bool shown = false;
    // The closing quote in the prefix matters: without it "Song Position" would match too.
    for (const auto& call : p.calls()) shown = shown || call.rfind("text \"Song Pos\"", 0) == 0;
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace qv::messagelistview
