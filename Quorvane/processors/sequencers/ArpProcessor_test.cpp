/*
 * Plays MIDI into an arpeggiator and compares the step list it builds and the bytes that leave it,
 * clock included. The fixture imports settings as JSON, presses keys, then sends clock ticks while
 * virtual time moves, which makes gate lengths exact. Output gathers in the harness until it is
 * taken, so a test drains what it does not want to compare. Held keys, step position and pending
 * gate timers stay in the processor from one call to the next, and a test that needs a fresh start
 * calls reset first.
 */
#include "Quorvane/processors/sequencers/ArpProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kArpMs = 1'000'000;
constexpr std::uint64_t kTickSpacing = 10 * kArpMs;

MIDIEvent arpRealTime(std::uint8_t status, std::uint64_t t = 0) {
    return MIDIEvent::shortMessage(status, 0, 0, 1, t, true);
}
const Out kClockOut{{0xF8}, true};
// No bytes, but the last flag is set: what is left when a key message is swallowed and its batch
// must still be closed.
const Out kArpBatchEnd{{}, true};

class ArpTest : public ::testing::Test {
protected:
    void configure(int pattern, int ticksPerStep, int gate, int octaves = 1, bool latch = false) {
        const std::string json =
            "{\"pattern\":" + std::to_string(pattern) + ",\"ticksPerStep\":" + std::to_string(ticksPerStep) +
            ",\"gatePercent\":" + std::to_string(gate) + ",\"octaveRange\":" + std::to_string(octaves) +
            ",\"latch\":" + (latch ? "true" : "false") + "}";
        h.processor->importConfig(ConfigData(json.begin(), json.end()));
    }
    // Keys go out one message at a time, so list order is press order; the output is dropped so
    // that later checks start empty.
    void hold(std::initializer_list<int> notes) {
        for (int n : notes) h.send(msg(0x90, static_cast<std::uint8_t>(n), 100));
        h.take();
    }
    // Sends clock ticks `spacing` apart in virtual time; returns what left, timer output included.
    std::vector<Out> ticks(int count, std::uint64_t spacing = kTickSpacing, std::uint64_t timeStamp = 0) {
        std::vector<Out> all;
        for (int i = 0; i < count; ++i) {
            // Time moves and due timers run before the clock is sent, so a gate ending between two
            // ticks shows up ahead of the second tick's output. The first tick is preceded by one
            // spacing as well.
            vt.advance(spacing);
            h.pump();
            h.send(arpRealTime(0xF8, timeStamp));
            for (auto& o : h.take()) all.push_back(o);
        }
        return all;
    }
    static std::vector<int> noteOns(const std::vector<Out>& out) {
        std::vector<int> pitches;
        // The size check keeps the empty batch end from being indexed, and the mask accepts
        // note-ons on all channels.
        for (const auto& o : out)
            if (o.bytes.size() == 3 && (o.bytes[0] & 0xF0) == 0x90) pitches.push_back(o.bytes[1]);
        return pitches;
    }
    std::vector<int> stepPitches() {
        std::vector<int> pitches;
        for (const auto& s : h.processor->stepNotes()) pitches.push_back(s.note);
        return pitches;
    }

    // Must stay declared before the harness, which holds a pointer to the timers: members are
    // built in this order and destroyed in reverse, so the timers outlive the processor.
    testing::VirtualTimers vt;
    testing::ToolHarness<ArpProcessor> h{&vt.timers, std::optional<std::uint64_t>(3)};
};

TEST_F(ArpTest, DisablingEndsTheStepNoteAtOnceAndPassedNotesEndAsTheyPassed) {
    configure(0, 1, 100);
    hold({60});
    EXPECT_EQ(noteOns(ticks(1)), std::vector<int>{60});
    h.processor->setEnabled(false);  // a gate of 100 never ends the note by itself
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}}));
    // Pressed while disabled, 62 goes straight through. Its release has to go through too, even
    // after enabling, or the receiver would be left with a hanging note.
    h.send(msg(0x90, 62, 90));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 62, 90}, true}}));
    h.processor->setEnabled(true);
    h.send(msg(0x80, 62, 0));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 62, 0}, true}}));
}

TEST_F(ArpTest, UpDownSpansTheOctavesWithoutRepeatingTheEnds) {
    configure(2, 1, 100, 2);
    hold({67, 60, 64});
    // Two octaves give six rising pitches. The way down leaves out 79 and 60, so the cycle has ten
    // steps and the eleventh tick starts again at 60.
    EXPECT_EQ(stepPitches(), (std::vector<int>{60, 64, 67, 72, 76, 79, 76, 72, 67, 64}));
    EXPECT_EQ(noteOns(ticks(11)), (std::vector<int>{60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60}));

    h.processor->reset();
    configure(2, 1, 100, 1);
    hold({64, 60});
    EXPECT_EQ(stepPitches(), (std::vector<int>{60, 64}));  // two notes: no turn
    // 60 and 64 are still held from the import before, so adding 67 makes three notes. Down then
    // up, the inner 64 comes twice and each end once.
    configure(3, 1, 100, 1);
    hold({67});
    EXPECT_EQ(stepPitches(), (std::vector<int>{67, 64, 60, 64}));
}

TEST_F(ArpTest, PatternsOrderTheHeldNotes) {
    struct Case {
        int pattern, octaves;
        std::vector<int> steps;
    };
    // Keys are pressed as 64, 67, 60, so sorted and press order differ. With 1000 octaves the list
    // stops at 127: six copies of each of the three notes fit, 18 steps in all.
    const Case cases[] = {
        {0, 1, {60, 64, 67}},
        {1, 1, {67, 64, 60}},
        {5, 1, {64, 67, 60}},  // press order
        {9, 1, {64, 67, 60}},  // unknown: as built
        {0, 0, {}},            // no octaves: nothing to play
        {1, 3, {91, 88, 84, 79, 76, 72, 67, 64, 60}},
        {0, 1000, {60, 64, 67, 72, 76, 79, 84, 88, 91, 96, 100, 103, 108, 112, 115, 120, 124, 127}},
    };
    for (const auto& c : cases) {
        h.processor->reset();
        configure(c.pattern, 1, 100, c.octaves);
        hold({64, 67, 60});
        EXPECT_EQ(stepPitches(), c.steps) << c.pattern << " " << c.octaves;
    }
}

TEST_F(ArpTest, ReplayedNoteMovesToTheEndOfThePressOrder) {
    configure(5, 1, 100);
    // 60 is pressed again without a release, and must be listed once, at its new place.
    hold({60, 64, 60});
    EXPECT_EQ(stepPitches(), (std::vector<int>{64, 60}));
}

TEST_F(ArpTest, StepsFallOnEveryNthClockBeforeTheClockPasses) {
    configure(0, 6, 100);
    h.send(msg(0x90, 60, 100, false, 4));
    EXPECT_EQ(h.take(), (std::vector<Out>{kArpBatchEnd}));  // held, not passed
    EXPECT_EQ(ticks(5), (std::vector<Out>(5, kClockOut)));
    EXPECT_EQ(ticks(1), (std::vector<Out>{{{0x90, 60, 100}, true}, kClockOut}));
    EXPECT_EQ(ticks(5), (std::vector<Out>(5, kClockOut)));
    // At the second step the old note ends first, in the same batch as the new note-on; just the
    // note-on carries the last flag. The clock follows as a batch of its own.
    EXPECT_EQ(ticks(1), (std::vector<Out>{{{0x80, 60, 0}, false}, {{0x90, 60, 100}, true}, kClockOut}));
    // Other messages pass.
    for (auto e : {msg(0xB0, 1, 2, false), MIDIEvent::shortMessage(0xC0, 3, 0, 2, 0, true), arpRealTime(0xFE)}) {
        h.send(e);
        EXPECT_EQ(h.take(), (std::vector<Out>{{e.allBytes(), e.isLast}}));
    }
}

TEST_F(ArpTest, GateEndsTheNoteAfterTheRoundedUpShareOfTheStep) {
    configure(0, 6, 80);
    hold({60});
    // Tick spacing 10.0001 ms: a step of 60.0006 ms, 80 % of it 48.00048 ms, waited as 49 ms.
    const std::uint64_t spacing = 10 * kArpMs + 100;
    // The sixth tick sounds the note and starts its gate timer. The stamp 555 given to the clocks
    // must reappear on the note-off that the timer sends.
    ticks(6, spacing, 555);
    EXPECT_EQ(vt.timers.activeCount(), 1u);
    vt.advance(48 * kArpMs);
    h.pump();
    EXPECT_TRUE(h.take().empty());
    vt.advance(kArpMs);
    h.pump();
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].allBytes(), (Bytes{0x80, 60, 0}));
    EXPECT_TRUE(h.events[0].isLast);  // a batch of its own
    EXPECT_EQ(h.events[0].timeStamp, 555u);
    h.take();
    // The next step finds nothing sounding and sends only its note-on.
    EXPECT_EQ(
        ticks(6, spacing),
        (std::vector<Out>{kClockOut, kClockOut, kClockOut, kClockOut, kClockOut, {{0x90, 60, 100}, true}, kClockOut}));
}

TEST_F(ArpTest, NoGateForFullLengthOrWithoutATickInterval) {
    configure(0, 1, 80);
    hold({60});
    h.send(arpRealTime(0xFA));
    h.take();
    ticks(1);  // the first tick after a start has no interval
    EXPECT_EQ(vt.timers.activeCount(), 0u);
    h.processor->setValue(99.5, "gatePercent");  // rounds to 100
    ticks(3);
    EXPECT_EQ(vt.timers.activeCount(), 0u);
    h.processor->setValue(-20, "gatePercent");  // 0 %: still 1 ms
    // Six events come out: the note-off of the earlier full-length note, a note-on and a clock,
    // then the gate's note-off, a note-on and a clock.
    const auto out = ticks(2, 5 * kArpMs);
    EXPECT_EQ(noteOns(out).size(), 2u);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[3], (Out{{0x80, 60, 0}, true}));  // the gate ended the first before the second tick
}

TEST_F(ArpTest, ReleasingTheLastKeySendsTheNoteOffAtOnceAndRestartsTheList) {
    configure(0, 2, 100);
    hold({60, 64});
    EXPECT_EQ(noteOns(ticks(4)), (std::vector<int>{60, 64}));
    // 64 is the note sounding after four ticks, so letting go of 60 ends nothing.
    h.send(msg(0x80, 60, 0));
    EXPECT_EQ(h.take(), (std::vector<Out>{kArpBatchEnd}));  // 64 still held
    h.send(msg(0x90, 64, 0, true, 9));                      // velocity 0 releases too
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 64, 0}, true}, kArpBatchEnd}));
    hold({67, 72});
    ticks(1);  // the count restarted: one tick is not yet a step
    EXPECT_EQ(noteOns(ticks(1)), (std::vector<int>{67}));
}

TEST_F(ArpTest, StopEndsTheNoteAndRepeatsTheLastNoteOffOnce) {
    configure(0, 1, 50);
    hold({60});
    // The first tick has no interval to measure. The second measures 10 ms, so a 50 % gate ends
    // its note after 5 ms.
    ticks(2);
    vt.advance(20 * kArpMs);  // the gate ends the note
    h.pump();
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}}));
    // The gate has already ended 60, yet stop sends its note-off again. That uses up the
    // remembered note, so a second stop passes alone.
    h.send(arpRealTime(0xFC));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}, {{0xFC}, true}}));
    h.send(arpRealTime(0xFC));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xFC}, true}}));
    // Held notes stay: the next clocks play again.
    EXPECT_EQ(noteOns(ticks(2)), (std::vector<int>{60, 60}));
    EXPECT_EQ(vt.timers.activeCount(), 1u);
    h.send(arpRealTime(0xFC));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}, {{0xFC}, true}}));
    EXPECT_EQ(vt.timers.activeCount(), 0u);  // the pending gate was cancelled
}

TEST_F(ArpTest, LatchKeepsReleasedNotesAndAddsNewOnes) {
    configure(0, 1, 100, 1, true);
    hold({60});
    h.send(msg(0x80, 60, 0));
    EXPECT_EQ(h.take(), (std::vector<Out>{kArpBatchEnd}));
    hold({64});
    EXPECT_EQ(stepPitches(), (std::vector<int>{60, 64}));
    configure(0, 1, 100, 1, false);  // switching latch off keeps them
    EXPECT_EQ(stepPitches(), (std::vector<int>{60, 64}));
}

TEST_F(ArpTest, ImportReordersAtOnceAndKeepsThePosition) {
    configure(0, 1, 100);
    hold({60, 64, 67});
    EXPECT_EQ(noteOns(ticks(1)), (std::vector<int>{60}));
    configure(1, 1, 100);
    EXPECT_EQ(stepPitches(), (std::vector<int>{67, 64, 60}));
    // The first tick moved the position to 1. In the reordered list that is 64, not the 67 at its
    // head.
    EXPECT_EQ(noteOns(ticks(2)), (std::vector<int>{64, 60}));  // position 1 kept
    const auto before = h.processor->exportConfig();
    // One record lacks a key, one has a string where a number belongs, and one is no object. Each
    // must be refused whole, leaving the stored settings as they were.
    for (const char* bad : {R"({"pattern":0,"ticksPerStep":6,"gatePercent":80,"octaveRange":1})",
                            R"({"pattern":0,"ticksPerStep":6,"gatePercent":"80","octaveRange":1,"latch":false})", "7"})
        h.processor->importConfig(ConfigData(bad, bad + std::char_traits<char>::length(bad)));
    EXPECT_EQ(h.processor->exportConfig(), before);
}

TEST_F(ArpTest, ResetForgetsEverythingWithoutNoteOffs) {
    configure(0, 1, 80);
    hold({60});
    ticks(2);
    h.processor->reset();
    // The second tick left a gate timer pending; if it survived the reset it would send a note-off
    // for a forgotten note.
    EXPECT_EQ(vt.timers.activeCount(), 0u);
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(ticks(3), (std::vector<Out>(3, kClockOut)));
    h.send(arpRealTime(0xFC));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xFC}, true}}));  // nothing remembered to end
}

TEST_F(ArpTest, RandomPatternDrawsFromTheAscendingList) {
    configure(4, 1, 100);
    hold({64, 60, 67});
    EXPECT_EQ(stepPitches(), (std::vector<int>{60, 64, 67}));
    const auto played = noteOns(ticks(30));
    ASSERT_EQ(played.size(), 30u);
    // The draw itself is not predicted, just its range. With even odds, one given pitch would be
    // missing from 30 draws about five times in a million.
    for (int p : played) EXPECT_TRUE(p == 60 || p == 64 || p == 67) << p;
    EXPECT_GT(std::count(played.begin(), played.end(), 60), 0);
    EXPECT_GT(std::count(played.begin(), played.end(), 67), 0);
}

TEST_F(ArpTest, DefaultsExportAllFiveKeys) {
    // Compared byte for byte, so key order and spacing count as well as the values.
    const std::string expected = R"({"pattern":0,"ticksPerStep":12,"gatePercent":80,"octaveRange":1,"latch":false})";
    EXPECT_EQ(h.processor->exportConfig(), ConfigData(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace qv
