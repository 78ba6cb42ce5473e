/*
 * Checks note mapping from imported JSON to the MIDI events that leave: which routes survive, how
 * notes fan out and shift, and where a held note ends once the routes change. The tests drive the
 * processor through a harness, importing a record and then comparing exported text, configuration
 * or the events sent back. State stays in a harness between calls, so the table-driven cases take
 * a fresh one while the refusal and held-note tests rely on keeping theirs.
 */
#include "Quorvane/processors/notes/KeyMapperProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/testing/NoteToolHarness.h"

namespace qv {
namespace {

using testing::empty;
using testing::Events;
using testing::evt;

TEST(KeyMapperTest, NormalisationDropsInvalidIdentityAndRepeatedRoutesAndSorts) {
    // {60, 60} maps a note to itself, 200 and 128 lie beyond the last MIDI note 127, and the
    // second {60, 64} is a repeat, so three of the seven routes remain, ordered by source and then
    // target.
    EXPECT_EQ(normalisedRoutes({{60, 67}, {60, 64}, {60, 64}, {60, 60}, {200, 10}, {10, 128}, {5, 9}}),
              (std::vector<NoteRoute>{{5, 9}, {60, 64}, {60, 67}}));
    testing::NoteToolHarness<KeyMapperProcessor> h;
    h.import(
        R"({"routes":[{"from":60,"to":67},{"from":60,"to":64},{"from":60,"to":64},{"from":60,"to":60},{"from":200,"to":10}]})");
    EXPECT_EQ(h.exported(), R"({"routes":[{"from":60,"to":64},{"from":60,"to":67}],"octaveShift":0})");
}

TEST(KeyMapperTest, RoutesFanOutAndTheShiftApplies) {
    // The shift is added after routing, twelve notes per octave: 120 goes to 125 and then 137,
    // which is dropped, while unrouted 100 becomes 112. The two 64-bit extremes times twelve do
    // not fit the type, yet must still just drop the note.
    struct Case {
        const char* config;
        MIDIEvent in;
        Events out;
    } cases[] = {
        {"{}", evt(0x93, 61, 9, false), {evt(0x93, 61, 9, false)}},
        {R"({"routes":[{"from":60,"to":67},{"from":60,"to":64}]})",
         evt(0x90, 60, 100),
         {evt(0x90, 64, 100, false), evt(0x90, 67, 100)}},
        {R"({"routes":[{"from":60,"to":67},{"from":60,"to":64}]})",
         evt(0x80, 60, 0, false),
         {evt(0x80, 64, 0, false), evt(0x80, 67, 0, false)}},
        {R"({"routes":[{"from":60,"to":64}]})", evt(0xA0, 60, 33), {evt(0xA0, 64, 33)}},
        {R"({"routes":[{"from":60,"to":64}]})", evt(0xB0, 60, 33), {evt(0xB0, 60, 33)}},
        {R"({"routes":[{"from":60,"to":64}]})", evt(0x90, 60, 0), {evt(0x90, 64, 0)}},
        {R"({"routes":[{"from":120,"to":125}],"octaveShift":1})", evt(0x90, 120, 1, false), {empty()}},
        {R"({"routes":[{"from":120,"to":125}],"octaveShift":1})", evt(0x90, 100, 1), {evt(0x90, 112, 1)}},
        {R"({"octaveShift":-1})", evt(0x90, 5, 1), {empty()}},
        // Only the targets in range leave; the last of them carries the flag.
        {R"({"routes":[{"from":60,"to":10},{"from":60,"to":120},{"from":60,"to":127}],"octaveShift":1})",
         evt(0x90, 60, 1),
         {evt(0x90, 22, 1)}},
        {R"({"octaveShift":9223372036854775807})", evt(0x90, 0, 1), {empty()}},
        {R"({"octaveShift":-9223372036854775808})", evt(0x90, 127, 1), {empty()}},
    };
    for (const auto& c : cases) {
        testing::NoteToolHarness<KeyMapperProcessor> h;
        h.import(c.config);
        EXPECT_EQ(h.send(c.in), c.out) << c.config;
    }
}

TEST(KeyMapperTest, TheLegacyNoteTableIsReadOnlyWithoutRoutes) {
    // The table's index is the source note and its value the target: [0,1,5] keeps just 2 to 5, as
    // 0 and 1 map to themselves. An empty routes list still counts as present, so the table beside
    // it is ignored.
    struct Case {
        const char* config;
        const char* exported;
    } cases[] = {
        {R"({"mapTable":[0,1,5]})", R"({"routes":[{"from":2,"to":5}],"octaveShift":0})"},
        {R"({"routes":[],"mapTable":[1]})", R"({"routes":[],"octaveShift":0})"},
        {R"({"mapTable":[3,200,2],"octaveShift":2})", R"({"routes":[{"from":0,"to":3}],"octaveShift":2})"},
    };
    for (const auto& c : cases) {
        testing::NoteToolHarness<KeyMapperProcessor> h;
        h.import(c.config);
        EXPECT_EQ(h.exported(), c.exported) << c.config;
    }
}

TEST(KeyMapperTest, MalformedRecordsAreRefusedWhole) {
    testing::NoteToolHarness<KeyMapperProcessor> h;
    h.import(R"({"routes":[{"from":1,"to":2}],"octaveShift":1})");
    const auto kept = h.tool->configuration();
    // Values over 127 that fit a byte, such as the 200 in the table test, are accepted and then
    // dropped; 256, 300 and -1 refuse the record.
    for (const char* bad : {R"({"routes":[{"from":1}]})", R"({"routes":[{"from":1,"to":256}]})",
                            R"({"routes":[{"from":-1,"to":2}]})", R"({"routes":{"from":1,"to":2}})",
                            R"({"octaveShift":"1"})", R"({"mapTable":[1,300]})", R"({"mapTable":"x"})", "{"}) {
        h.import(bad);
        EXPECT_EQ(h.tool->configuration(), kept) << bad;
    }
}

TEST(KeyMapperTest, AHeldNoteEndsOnTheNotesItsNoteOnStarted) {
    testing::NoteToolHarness<KeyMapperProcessor> h;
    h.import(R"({"routes":[{"from":60,"to":64},{"from":60,"to":67}]})");
    h.send(evt(0x91, 60, 100));
    h.import(R"({"routes":[{"from":60,"to":72}],"octaveShift":1})");  // a route and shift edit meanwhile
    EXPECT_EQ(h.send(evt(0xA1, 60, 5)), (Events{evt(0xA1, 64, 5, false), evt(0xA1, 67, 5)}));
    EXPECT_EQ(h.send(evt(0x81, 60, 0)), (Events{evt(0x81, 64, 0, false), evt(0x81, 67, 0)}));
    // 72 from the edited route plus 12 from the shift gives 84.
    EXPECT_EQ(h.send(evt(0x81, 60, 0)), Events{evt(0x81, 84, 0)}) << "nothing held: mapped as it stands";
}

}  // namespace
}  // namespace qv
