/*
 * Sends events one at a time to the transpose processor and compares what comes back, including
 * the flag that ends a batch. Several tests change the setting between a note-on and its note-off,
 * because the note-off has to follow the pitch that was sent and not the setting of the moment.
 * Googletest builds a new fixture for each test, so held notes and overrides build up within a
 * test but never carry over to the next.
 */
#include "Quorvane/processors/notes/TransposeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "Quorvane/processors/testing/NoteToolHarness.h"

namespace qv {
namespace {

using testing::empty;
using testing::Events;
using testing::evt;

class TransposeTest : public ::testing::Test {
protected:
    // Replaces the whole record, so a call with one argument also switches the channel filter off.
    // Held notes and live overrides are not touched.
    void setSemitones(std::int64_t s, bool fromChannelOnly = false, std::uint8_t fromChannel = 0) {
        h.tool->setConfiguration({s, fromChannelOnly, fromChannel});
    }
    testing::NoteToolHarness<TransposeProcessor> h;
};

TEST_F(TransposeTest, NoteOffReleasesThePitchItsNoteOnSounded) {
    setSemitones(12);
    EXPECT_EQ(h.send(evt(0x90, 60, 100)), Events{evt(0x90, 72, 100)});
    setSemitones(0);
    // The setting is 0 by now, so only the stored press can give 72. Velocity 40 and the open flag
    // come from the note-off itself.
    EXPECT_EQ(h.send(evt(0x80, 60, 40, false)), Events{evt(0x80, 72, 40, false)});
    // The entry is gone: a second note-off takes the current setting.
    EXPECT_EQ(h.send(evt(0x80, 60, 40)), Events{evt(0x80, 60, 40)});

    // A note-on with velocity 0 takes the note-off path and keeps its status.
    setSemitones(-3);
    h.send(evt(0x91, 64, 1));
    setSemitones(5);
    // The note-on left as 64 - 3 = 61; the current setting of 5 would give 69.
    EXPECT_EQ(h.send(evt(0x91, 64, 0)), Events{evt(0x91, 61, 0)});
}

TEST_F(TransposeTest, EachPressOfAHeldKeyEndsWhatItStartedOldestFirst) {
    setSemitones(1);
    h.send(evt(0x90, 60, 100));
    setSemitones(2);
    h.send(evt(0x90, 60, 100));
    setSemitones(3);
    // The two presses stored 61 and 62. The current shift of 3 plays no part until both have been
    // taken out.
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 61, 0)});
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 62, 0)});
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 63, 0)}) << "nothing held: mapped as it stands";

    // The channel filter switched on while a note sounds still ends it.
    h.send(evt(0x91, 60, 100));
    // Status 0x91 is channel 1 counted from 0, so the new filter alone would let the note-off
    // through as 60.
    h.import(R"({"semitones":3,"fromChannelOnly":true,"fromChannel":0})");
    EXPECT_EQ(h.send(evt(0x81, 60, 0)), Events{evt(0x81, 63, 0)});
}

TEST_F(TransposeTest, NotesPushedOutOfRangeLeaveOnlyAnEmptyEventEndingTheBatch) {
    setSemitones(12);
    // 120 + 12 = 132 lies above 127. The event came with its flag open, yet the empty one that
    // replaces it closes the batch.
    EXPECT_EQ(h.send(evt(0x90, 120, 100, false)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x80, 120, 0, false)), Events{empty()});
    // One step too far down: 60 - 61 = -1.
    setSemitones(-61);
    EXPECT_EQ(h.send(evt(0x90, 60, 100)), Events{empty()});
}

TEST_F(TransposeTest, OnlyNoteMessagesOnTheSelectedChannelAreTransposed) {
    setSemitones(12, true, 0);
    // The first two are notes on a channel that is not selected; the others are not treated as
    // notes. The last has a note-on status on the selected channel but only two bytes, so it
    // passes unchanged too.
    for (const auto& e : {evt(0x91, 60, 100), evt(0x81, 60, 0), evt(0xA0, 60, 10), evt(0xB0, 7, 100), evt(0xE0, 0, 64),
                          MIDIEvent::shortMessage(0xC0, 5, 0, 2, 1, true),
                          MIDIEvent::shortMessage(0xF8, 0, 0, 1, 1, true), MIDIEvent::shortMessage(0x90, 60, 0, 2)})
        EXPECT_EQ(h.send(e), Events{e});
    // Channel 2's note-on left no entry: after the selection ends its note-off is transposed.
    setSemitones(12);
    // The note-off in the list above already took out what its note-on had stored, so this one
    // finds nothing held and is moved by the current 12.
    EXPECT_EQ(h.send(evt(0x81, 60, 0)), Events{evt(0x81, 72, 0)});
}

TEST_F(TransposeTest, LiveOverridesReplaceTheOctaveOrTheSemitonePart) {
    struct Case {
        std::int64_t semitones;
        std::optional<double> octaves, steps;
        int expected;  // note 60 becomes
    } cases[] = {
        {-14, {}, {}, 46}, {-14, 1, {}, 70}, {-14, {}, 5, 53},  {0, 1.5, {}, 84},          {0, -1.5, {}, 36},
        {12, {}, 20, 92},  {25, 0, {}, 61},  {0, {}, -0.5, 59}, {7, std::nan(""), {}, 67},  // NaN counts as no override
    };
    for (const auto& c : cases) {
        // A new processor per row, so an override set by one row cannot reach the next.
        testing::NoteToolHarness<TransposeProcessor> t;
        t.tool->setConfiguration({c.semitones, false, 0});
        t.tool->setValue(c.octaves, "octaves");
        t.tool->setValue(c.steps, "semitones");
        t.tool->setValue(99, "other");  // ignored
        EXPECT_EQ(t.send(evt(0x90, 60, 1)), Events{evt(0x90, static_cast<std::uint8_t>(c.expected), 1)}) << c.semitones;
    }
    // Clearing an override brings back the configured part.
    setSemitones(3);
    h.tool->setValue(2, "octaves");
    h.tool->setValue(std::nullopt, "octaves");
    EXPECT_EQ(h.send(evt(0x90, 60, 1)), Events{evt(0x90, 63, 1)});
}

// A value beyond the bound jumps to it when stepped outwards, 200 up to 127, but moves by one when
// stepped inwards, 200 down to 199. The rows with the integer limits would overflow in plain
// arithmetic.
TEST_F(TransposeTest, TriggersStepWithinBoundsAndDropTheOverrides) {
    struct Case {
        std::int64_t from;
        const char* port;
        std::int64_t to;
    } cases[] = {{0, "semitonesUp", 1},
                 {0, "semitonesDown", -1},
                 {127, "semitonesUp", 127},
                 {-127, "semitonesDown", -127},
                 {200, "semitonesDown", 199},
                 {200, "semitonesUp", 127},
                 {-200, "semitonesUp", -199},
                 {-200, "semitonesDown", -127},
                 {5, "nothing", 5},
                 {std::numeric_limits<std::int64_t>::min(), "semitonesDown", -127},
                 {std::numeric_limits<std::int64_t>::max(), "semitonesUp", 127}};
    for (const auto& c : cases) {
        TransposeProcessor t;
        // The channel fields get values other than their defaults, to show that a step changes the
        // semitones alone.
        t.setConfiguration({c.from, true, 3});
        t.trigger(c.port);
        EXPECT_EQ(t.configuration(), (TransposeProcessorConfig{c.to, true, 3})) << c.from << " " << c.port;
    }
    h.tool->setValue(2, "octaves");
    h.tool->trigger("semitonesUp");
    // Had the override of 2 octaves survived the trigger, the note would be 60 + 24 + 1 = 85.
    EXPECT_EQ(h.send(evt(0x90, 60, 1)), Events{evt(0x90, 61, 1)});
}

TEST_F(TransposeTest, ImportNeedsEveryKeyWellTyped) {
    // An unknown key is ignored and does not come back in the export.
    h.import(R"({"semitones":-5,"fromChannelOnly":true,"fromChannel":9,"extra":1})");
    const TransposeProcessorConfig imported{-5, true, 9};
    EXPECT_EQ(h.tool->configuration(), imported);
    EXPECT_EQ(h.exported(), R"({"semitones":-5,"fromChannelOnly":true,"fromChannel":9})");
    // In turn: a missing key, a string, a fraction, channels just outside the 8-bit range, a
    // number one above the largest 64-bit integer, and text that is not JSON. Each is refused
    // whole, so the record imported before stays.
    for (const char* bad :
         {R"({"semitones":1,"fromChannelOnly":false})", R"({"semitones":"1","fromChannelOnly":false,"fromChannel":0})",
          R"({"semitones":1.5,"fromChannelOnly":false,"fromChannel":0})",
          R"({"semitones":1,"fromChannelOnly":false,"fromChannel":256})",
          R"({"semitones":1,"fromChannelOnly":false,"fromChannel":-1})",
          R"({"semitones":9223372036854775808,"fromChannelOnly":false,"fromChannel":0})", "nope"}) {
        h.import(bad);
        EXPECT_EQ(h.tool->configuration(), imported) << bad;
    }
    EXPECT_EQ(TransposeProcessor().configuration(), TransposeProcessorConfig{});
}

TEST_F(TransposeTest, ImportsKeepHeldNotesAndResetForgetsThem) {
    setSemitones(12);
    h.send(evt(0x90, 60, 1));
    // An import replaces the record only; the note held since before it still ends at 60 + 12 =
    // 72.
    h.import(R"({"semitones":0,"fromChannelOnly":false,"fromChannel":0})");
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 72, 0)});
    h.send(evt(0x90, 60, 1));
    h.tool->reset();
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 60, 0)});
}

TEST_F(TransposeTest, HostileValuesNeverLeaveTheNoteRange) {
    const double inf = std::numeric_limits<double>::infinity();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t s : {kMin, kMax, kMax - 5}) {
        // A message's channel is four bits, at most 15, so 255 matches none and the shift is never
        // applied.
        setSemitones(s, true, 255);  // a channel no message has: every note passes
        EXPECT_EQ(h.send(evt(0x90, 60, 1)), Events{evt(0x90, 60, 1)});
        setSemitones(s);
        // The ends of the range are where a wrapped sum could slip back in: 127 plus the largest
        // integer has to saturate.
        EXPECT_EQ(h.send(evt(0x90, 127, 1)), Events{empty()});
        EXPECT_EQ(h.send(evt(0x80, 0, 0)), Events{empty()});
    }
    setSemitones(0);
    // Rounding saturates, and so does the multiplication by 12 for octaves, so these end far
    // outside 0..127.
    for (double v : {inf, -inf, 1e300, -1e300}) {
        for (const char* port : {"octaves", "semitones"}) {
            h.tool->setValue(v, port);
            EXPECT_EQ(h.send(evt(0x90, 64, 1)), Events{empty()}) << v << port;
            // Cleared before the other port's turn, so each port has to push the note out on its
            // own.
            h.tool->setValue(std::nullopt, port);
        }
    }
    // A malformed note byte indexes inside the note memory and never becomes a note above 127.
    EXPECT_EQ(h.send(evt(0x9F, 0xFF, 1)), Events{empty()});
}

}  // namespace
}  // namespace qv
