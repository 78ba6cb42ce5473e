/*
 * Drives a detector through a harness with MIDI messages and checks the published state, the
 * events passed on and the display events. The tests cover the choice of chord name, when a name
 * enters the history and how long the history grows, clearing while keys are down, and the saved
 * configuration.
 */
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"

#include <gtest/gtest.h>

#include "Quorvane/processors/notes/NoteToolsBTesting.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::off;
using testing::on;

struct ChordDetectorTest : ::testing::Test {
    // Declared before the harness because members are initialised in declaration order and h takes
    // the pointer.
    std::shared_ptr<ChordDetectorProcessor> detector = std::make_shared<ChordDetectorProcessor>();
    testing::ProcessorHarness h{detector};

    void press(std::initializer_list<int> notes) {
        for (int n : notes) h.send(on(n));
    }
    void release(std::initializer_list<int> notes) {
        for (int n : notes) h.send(off(n));
    }
    ChordDetectorUIState state() const { return detector->uiState(); }
};

// The classes C E G A read as C6 from C and as Am7 from A. With A lowest the bass point gives Am7,
// with C lowest it gives C6, and with E or G lowest neither gets it, so the tie goes to C, which
// is tried first.
TEST_F(ChordDetectorTest, NamesChordsAsTheTableDoes) {
    struct Case {
        std::vector<int> notes;
        std::string name;
        int root;
        std::vector<int> intervals;
    } cases[] = {
        {{60, 64, 67}, "C", 0, {0, 4, 7}},
        {{52, 55, 60}, "C", 0, {0, 4, 7}},  // priority beats the bass bonus of E m#5
        {{57, 60, 64, 67}, "Am7", 9, {0, 3, 7, 10}},
        {{60, 64, 67, 69}, "C6", 0, {0, 4, 7, 9}},
        {{52, 57, 60, 67}, "C6", 0, {0, 4, 7, 9}},  // equal scores: root C before A
        {{55, 57, 60, 64}, "C6", 0, {0, 4, 7, 9}},
        {{60, 64, 70}, "C7", 0, {0, 4, 7, 10}},         // implied fifth
        {{60, 62, 64, 66}, "D9", 2, {0, 2, 4, 7, 10}},  // implied fifth on D
        {{60, 61, 64, 67}, "C", 0, {0, 1, 4, 7}},       // partial pass
        {{60, 62}, "C D", 0, {0, 2}},
        {{60, 61, 62}, "C C# D", 0, {0, 1, 2}},
        {{61}, "C#", 1, {0}},
        {{61, 73}, "C#", 1, {0}},
        {{60, 64, 67, 71}, "Cmaj7", 0, {0, 4, 7, 11}},
        {{64, 67, 71}, "Em", 4, {0, 3, 7}},
    };
    for (const auto& c : cases) {
        // The cases never release their notes, so without this the next one would be detected on
        // top of them.
        detector->clear();
        for (int n : c.notes) h.send(on(n));
        const auto s = state();
        EXPECT_EQ(s.detectedChord, c.name);
        EXPECT_EQ(s.detectedRoot, c.root) << c.name;
        EXPECT_EQ(s.detectedIntervals, c.intervals) << c.name;
    }
}

TEST_F(ChordDetectorTest, EveryEventPassesUnchangedAndNoteMessagesRefreshTheView) {
    // The last entry is a note-on with velocity 0 for a note that was never held. It still counts
    // as a note message, which makes three with the on and off of 60; the controller, clock and
    // SysEx messages cause no refresh.
    const std::vector<Bytes> input{{0xB0, 7, 100},           on(60),       {0xF8}, off(60, 40),
                                   {0xF0, 1, 2, 3, 4, 0xF7}, {0x95, 61, 0}};
    std::vector<Bytes> output;
    for (const auto& b : input)
        for (const auto& e : h.send(b)) output.push_back(e.allBytes());
    EXPECT_EQ(output, input);
    const auto events = h.display->drain();
    ASSERT_EQ(events.size(), 3u);  // three note messages
    for (const auto& e : events) EXPECT_EQ(e, DisplayEvent(DisplayEvent::RuntimeRefresh{h.node}));
}

TEST_F(ChordDetectorTest, HistoryKeepsTheLastChordRecognisedWhileKeysWereDown) {
    press({60, 64, 67});
    EXPECT_TRUE(state().chordHistory.empty());
    // After 60 goes up only E and G remain, then G alone. Neither matches a chord, so C stays the
    // remembered name.
    release({60, 64});
    EXPECT_TRUE(state().chordHistory.empty()) << "nothing until the last key goes up";
    release({67});
    EXPECT_EQ(state().chordHistory, std::vector<std::string>{"C"});
    EXPECT_EQ(state().detectedChord, "");
    EXPECT_EQ(state().detectedRoot, std::nullopt);

    // Cmaj7, 71 released first: C is recognised last.
    press({60, 64, 67, 71});
    release({71, 60, 64, 67});
    // Cmaj7, 60 released first: Em is recognised last.
    press({60, 64, 67, 71});
    release({60, 64, 67, 71});
    EXPECT_EQ(state().chordHistory, (std::vector<std::string>{"C", "C", "Em"}));

    // Fallback names are no match and write nothing of their own.
    press({60, 62});
    release({60, 62});
    EXPECT_EQ(state().chordHistory.size(), 3u);
}

// Nine triads, each fully released before the next, push nine names. The default limit of 8 drops
// the first.
TEST_F(ChordDetectorTest, HistoryLengthFollowsMaxHistory) {
    const int roots[] = {60, 62, 64, 65, 67, 69, 71, 72, 74};
    auto playAll = [&] {
        for (int r : roots) {
            h.send(on(r));
            h.send(on(r + 4));
            h.send(on(r + 7));
            h.send(off(r));
            h.send(off(r + 4));
            h.send(off(r + 7));
        }
    };
    playAll();
    auto history = state().chordHistory;
    ASSERT_EQ(history.size(), 8u);
    EXPECT_EQ(history.front(), "D");
    EXPECT_EQ(history.back(), "D");  // 74 is D again; the C at 60 fell out
    // All three limits act as 1, so only the final D remains.
    for (const char* limit : {R"({"maxHistory":0})", R"({"maxHistory":1})", R"({"maxHistory":-9})"}) {
        h.importJSON(limit);
        playAll();
        EXPECT_EQ(state().chordHistory, std::vector<std::string>{"D"}) << limit;
    }
}

TEST_F(ChordDetectorTest, ANoteHeldOnTwoChannelsIsOneEntry) {
    h.send(on(60, 100, 0));
    h.send(on(60, 100, 5));
    EXPECT_EQ(state().activeNotes, std::vector<std::uint8_t>{60});
    // Held notes are kept by number without the channel, so one note-off on channel index 5 clears
    // 60 although index 0 sent none.
    h.send(off(60, 0, 5));
    EXPECT_TRUE(state().activeNotes.empty());
    h.send(off(70));  // never held: the state is republished unchanged
    EXPECT_TRUE(state().activeNotes.empty());
}

TEST_F(ChordDetectorTest, ClearWhileKeysAreHeldForgetsEverything) {
    press({60, 64, 67});
    release({60, 64, 67});
    // A second chord is down but not yet in the history, so the clear has to drop the pending name
    // too; otherwise the release below would add it.
    press({62, 65, 69});
    detector->clear();
    EXPECT_EQ(state(), ChordDetectorUIState{});
    release({62, 65, 69});
    EXPECT_EQ(state(), ChordDetectorUIState{});
    press({62, 66, 69});
    detector->reset();
    EXPECT_EQ(state(), ChordDetectorUIState{});
}

TEST_F(ChordDetectorTest, ConfigurationRoundTripsAndHostileImportsChangeNothing) {
    EXPECT_EQ(h.exportJSON(), R"({"maxHistory":8})");
    h.importJSON(R"({"maxHistory":3})");
    for (const auto& text : testing::hostileJSON()) h.importJSON(text);
    // A string in place of the number is refused, and the earlier 3 must survive it.
    h.importJSON(R"({"maxHistory":"3"})");
    EXPECT_EQ(h.exportJSON(), R"({"maxHistory":3})");
    // The largest 64-bit value must work as a limit: it is only compared with the history size, so
    // nothing is allocated from it and nothing is trimmed.
    h.importJSON(R"({"maxHistory":9223372036854775807})");
    press({60, 64, 67});
    release({60, 64, 67});
    EXPECT_EQ(state().chordHistory.size(), 1u);
}

}  // namespace
}  // namespace qv
