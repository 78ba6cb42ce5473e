/*
 * Checks chord naming end to end, from held pitch classes and a bass note to the finished name,
 * and then the tables it rests on. The chord cases cover the three ways of matching and the sets
 * that get no name; the table tests guard properties the scoring depends on, such as distinct
 * interval sets.
 */
#include "QuorvaneCore/ChordData.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

// bass is a MIDI note number, while pitchClasses holds classes. The list must not be empty,
// because the failure message reads its first element.
struct ChordCase {
    std::vector<int> pitchClasses;
    int bass;
    std::optional<std::string> expected;
};

TEST(ChordData, NamesChordsByExactFifthCompletedAndSubsetMatches) {
    const std::vector<ChordCase> cases{
        {{0, 4, 7}, 48, "C"},
        {{0, 4, 7}, 52, "C"},  // 310 beats Em#5's 301
        {{0}, 60, std::nullopt},
        {{0, 0}, 60, std::nullopt},
        {{0, 7}, 60, "C5"},
        {{0, 4}, 60, std::nullopt},
        {{0, 4, 10}, 60, "C7"},
        {{0, 3, 10}, 60, "Cm7"},
        {{0, 4, 7, 9}, 60, "C6"},
        {{0, 4, 7, 9}, 64, "C6"},
        {{0, 4, 7, 9}, 67, "C6"},
        {{9, 0, 4, 7}, 57, "Am7"},
        {{0, 3, 6, 9}, 60, "Cdim7"},
        {{0, 3, 6, 9}, 63, "D#dim7"},
        {{0, 3, 6, 9}, 66, "F#dim7"},
        {{0, 3, 6, 9}, 69, "Adim7"},
        {{0, 4, 8}, 60, "Caug"},
        {{0, 4, 8}, 64, "Eaug"},
        {{0, 4, 8}, 68, "G#aug"},
        {{0, 2, 7}, 60, "Csus2"},
        {{0, 2, 7}, 55, "Gsus4"},
        {{0, 2, 4, 6, 7, 9, 11}, 60, "Cmaj13"},
        {{11, 2, 6}, -1, "Bm"},  // a negative bass counts as pitch class 11
        {{2, 5, 9, 0}, 50, "Dm7"},
    };
    // In the dim7 and aug rows every held note fits as a root with the same score, so the bass
    // bonus alone picks the name.
    for (const auto& c : cases)
        EXPECT_EQ(ChordData::detectChordName(c.pitchClasses, c.bass), c.expected)
            << "bass " << c.bass << " first " << c.pitchClasses.front();
}

TEST(ChordData, OutOfRangePitchClassesAreReducedBeforeNaming) {
    // 12, 16 and 19 reduce to 0, 4 and 7, and so do -12, -8 and -5.
    EXPECT_EQ(ChordData::detectChordName({12, 16, 19}, 60), "C");
    EXPECT_EQ(ChordData::detectChordName({-12, -8, -5}, 60), "C");
}

TEST(ChordData, TablesHaveTheFixedVocabulary) {
    const auto& t = ChordData::chordTemplates();
    ASSERT_EQ(t.size(), 51u);
    EXPECT_EQ(t.front().suffix, "maj13");
    EXPECT_EQ(t.back().suffix, "5");
    std::set<std::vector<int>> distinct;
    for (const auto& row : t) {
        EXPECT_EQ(row.intervals.front(), 0);
        EXPECT_EQ(row.priority, (row.suffix == "" || row.suffix == "m") ? 10 : 0) << row.suffix;
        distinct.insert(row.intervals);
    }
    // Two rows with equal intervals would always tie on the same root unless their priorities
    // differed, and the later one could never win.
    EXPECT_EQ(distinct.size(), 51u);
    ASSERT_EQ(ChordData::noteNames().size(), 12u);
    EXPECT_EQ(ChordData::noteNames()[10], "A#");
}

TEST(ChordData, EveryNoteNameNumbersOctavesWithMiddleCInOctaveFour) {
    // The values sit on octave edges: 59 and 60 straddle the step to octave 4, and -1 needs
    // rounding down.
    const std::vector<std::pair<int, std::string>> cases = {
        {60, "C4"}, {72, "C5"}, {61, "C#4"}, {59, "B3"}, {0, "C-1"}, {11, "B-1"}, {12, "C0"}, {127, "G9"}, {-1, "B-2"}};
    for (const auto& [note, name] : cases) EXPECT_EQ(ChordData::noteName(note), name) << note;
    EXPECT_EQ(ChordData::noteOctave(72), 5);  // what the dashboard's chips show for the octave of note 72
}

}  // namespace
}  // namespace qv
