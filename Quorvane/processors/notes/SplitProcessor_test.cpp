/*
 * Checks which notes the split moves, where they land, and that releases follow their presses.
 * Most tests write the record directly with setConfiguration, which lets them try values without
 * going through JSON; the import test covers the JSON path separately. The held-note tests depend
 * on order: they press, change the settings so that a fresh decision would differ, then release
 * and expect the old destination. Results are compared as complete event lists, and a dropped note
 * must still return one event, the one empty() describes.
 */
#include "Quorvane/processors/notes/SplitProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quorvane/processors/testing/NoteToolHarness.h"

namespace qv {
namespace {

using testing::empty;
using testing::Events;
using testing::evt;

// Leaves the channel filter at its default, off, so notes on every input channel are subject to
// the split.
SplitProcessorConfig splitConfig(bool isHigh, std::int64_t key, std::uint8_t out, bool transpose = false,
                                 std::int64_t steps = 0) {
    SplitProcessorConfig c;
    c.isHigh = isHigh;
    c.splitKey = key;
    c.outputChannel = out;
    c.transposeMoved = transpose;
    c.transposeSteps = steps;
    return c;
}

TEST(SplitTest, NotesOnTheMovedSideGoToTheOutputChannel) {
    // The pairs at 59 and 60 pin the boundary: the split key counts as high. Note 64 with 12 steps
    // becomes 76 only when transposing is on, and 120 + 12 = 132 is out of range and dropped.
    // Stored channel 32 keeps nibble 0 and 255 keeps 15, giving 0x90 and 0x9F.
    struct Case {
        SplitProcessorConfig config;
        MIDIEvent in;
        MIDIEvent out;
    } cases[] = {
        {splitConfig(true, 60, 1), evt(0x90, 60, 100), evt(0x91, 60, 100)},
        {splitConfig(true, 60, 1), evt(0x90, 59, 100), evt(0x90, 59, 100)},
        {splitConfig(false, 60, 1), evt(0x90, 59, 100), evt(0x91, 59, 100)},
        {splitConfig(false, 60, 1), evt(0x90, 60, 100), evt(0x90, 60, 100)},
        {splitConfig(true, 60, 1), evt(0x90, 72, 100, false), evt(0x91, 72, 100, false)},
        {splitConfig(true, 60, 5, true, 12), evt(0x92, 64, 9), evt(0x95, 76, 9)},
        {splitConfig(true, 60, 5, false, 12), evt(0x92, 64, 9), evt(0x95, 64, 9)},  // steps unused
        {splitConfig(true, 60, 5, true, 12), evt(0x92, 120, 9, false), empty()},
        // A hand-edited channel above 15 keeps its low nibble: always a note-on status.
        {splitConfig(true, 60, 32), evt(0x90, 72, 1), evt(0x90, 72, 1)},
        {splitConfig(true, 60, 255), evt(0x90, 72, 1), evt(0x9F, 72, 1)},
        {splitConfig(true, 60, 0), evt(0xA0, 72, 1), evt(0xA0, 72, 1)},  // pressure passes
        {splitConfig(true, 60, 3), evt(0xB0, 72, 1), evt(0xB0, 72, 1)},
    };
    for (const auto& c : cases) {
        testing::NoteToolHarness<SplitProcessor> h;
        h.tool->setConfiguration(c.config);
        EXPECT_EQ(h.send(c.in), Events{c.out}) << ::testing::PrintToString(c.in);
    }
}

TEST(SplitTest, NoteOffsFollowTheirNoteOnsAfterTheSettingsChange) {
    testing::NoteToolHarness<SplitProcessor> h;
    h.tool->setConfiguration(splitConfig(true, 60, 1));
    h.send(evt(0x90, 72, 100));
    h.send(evt(0x90, 50, 100));
    // Now everything below 80 moves to channel 7. Both held keys, 72 and 50, would be sent there
    // if their releases were judged by the new settings.
    h.tool->setConfiguration(splitConfig(false, 80, 7));
    EXPECT_EQ(h.send(evt(0x80, 72, 30)), Events{evt(0x81, 72, 30)});
    EXPECT_EQ(h.send(evt(0x90, 50, 0)), Events{evt(0x90, 50, 0)});    // recorded unmoved, stays unmoved
    EXPECT_EQ(h.send(evt(0x80, 72, 30)), Events{evt(0x80, 72, 30)});  // no entry: unchanged

    // A dropped note-on started nothing, so its note-off ends nothing.
    h.tool->setConfiguration(splitConfig(true, 60, 1, true, 12));
    EXPECT_EQ(h.send(evt(0x90, 120, 1)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x80, 120, 0)), Events{empty()});

    // This press went out as 73 on channel 1. After the reset that is forgotten, so the release
    // passes as 61 on channel 0.
    h.send(evt(0x90, 61, 1));
    h.tool->reset();
    EXPECT_EQ(h.send(evt(0x80, 61, 0)), Events{evt(0x80, 61, 0)});
}

TEST(SplitTest, OtherChannelsPassUnrecordedWhenOneChannelIsSelected) {
    testing::NoteToolHarness<SplitProcessor> h;
    // With split key 0 and the high side moved, every note qualifies, so only the channel filter
    // can hold one back.
    auto c = splitConfig(true, 0, 4);
    c.fromChannelOnly = true;
    c.fromChannel = 2;
    h.tool->setConfiguration(c);
    EXPECT_EQ(h.send(evt(0x90, 64, 1)), Events{evt(0x90, 64, 1)});
    EXPECT_EQ(h.send(evt(0x92, 64, 1)), Events{evt(0x94, 64, 1)});
    // The new record would move channel 0 as well, yet the release of 64 stays where its note-on
    // passed.
    h.tool->setConfiguration(splitConfig(true, 0, 9));
    EXPECT_EQ(h.send(evt(0x80, 64, 0)), Events{evt(0x80, 64, 0)});
}

TEST(SplitTest, LiveOverrides) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Channel values are clamped and truncated, so 3.7 is 3, while keys and steps are rounded:
    // 60.5 becomes 61 and leaves note 60 unmoved, 59.5 becomes 60 and moves it, and 2.5 steps make
    // 63. A NaN channel is 15, but a NaN key or step count falls back to the record. Infinite
    // steps push the note out of range, so it is dropped.
    struct Case {
        const char* port;
        double value;
        MIDIEvent out;  // for note-on 60 on channel 0, split at 60 high, out 1, transpose by 2
    } cases[] = {
        {"outputChannel", 3.7, evt(0x93, 62, 1)},  {"outputChannel", -2, evt(0x90, 62, 1)},
        {"outputChannel", 20, evt(0x9F, 62, 1)},   {"outputChannel", nan, evt(0x9F, 62, 1)},
        {"outputChannel", -inf, evt(0x90, 62, 1)}, {"splitKey", 60.5, evt(0x90, 60, 1)},
        {"splitKey", 59.5, evt(0x91, 62, 1)},      {"splitKey", nan, evt(0x91, 62, 1)},
        {"splitKey", inf, evt(0x90, 60, 1)},       {"splitKey", -inf, evt(0x91, 62, 1)},
        {"transpose", -12, evt(0x91, 48, 1)},      {"transposeSteps", 2.5, evt(0x91, 63, 1)},
        {"transposeSteps", nan, evt(0x91, 62, 1)}, {"transposeSteps", inf, empty()},
        {"transposeSteps", -1e300, empty()},
    };
    for (const auto& c : cases) {
        testing::NoteToolHarness<SplitProcessor> h;
        h.tool->setConfiguration(splitConfig(true, 60, 1, true, 2));
        h.tool->setValue(c.value, c.port);
        EXPECT_EQ(h.send(evt(0x90, 60, 1)), Events{c.out}) << c.port << " " << c.value;
    }
    testing::NoteToolHarness<SplitProcessor> h;
    // The record has transposing off, so the override of 12 must leave the moved note at 60.
    h.tool->setConfiguration(splitConfig(true, 60, 1, false, 2));
    h.tool->setValue(12, "transpose");
    EXPECT_EQ(h.send(evt(0x90, 60, 1)), Events{evt(0x91, 60, 1)});  // not transposing moved notes
    h.tool->setValue(std::nullopt, "transpose");
}

TEST(SplitTest, HostileSplitKeysAndStepsSaturate) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    testing::NoteToolHarness<SplitProcessor> h;
    // Every note is at or above the smallest key, so 127 moves. Adding the largest step count
    // would overflow a plain 64-bit sum; it has to saturate and then be dropped as out of range.
    h.tool->setConfiguration(splitConfig(true, kMin, 1, true, kMax));
    EXPECT_EQ(h.send(evt(0x90, 127, 1)), Events{empty()});
    // No note reaches the largest key, so 0 passes and the extreme step count is not applied.
    h.tool->setConfiguration(splitConfig(true, kMax, 1, true, kMin));
    EXPECT_EQ(h.send(evt(0x90, 0, 1)), Events{evt(0x90, 0, 1)});
    // Note 0 is still held from the step before; pressing it again must return one event, with no
    // extra note-off.
    h.tool->setConfiguration(splitConfig(false, kMax, 1, true, kMin));
    EXPECT_EQ(h.send(evt(0x90, 0, 1)), Events{empty()});
}

TEST(SplitTest, ImportNeedsAllSevenKeys) {
    testing::NoteToolHarness<SplitProcessor> h;
    // Odd but storable values, such as key -3 and channel 200, must come back unaltered: import
    // doesn't clamp, and limits are applied only when a note is processed.
    const char* good =
        R"({"isHigh":false,"splitKey":-3,"outputChannel":200,"fromChannelOnly":true,"fromChannel":4,"transposeMoved":true,"transposeSteps":-7})";
    h.import(good);
    EXPECT_EQ(h.exported(), good);
    const auto imported = h.tool->configuration();
    // In turn: transposeSteps missing, a channel too large for its 8-bit field, a number in place
    // of a boolean, and an array in place of an object. Each must leave the last good record in
    // force.
    for (
        const char* bad :
        {R"({"isHigh":false,"splitKey":-3,"outputChannel":2,"fromChannelOnly":true,"fromChannel":4,"transposeMoved":true})",
         R"({"isHigh":false,"splitKey":-3,"outputChannel":256,"fromChannelOnly":true,"fromChannel":4,"transposeMoved":true,"transposeSteps":-7})",
         R"({"isHigh":0,"splitKey":-3,"outputChannel":2,"fromChannelOnly":true,"fromChannel":4,"transposeMoved":true,"transposeSteps":-7})",
         "[]"}) {
        h.import(bad);
        EXPECT_EQ(h.tool->configuration(), imported) << bad;
    }
    EXPECT_EQ(SplitProcessor().configuration(), SplitProcessorConfig{});
}

TEST(SplitTest, AHeldNoteEndsWhereItWentAfterTheChannelFilterChanges) {
    testing::NoteToolHarness<SplitProcessor> h;
    h.tool->setConfiguration(splitConfig(true, 60, 1));
    h.send(evt(0x92, 72, 100));  // moved to channel 2
    // Only channel 5 is split from here on, so a release judged afresh would pass as 0x82 and
    // leave the note on 0x91 sounding.
    h.import(
        R"({"isHigh":true,"splitKey":60,"outputChannel":1,"fromChannelOnly":true,"fromChannel":5,"transposeMoved":false,"transposeSteps":0})");
    EXPECT_EQ(h.send(evt(0x82, 72, 0)), Events{evt(0x81, 72, 0)});
}

}  // namespace
}  // namespace qv
