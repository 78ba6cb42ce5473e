/*
 * Covers reading, refusing and writing of pattern records. Tables of small JSON texts pin the
 * defaults, the tick conversion and the values that must fail, and a round trip shows that what is
 * written reads back as an equal pattern.
 */
#include "Quorvane/engine/PlayheadsSequenceJson.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The result is dereferenced unchecked, so the text must be valid JSON; the bad notes below are
// well formed and wrong only in content.
json::Json parsed(std::string_view text) { return *json::parse(text); }

TEST(PlayheadsSequenceJson, NotesReadWithDefaultsAndFromOlderTickKeys) {
    struct Case {
        const char* json;
        std::uint8_t pitch, velocity;
        std::int64_t startStep, durationSteps;
    };
    // Start tick 14 gives 17 / 6 = 2 and tick 2 gives 5 / 6 = 0. In the last row 4294967295 + 3
    // would wrap to 2 in 32 bits; the expected 715827883 needs the wider sum.
    const Case cases[] = {
        {R"({"pitch":64})", 64, 100, 0, 1},
        {R"({"startTick":14,"durationTicks":9})", 60, 100, 2, 2},
        {R"({"startTick":2,"durationTicks":1})", 60, 100, 0, 1},
        {R"({})", 60, 100, 0, 1},
        {R"({"startStep":5,"startTick":60,"durationTicks":60})", 60, 100, 5, 1},
        {R"({"startTick":12,"durationSteps":9})", 60, 100, 2, 1},  // without startStep, durationSteps is not read
        {R"({"startStep":3,"durationSteps":0})", 60, 100, 3, 1},
        {R"({"startStep":-4,"durationSteps":-7,"velocity":0})", 60, 0, -4, 1},
        {R"({"startTick":4294967295,"durationTicks":65535})", 60, 100, 715827883, 10923},
    };
    for (const auto& c : cases) {
        auto note = readPlayheadsNote(parsed(c.json));
        ASSERT_TRUE(note) << c.json;
        EXPECT_EQ(note->pitch, c.pitch) << c.json;
        EXPECT_EQ(note->velocity, c.velocity) << c.json;
        EXPECT_EQ(note->startStep, c.startStep) << c.json;
        EXPECT_EQ(note->durationSteps, c.durationSteps) << c.json;
    }
    EXPECT_NE(readPlayheadsNote(parsed("{}"))->id, readPlayheadsNote(parsed("{}"))->id) << "absent ids are new";
}

TEST(PlayheadsSequenceJson, ValuesThatDoNotFitFailTheNoteAndItsPattern) {
    for (const char* bad : {R"({"pitch":300})", R"({"velocity":-1})", R"({"pitch":"60"})", R"({"id":"nope"})",
                            R"({"startTick":-1})", R"({"durationTicks":70000})", R"({"startStep":1.5})", R"(7)"}) {
        EXPECT_FALSE(readPlayheadsNote(parsed(bad))) << bad;
        // The rest of the pattern is valid, so only the note can make it fail.
        const std::string pattern = std::string(R"({"notes":[)") + bad + R"(],"lengthBars":1})";
        EXPECT_FALSE(readPlayheadsSequence(parsed(pattern))) << pattern;
    }
    EXPECT_FALSE(readPlayheadsSequence(parsed(R"({"notes":[]})")));
    EXPECT_FALSE(readPlayheadsSequence(parsed(R"({"lengthBars":2})")));
    EXPECT_FALSE(readPlayheadsSequence(parsed(R"({"notes":{},"lengthBars":2})")));
}

TEST(PlayheadsSequenceJson, WritesStepKeysInOrderAndRoundTrips) {
    auto sequence = readPlayheadsSequence(parsed(
        R"({"notes":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","pitch":62,"velocity":90,"startTick":14,"durationTicks":9},{"pitch":70}],"lengthBars":3})"));
    ASSERT_TRUE(sequence);
    const auto written = playheadsSequenceJson(*sequence);
    // The id comes back in upper case, and ticks 14 and 9 come back as two steps each.
    EXPECT_EQ(json::dump(written["notes"][0]),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","pitch":62,"velocity":90,"startStep":2,"durationSteps":2})");
    // Sorted keys would put lengthBars first, so this shows that insertion order is kept.
    EXPECT_EQ(written.begin().key(), "notes");
    auto again = readPlayheadsSequence(written);
    ASSERT_TRUE(again);
    // The second note had no id in the source; equality holds only if its new id is written and
    // read back.
    EXPECT_EQ(*again, *sequence);
}

}  // namespace
}  // namespace qv
