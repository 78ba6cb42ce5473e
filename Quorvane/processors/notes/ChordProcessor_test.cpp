/*
 * Drives ChordProcessor through a harness that imports a JSON configuration, sends one event at a
 * time and returns what came out, which is compared whole: order, velocity and batch flag
 * included. Note-on and note-off pairs come first, each on a fresh processor; then configurations
 * change, or a reset falls, while chords are held, where each step depends on the chords left by
 * the steps before; last, the record itself is checked through import and export.
 */
#include "Quorvane/processors/notes/ChordProcessor.h"

#include <gtest/gtest.h>

#include "Quorvane/processors/testing/NoteToolHarness.h"

namespace qv {
namespace {

using testing::empty;
using testing::Events;
using testing::evt;

TEST(ChordTest, PresetChordsSoundAndReleaseEveryNote) {
    struct Case {
        const char* config;
        MIDIEvent on, off;
        Events onOut, offOut;
    } cases[] = {
        {"{}",
         evt(0x90, 60, 100),
         evt(0x80, 60, 50),
         {evt(0x90, 60, 100), evt(0x90, 64, 100, false), evt(0x90, 67, 100)},
         {evt(0x80, 60, 50), evt(0x80, 64, 0, false), evt(0x80, 67, 0)}},
        {R"({"preset":7,"suppressRoot":true})",
         evt(0x93, 60, 90),
         evt(0x83, 60, 50),
         {evt(0x93, 64, 90, false), evt(0x93, 67, 90, false), evt(0x93, 70, 90)},
         {evt(0x83, 64, 0, false), evt(0x83, 67, 0, false), evt(0x83, 70, 0)}},
        // Out-of-range chord notes are skipped; the last one sent ends the batch.
        {R"({"preset":27})",
         evt(0x90, 120, 1),
         evt(0x80, 120, 0),
         {evt(0x90, 120, 1), evt(0x90, 124, 1, false), evt(0x90, 127, 1)},
         {evt(0x80, 120, 0), evt(0x80, 124, 0, false), evt(0x80, 127, 0)}},
        {R"({"preset":45,"customIntervals":[-12,7]})",
         evt(0x90, 5, 1),
         evt(0x80, 5, 0),
         {evt(0x90, 5, 1), evt(0x90, 12, 1)},
         {evt(0x80, 5, 0), evt(0x80, 12, 0)}},
        {R"({"preset":99,"customIntervals":[12,12]})",
         evt(0x90, 5, 1),
         evt(0x90, 5, 0),
         {evt(0x90, 5, 1), evt(0x90, 17, 1, false), evt(0x90, 17, 1)},
         {evt(0x90, 5, 0), evt(0x80, 17, 0, false), evt(0x80, 17, 0)}},
        {R"({"preset":-1,"customIntervals":[1]})",
         evt(0x90, 5, 1, false),
         evt(0x80, 5, 0, false),
         {evt(0x90, 5, 1, false), evt(0x90, 6, 1, false)},
         {evt(0x80, 5, 0, false), evt(0x80, 6, 0, false)}},
        {R"({"preset":41,"suppressRoot":true})",
         evt(0x90, 120, 1, false),
         evt(0x80, 120, 0, false),
         {empty()},
         {empty()}},
        {R"({"preset":45,"suppressRoot":true,"customIntervals":[]})",
         evt(0x90, 60, 1, false),
         evt(0x80, 60, 0, false),
         {empty()},
         {empty()}},
        {R"({"preset":45,"customIntervals":[9223372036854775807,-9223372036854775808]})",
         evt(0x90, 60, 1),
         evt(0x80, 60, 0),
         {evt(0x90, 60, 1)},
         {evt(0x80, 60, 0)}},
    };
    // Added notes take the played velocity, but their releases are 0x80 with velocity 0, whatever
    // form the incoming release has. In the preset 99 case it comes as 0x90 with velocity 0 and
    // goes out as it came, followed by two 0x80 for note 17, one for each of the equal offsets.
    // When nothing is left to send, a lone empty event still comes out.
    for (const auto& c : cases) {
        testing::NoteToolHarness<ChordProcessor> h;
        h.import(c.config);
        EXPECT_EQ(h.send(c.on), c.onOut) << c.config;
        EXPECT_EQ(h.send(c.off), c.offOut) << c.config;
        // The first note-off used up the held chord, so a second one passes as it is, even with
        // suppressRoot: the preset 7 case releases 64, 67 and 70 first, then passes 60 itself.
        EXPECT_EQ(h.send(c.off), Events{c.off}) << c.config << ": released once";
    }
}

TEST(ChordTest, HeldChordsReleaseAsTheyWereBuilt) {
    testing::NoteToolHarness<ChordProcessor> h;
    h.send(evt(0x90, 60, 1));
    h.import(R"({"preset":40})");
    // 64 and 67 belong to preset 0, in force at the note-on; preset 40 would have released 67
    // alone, as the next steps show.
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), (Events{evt(0x80, 60, 0), evt(0x80, 64, 0, false), evt(0x80, 67, 0)}));

    // A second note-on of one key keeps both chords; note-offs end them in order.
    h.send(evt(0x90, 60, 1));
    h.import(R"({"preset":41})");
    h.send(evt(0x90, 60, 1));
    // Oldest first: this ends the preset 40 chord with 67, the next note-off ends the preset 41
    // chord with 72, and the third finds nothing held.
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), (Events{evt(0x80, 60, 0), evt(0x80, 67, 0)}));
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), (Events{evt(0x80, 60, 0), evt(0x80, 72, 0)}));
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 60, 0)});

    // suppressRoot switched on while a chord sounds still ends its root.
    h.send(evt(0x90, 60, 1));
    h.import(R"({"preset":41,"suppressRoot":true})");
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), (Events{evt(0x80, 60, 0), evt(0x80, 72, 0)}));

    // Reset forgets chords silently; a suppressed root's note-off then passes.
    h.import(R"({"preset":41,"suppressRoot":true})");
    h.send(evt(0x90, 60, 1));
    h.tool->reset();
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 60, 0)});

    // Messages other than notes pass untouched even with suppressRoot on, among them the key
    // pressure 0xA0 for note 60, which is not spread over the chord.
    for (const auto& e :
         {evt(0xB0, 60, 1), evt(0xE0, 0, 64), evt(0xA0, 60, 9), MIDIEvent::shortMessage(0xC0, 60, 0, 2, 0, true)})
        EXPECT_EQ(h.send(e), Events{e});
}

TEST(ChordTest, ImportTakesDefaultsAndDropsALegacyLeadingZero) {
    struct Case {
        const char* in;
        const char* exported;
    } cases[] = {
        {R"({"customIntervals":[0,3,7]})", R"({"preset":0,"suppressRoot":false,"customIntervals":[3,7]})"},
        {R"({"customIntervals":[0,0,7]})", R"({"preset":0,"suppressRoot":false,"customIntervals":[0,7]})"},
        {R"({"customIntervals":[3,0]})", R"({"preset":0,"suppressRoot":false,"customIntervals":[3,0]})"},
        {R"({"preset":12})", R"({"preset":12,"suppressRoot":false,"customIntervals":[4,7]})"},
        {"{}", R"({"preset":0,"suppressRoot":false,"customIntervals":[4,7]})"},
    };
    // Only one zero goes, and only from the front: [0,0,7] keeps its second zero and [3,0] is
    // unchanged. Comparing the whole text also fixes the key order and the defaults of absent
    // keys.
    for (const auto& c : cases) {
        testing::NoteToolHarness<ChordProcessor> h;
        h.import(c.in);
        EXPECT_EQ(h.exported(), c.exported) << c.in;
    }
    testing::NoteToolHarness<ChordProcessor> h;
    // All three keys differ from their defaults, so a failed import that fell back to defaults, or
    // applied a part, would show in the export.
    h.import(R"({"preset":3,"suppressRoot":true,"customIntervals":[-5]})");
    const auto kept = h.exported();
    // Types are not converted: "3" is no number, 1 is no boolean and 1.5 is no integer.
    // 9223372036854775808 is one more than a signed 64-bit integer can hold.
    for (const char* bad : {R"({"preset":"3"})", R"({"suppressRoot":1})", R"({"customIntervals":[1.5]})",
                            R"({"customIntervals":7})", R"({"customIntervals":[9223372036854775808]})", "[]"}) {
        h.import(bad);
        EXPECT_EQ(h.exported(), kept) << bad;
    }
}

}  // namespace
}  // namespace qv
