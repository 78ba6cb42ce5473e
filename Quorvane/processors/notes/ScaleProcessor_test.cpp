/*
 * Checks how notes are moved onto a scale and, above all, that a release finds the note its press
 * became. Settings go in as JSON records or as live port values, events go through a harness, and
 * the complete returned list is compared, so a stray extra event fails as well. The held-note
 * tests change the scale between press and release on one harness, while the table tests build a
 * fresh harness for each row so that no held note or override leaks into the next.
 */
#include "Quorvane/processors/notes/ScaleProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/processors/testing/NoteToolHarness.h"

namespace qv {
namespace {

using testing::Events;
using testing::evt;

// The key order matters, because the import test compares the exported text with this same string.
std::string record(std::int64_t root, std::int64_t type, std::int64_t direction, int mask = 2773) {
    return R"({"rootKey":)" + std::to_string(root) + R"(,"scaleType":)" + std::to_string(type) + R"(,"direction":)" +
           std::to_string(direction) + R"(,"customMask":)" + std::to_string(mask) + "}";
}

TEST(ScaleTest, OutOfScaleNotesSnapByDirection) {
    // With C Major and nearest, 61 lies one semitone from both 60 and 62, and the tie goes up to
    // 62; direction 2 gives 60. An empty custom mask has no tone to move to, so 61 stays 61.
    struct Case {
        std::int64_t root, type, direction;
        int mask;
        int in, out;
    } cases[] = {
        {0, 0, 0, 2773, 61, 62},   {0, 0, 0, 2773, 66, 67},  {0, 0, 0, 2773, 60, 60}, {0, 0, 2, 2773, 61, 60},
        {0, 0, 2, 2773, 66, 65},   {0, 0, 1, 2773, 61, 62},  {2, 4, 0, 2773, 63, 62}, {0, 9, 0, 0, 61, 61},
        {0, 12, 0, 2773, 61, 62},  {0, 12, 0, 2773, 64, 65},  // above 9: Diminished
        {0, -1, 0, 2773, 66, 67},                             // below 0: Major
        {14, 0, 0, 2773, 63, 64},                             // root 14 is D: D# goes up to E
        {-10, 0, 0, 2773, 63, 64},                            // −10 mod 12 is D too
        {1, 0, 0, 2773, 127, 127},                            // tie goes up to 128, clamped
        {0, 9, 0, 0x1001, 66, 72},                            // bits above 11 ignored: only C
        {0, 0, 7, 2773, 61, 62},                              // unknown direction: nearest
        {0, 6, 0, 2773, 61, 61},
    };
    for (const auto& c : cases) {
        testing::NoteToolHarness<ScaleProcessor> h;
        h.import(record(c.root, c.type, c.direction, c.mask));
        // Channel 2 and velocity 80 must survive; only the note number may change.
        EXPECT_EQ(h.send(evt(0x92, static_cast<std::uint8_t>(c.in), 80)),
                  Events{evt(0x92, static_cast<std::uint8_t>(c.out), 80)})
            << record(c.root, c.type, c.direction, c.mask) << " note " << c.in;
    }
}

TEST(ScaleTest, NoteOffsReleaseTheSnappedNoteAfterAScaleChange) {
    testing::NoteToolHarness<ScaleProcessor> h;
    EXPECT_EQ(h.send(evt(0x90, 61, 100)), Events{evt(0x90, 62, 100)});
    h.import(record(0, 6, 0));
    EXPECT_EQ(h.send(evt(0x80, 61, 30, false)), Events{evt(0x80, 62, 30, false)});
    EXPECT_EQ(h.send(evt(0x80, 61, 30)), Events{evt(0x80, 61, 30)});  // no entry: unchanged

    h.import(record(0, 0, 0));
    // Both presses become 62. Under the direction set next, 61 would snap to 60, so a release that
    // snapped afresh would end the wrong note.
    h.send(evt(0x90, 61, 1));
    h.send(evt(0x91, 61, 1));
    h.import(record(0, 0, 2));
    EXPECT_EQ(h.send(evt(0x90, 61, 0)), Events{evt(0x90, 62, 0)});  // note-on 0 keeps its status
    EXPECT_EQ(h.send(evt(0x81, 61, 0)), Events{evt(0x81, 62, 0)});  // its own channel's entry
    h.send(evt(0x90, 61, 1));
    h.tool->reset();
    EXPECT_EQ(h.send(evt(0x80, 61, 0)), Events{evt(0x80, 61, 0)});

    // Control change, pitch bend and key pressure pass untouched, even where the data byte is 61,
    // which this scale would move as a note.
    for (const auto& e :
         {evt(0xB0, 61, 1), evt(0xE0, 0, 64), evt(0xA0, 61, 5), MIDIEvent::shortMessage(0x90, 61, 0, 2, 0, true),
          MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true)})
        EXPECT_EQ(h.send(e), Events{e});
}

TEST(ScaleTest, OverridesAreRoundedAndClampedAndNaNIsIgnored) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // 8.5 rounds to 9 and selects the custom mask, which holds 61, while 6.4 rounds to 6. NaN
    // falls back to the record's value, and an unknown port changes nothing.
    struct Case {
        const char* port;
        double value;
        int out;  // of note 61 with root C, Major, nearest, custom mask only C#
    } cases[] = {
        {"scaleType", 12, 61},  // clamped to 9: the custom scale
        {"scaleType", 8.5, 61}, {"scaleType", 6.4, 61}, {"scaleType", -3, 62}, {"scaleType", nan, 62},
        {"scaleType", inf, 61}, {"rootKey", 1, 61},     {"rootKey", 0.6, 61},  {"rootKey", 13, 61},
        {"rootKey", nan, 62},   {"rootKey", -inf, 62},  {"other", 5, 62},
    };
    for (const auto& c : cases) {
        testing::NoteToolHarness<ScaleProcessor> h;
        h.import(record(0, 0, 0, 0x2));
        h.tool->setValue(c.value, c.port);
        EXPECT_EQ(h.send(evt(0x90, 61, 1)), Events{evt(0x90, static_cast<std::uint8_t>(c.out), 1)})
            << c.port << " " << c.value;
        // Clearing the override brings the record's Major scale back, so 61 becomes 62 again.
        h.tool->setValue(std::nullopt, c.port);
        EXPECT_EQ(h.send(evt(0x90, 61, 1)), Events{evt(0x90, 62, 1)});
    }
}

TEST(ScaleTest, ImportNeedsAllFourKeys) {
    testing::NoteToolHarness<ScaleProcessor> h;
    h.import(record(-3, 9, 1, 65535));
    EXPECT_EQ(h.exported(), record(-3, 9, 1, 65535));
    // A missing key, a mask outside 16 bits and a fractional root are each refused, and the
    // earlier record stays whole.
    for (const std::string& bad :
         {std::string(R"({"rootKey":1,"scaleType":1,"direction":1})"), record(1, 1, 1, 65536), record(1, 1, 1, -1),
          std::string(R"({"rootKey":1.5,"scaleType":1,"direction":1,"customMask":0})")}) {
        h.import(bad);
        EXPECT_EQ(h.exported(), record(-3, 9, 1, 65535)) << bad;
    }
    EXPECT_EQ(ScaleProcessor().configuration(), ScaleProcessorConfig{});
}

TEST(ScaleTest, AKeyPressedTwiceAcrossARootChangeEndsBothNotes) {
    testing::NoteToolHarness<ScaleProcessor> h;
    h.import(record(0, 0, 0));
    const auto first = h.send(evt(0x90, 61, 100));
    h.import(record(1, 0, 0));
    // The first press became 62 under root C; under root C# the same key is in the scale and stays
    // 61. Releases then end the oldest press first.
    const auto second = h.send(evt(0x90, 61, 100));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].bytes[1], second[0].bytes[1]);
    EXPECT_EQ(h.send(evt(0x80, 61, 0)), Events{evt(0x80, first[0].bytes[1], 0)});
    EXPECT_EQ(h.send(evt(0x80, 61, 0)), Events{evt(0x80, second[0].bytes[1], 0)});
}

}  // namespace
}  // namespace qv
