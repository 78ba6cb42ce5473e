/*
 * Feeds the sequencer single MIDI messages and compares what comes out, byte for byte, with batch
 * flags and time stamps. The JSON helpers build a configuration, play() imports it and sends a
 * start, and each tick() then sends one clock and returns its output. Output sent outside a clock
 * or message is collected with take(), and display events with displayed(), which also clears out
 * earlier ones. Tick numbers count from 1 after the start: at division 2 a step lasts 6 ticks, so
 * step s sounds on tick 6s + 1. The final test sends commands through an engine instead.
 */
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/testing/ClockedToolTest.h"
#include "Quorvane/processors/testing/EngineToolHarness.h"
#include "Quorvane/processors/testing/StampedOutput.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::kBatchEnd;
using testing::kClock;
using testing::realTime;
using testing::StampedOut;

// An expected note-on, not marked as the last of its batch, since in most cases the clock follows
// it. The default stamp 5 is the one the test messages carry; notes sent without an incoming
// message are expected with stamp 0.
StampedOut on(int pitch, int velocity = 100, int channel = 0, std::uint64_t t = 5) {
    return {{static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(pitch),
             static_cast<std::uint8_t>(velocity)},
            false,
            t};
}
// An expected note-off with release velocity 0. Pass isLast when the note-off itself closes the
// batch, as it does when notes end outside the clock and no clock message follows them.
StampedOut off(int pitch, int channel = 0, std::uint64_t t = 5, bool isLast = false) {
    return {{static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(pitch), 0}, isLast, t};
}

// Each call gives the note a fresh random id, so two calls with equal arguments still produce
// different records.
json::Json note(int pitch, std::int64_t start, std::int64_t duration = 1, int velocity = 100) {
    json::Json n = json::Json::object();
    n["id"] = UUID::random().string();
    n["pitch"] = pitch;
    n["velocity"] = velocity;
    n["startStep"] = start;
    n["durationSteps"] = duration;
    return n;
}
// Writes the complete set of top-level keys, because an import that lacks one is refused as a
// whole. lengthBars is 4 on purpose: normalizing turns it into 1, so a difference shows whether a
// record was normalized.
json::Json noteSeqConfig(json::Json notes = json::Json::array(), bool armed = true) {
    json::Json seq = json::Json::object();
    seq["notes"] = std::move(notes);
    seq["lengthBars"] = 4;
    json::Json o = json::Json::object();
    o["sequence"] = std::move(seq);
    o["channel"] = 0;
    o["division"] = 2;
    o["length"] = 16;
    o["isArmed"] = armed;
    o["resetOnStart"] = true;
    o["forwardClock"] = true;
    o["forwardInput"] = true;
    return o;
}
// The duration comes before the velocity here, while the record itself takes velocity, start,
// duration. Values out of range are passed on unchanged, which the limiting tests rely on.
PlayheadsNoteData noteData(std::uint8_t pitch, std::int64_t start, std::int64_t duration = 1,
                           std::uint8_t velocity = 100) {
    return {UUID::random(), pitch, velocity, start, duration};
}

// The fixture for one tool driven by hand. The tool keeps its pattern, step and sounding notes
// across several play() calls in one test; the start that play() sends rewinds it, unless
// resetOnStart is tweaked to false.
class NoteSequencerTest : public testing::ClockedToolTest<NoteSequencerProcessor> {
protected:
    void importJSON(const json::Json& j) { importText(json::dump(j)); }
    // Armed with `notes`, the other keys changed by `tweak`, then started.
    void play(json::Json notes, json::Json tweak = json::Json::object()) {
        json::Json j = noteSeqConfig(std::move(notes));
        // Replaces whole top-level keys only; a tweak of "sequence" would discard the notes given
        // above.
        for (auto it = tweak.begin(); it != tweak.end(); ++it) j[it.key()] = it.value();
        importJSON(j);
        send(realTime(0xFA));
    }
    // Ticks `count` times; returns the tick numbers (1-based) whose output held `wanted`.
    std::vector<int> ticksWith(int count, const StampedOut& wanted) {
        std::vector<int> hits;
        for (int i = 1; i <= count; ++i) {
            const auto o = tick();
            // The whole output of a tick is searched, so a tick counts once even if the event
            // appears twice in it. Counting begins at the call, which equals the tick number only
            // when nothing was ticked since the start.
            if (std::find(o.begin(), o.end(), wanted) != o.end()) hits.push_back(i);
        }
        return hits;
    }

    const std::shared_ptr<NoteSequencerProcessor>& seq = tool;
};

// --- stepping ---------------------------------------------------------------

TEST_F(NoteSequencerTest, StepsOnClocksOneSevenThirteenAndWrapsAfterABar) {
    json::Json notes = json::Json::array();
    for (int s = 0; s < 16; ++s) notes.push_back(note(60 + s, s));
    play(notes);
    // One slot more than the 97 ticks, so the tick number is the index and slot 0 stays unused.
    // Pitch 60 + s identifies the step, and testing for 0x90 keeps the note-offs of the previous
    // step out.
    std::vector<int> stepOfTick(98, -1);
    for (int i = 1; i <= 97; ++i)
        for (const auto& o : tick())
            if (o.bytes.size() == 3 && o.bytes[0] == 0x90) stepOfTick[i] = o.bytes[1] - 60;
    EXPECT_EQ(stepOfTick[1], 0);
    EXPECT_EQ(stepOfTick[7], 1);
    EXPECT_EQ(stepOfTick[13], 2);
    EXPECT_EQ(stepOfTick[91], 15);
    EXPECT_EQ(stepOfTick[97], 0);
    // Sixteen steps plus the wrapped step 0 on tick 97 make 17; a step taken on any other tick
    // would raise the count even though the five checks above still held.
    int steps = 0;
    for (int i = 1; i <= 97; ++i) steps += stepOfTick[i] >= 0;
    EXPECT_EQ(steps, 17);
}

TEST_F(NoteSequencerTest, StepEventsEndNotesBeforeStartingAndComeBeforeTheClock) {
    // The notes are given out of order to show that sorting decides the output. With 6 ticks a
    // step, 60 ends on tick 7 after one step, while 64, two steps long, shares its end on tick 13
    // with 67.
    play(json::Json::array({note(64, 0, 2), note(60, 0, 1), note(67, 1, 1)}));
    // Two notes on one step sound in ascending pitch.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60), on(64), kClock}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
    EXPECT_EQ(tick(), (std::vector<StampedOut>{off(60), on(67), kClock}));
    for (int i = 0; i < 5; ++i) tick();
    // Both end on step 2: the later-started note's note-off first.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{off(67), off(64), kClock}));
}

TEST_F(NoteSequencerTest, NoteLongerThanTheLoopEndsInTheNextPass) {
    // Step 15 sounds on tick 15 * 6 + 1 = 91, and 3 * 6 = 18 ticks later is 109. The 114 ticks
    // watched stop short of the next playing on tick 187, so exactly one note-off is expected.
    play(json::Json::array({note(72, 15, 3)}));
    std::vector<int> offTicks = ticksWith(96 + 18, off(72));
    // Step 15 plays on tick 91; three steps later is step 2 of the next pass, tick 109.
    EXPECT_EQ(offTicks, std::vector<int>{109});
}

TEST_F(NoteSequencerTest, QuarterNoteStepsInALoopOfOne) {
    // Division 0 gives 24 ticks a step, and with a single step the loop restarts on ticks 1, 25
    // and 49. The note lasts the whole loop, so it ends on the same tick on which it sounds again.
    play(json::Json::array({note(50, 0, 1)}), {{"division", 0}, {"length", 1}});
    EXPECT_EQ(ticksWith(49, on(50)), (std::vector<int>{1, 25, 49}));
    play(json::Json::array({note(50, 0, 1)}), {{"division", 0}, {"length", 1}});
    tick();
    // Together with the tick before it this makes 24 clocks, so the next one is tick 25. The
    // note-off must precede the note-on there, or the receiver would end the note that had just
    // begun.
    for (int i = 2; i < 25; ++i) tick();
    EXPECT_EQ(tick(), (std::vector<StampedOut>{off(50), on(50), kClock}));
}

TEST_F(NoteSequencerTest, StepLengthFollowsTheDivision) {
    EXPECT_EQ(NoteSequencerProcessor::ticksPerStep(0), 24);
    EXPECT_EQ(NoteSequencerProcessor::ticksPerStep(1), 12);
    EXPECT_EQ(NoteSequencerProcessor::ticksPerStep(2), 6);
    EXPECT_EQ(NoteSequencerProcessor::ticksPerStep(3), 3);
    // An unknown division falls back to 6 ticks here, whereas normalizing first limits a negative
    // division to 0, which is 24 ticks. The result therefore depends on whether the value was
    // normalized before.
    EXPECT_EQ(NoteSequencerProcessor::ticksPerStep(-4), 6);
    play(json::Json::array({note(40, 0), note(41, 1)}), {{"division", 3}});
    EXPECT_EQ(ticksWith(7, on(41)), std::vector<int>{4});
}

// --- transport ----------------------------------------------------------------

TEST_F(NoteSequencerTest, StartWithResetOnStartEndsSoundingNotesBeforeTheStart) {
    // Both notes are still sounding after 7 ticks: step 0 played on tick 1 and step 1 on tick 7,
    // each 8 steps long. The note-offs take the stamp of the start, 42, and leave the batch flag
    // to the start itself.
    play(json::Json::array({note(60, 0, 8), note(62, 1, 8)}));
    for (int i = 0; i < 7; ++i) tick();
    displayed();
    EXPECT_EQ(send(realTime(0xFA, true, 42)),
              (std::vector<StampedOut>{off(60, 0, 42), off(62, 0, 42), {{0xFA}, true, 42}}));
    EXPECT_EQ(displayed(),
              (std::vector<DisplayEvent>{update("isRunning", 1.0), update("noteSequencer.currentStep", 0)}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60), kClock}));  // rewound to step 0
}

TEST_F(NoteSequencerTest, StartWithoutResetKeepsThePosition) {
    json::Json notes = json::Json::array();
    for (int s = 0; s < 16; ++s) notes.push_back(note(60 + s, s));
    play(notes, {{"resetOnStart", false}});
    // Tick 4 * 6 + 1 = 25 is the first of step 4, so the stop comes with five ticks of that step
    // left. They are not made up for: the first clock after the start plays step 5.
    for (int i = 0; i < 25; ++i) tick();  // steps 0..4 played
    send(realTime(0xFC));
    displayed();
    send(realTime(0xFA));
    // The display still shows step 4, the last one played, although the next clock moves on to
    // step 5.
    EXPECT_EQ(displayed(),
              (std::vector<DisplayEvent>{update("isRunning", 1.0), update("noteSequencer.currentStep", 4)}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(65), kClock}));  // step 5 at once
}

TEST_F(NoteSequencerTest, StopEndsNotesAndContinueResumesAtTheNextStep) {
    play(json::Json::array({note(60, 0, 4), note(61, 1)}));
    tick();
    EXPECT_EQ(send(realTime(0xFC)), (std::vector<StampedOut>{off(60), {{0xFC}, true, 5}}));
    EXPECT_EQ(seq->currentPosition(), -1.0);
    EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
    displayed();
    send(realTime(0xFB));
    // After a continue the display already names the step that the next clock will play, 1, unlike
    // a start without reset, which shows the last step played.
    EXPECT_EQ(displayed(),
              (std::vector<DisplayEvent>{update("isRunning", 1.0), update("noteSequencer.currentStep", 1)}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(61), kClock}));
}

TEST_F(NoteSequencerTest, DisarmedClockPassesWithoutCounting) {
    importJSON(noteSeqConfig(json::Json::array({note(60, 0), note(61, 1)}), false));
    send(realTime(0xFA));  // the transport runs while disarmed
    // Had these ten clocks been counted, step 1 would have been reached on the seventh. Step 0 on
    // the first clock after arming shows that the position did not move.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
    seq->setArmed(true);
    EXPECT_TRUE(take().empty());  // arming sends nothing
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60), kClock}));
}

TEST_F(NoteSequencerTest, SwallowedClockStillEndsItsBatch) {
    // With the clock swallowed, something else must close its batch: the last note of the step if
    // there is one, otherwise an empty batch end. Both notes last 4 steps, so step 1 on tick 7 has
    // neither a note-on nor a note-off to carry the flag.
    play(json::Json::array({note(60, 0, 4), note(62, 0, 4)}), {{"forwardClock", false}});
    // A step with notes: the last note carries the clock's flag.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60), {{0x90, 62, 100}, true, 5}}));
    EXPECT_EQ(tick(), std::vector<StampedOut>{kBatchEnd});  // no step
    // A clock that is not the last of its batch leaves nothing behind when swallowed, since the
    // message that closes the batch is still to come.
    EXPECT_EQ(tick(false), std::vector<StampedOut>{});
    for (int i = 0; i < 3; ++i) tick();
    // A step with nothing to play ends the batch as well.
    EXPECT_EQ(tick(), std::vector<StampedOut>{kBatchEnd});
    EXPECT_EQ(send(realTime(0xFC)), (std::vector<StampedOut>{off(60), off(62, 0, 5, true), kBatchEnd}));
}

TEST_F(NoteSequencerTest, OtherInputPassesOrIsSwallowedAsConfigured) {
    play(json::Json::array(), {{"forwardInput", false}});
    // A swallowed message that closed its batch is replaced by an empty batch end; the same
    // message without the flag disappears entirely.
    EXPECT_EQ(send(MIDIEvent::shortMessage(0x90, 1, 2, 3, 5, true)), std::vector<StampedOut>{kBatchEnd});
    EXPECT_EQ(send(MIDIEvent::shortMessage(0x90, 1, 2, 3, 5, false)), std::vector<StampedOut>{});
    play(json::Json::array());
    EXPECT_EQ(send(MIDIEvent::shortMessage(0xB0, 1, 2, 3, 5, false)),
              (std::vector<StampedOut>{{{0xB0, 1, 2}, false, 5}}));
}

TEST_F(NoteSequencerTest, APassedNoteEndsWhenForwardingIsSwitchedOffOrTheNodeWasDisabled) {
    play(json::Json::array());
    send(MIDIEvent::shortMessage(0x90, 61, 9, 3, 5, true));
    auto noForwarding = noteSeqConfig(json::Json::array());
    noForwarding["forwardInput"] = false;
    importJSON(noForwarding);
    // The note-on passed while forwarding was on, so its note-off passes too and the note cannot
    // hang. That uses up the memory of it: a second note-off matches nothing and is swallowed like
    // other input.
    EXPECT_EQ(send(MIDIEvent::shortMessage(0x80, 61, 0, 3, 5, true)),
              (std::vector<StampedOut>{{{0x80, 61, 0}, true, 5}}));
    EXPECT_EQ(send(MIDIEvent::shortMessage(0x80, 61, 0, 3, 5, true)), std::vector<StampedOut>{kBatchEnd});

    // Forwarding is still off here. The disabled tool lets the note-on through and remembers it,
    // which is why the note-off passes after enabling.
    seq->setEnabled(false);
    send(MIDIEvent::shortMessage(0x90, 62, 9, 3, 5, true));
    seq->setEnabled(true);
    EXPECT_EQ(send(MIDIEvent::shortMessage(0x80, 62, 0, 3, 5, true)),
              (std::vector<StampedOut>{{{0x80, 62, 0}, true, 5}}));
}

TEST_F(NoteSequencerTest, DisablingEndsSoundingNotesAtOnce) {
    play(json::Json::array({note(60, 0, 16)}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60), kClock}));
    seq->setEnabled(false);
    // No incoming message triggers this note-off, so it has stamp 0, and it closes a batch of its
    // own.
    EXPECT_EQ(take(), (std::vector<StampedOut>{off(60, 0, 0, true)}));
}

TEST_F(NoteSequencerTest, StepsAreDisplayedAndThePositionReadsTheFraction) {
    // An empty pattern still advances steps and reports them, so position and display do not
    // depend on notes.
    play(json::Json::array());
    displayed();
    EXPECT_EQ(seq->currentPosition(), 0.0);
    tick();
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{update("noteSequencer.currentStep", 0)});
    EXPECT_NEAR(seq->currentPosition(), 1.0 / 6.0, 1e-9);
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_NEAR(seq->currentPosition(), 5.0 / 6.0, 1e-9);
    tick();  // the step is complete: the next clock plays step 1
    // The sixth clock completes the step and the position moves to exactly 1.0 rather than 0 plus
    // 6/6. The fraction thus stays at or below 5/6 at this division.
    EXPECT_EQ(seq->currentPosition(), 1.0);
}

// --- live values, ports, preview ------------------------------------------------

TEST_F(NoteSequencerTest, LiveChannelSelectsTheOutputChannel) {
    // Port values count channels from 1 and the stored channel from 0, so 1 gives 0 and 16 gives
    // 15. Values beyond the range are limited, 2.5 gives 2, and a value that is not finite falls
    // back to the stored channel 3; infinity is not limited to 15.
    struct Case {
        double value;
        int channel;
    } cases[] = {{2.5, 2},
                 {1, 0},
                 {0, 0},
                 {-7, 0},
                 {16, 15},
                 {40, 15},
                 {std::nan(""), 3},
                 {std::numeric_limits<double>::infinity(), 3}};
    for (const auto& c : cases) {
        play(json::Json::array({note(60, 0, 1)}), {{"channel", 3}});
        seq->setValue(c.value, "channel");
        EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60, 100, c.channel), kClock})) << c.value;
        EXPECT_EQ(seq->effectiveConfig().channel, c.channel) << c.value;
        EXPECT_NE(exportText().find("\"channel\":3"), std::string::npos);  // stored value untouched
    }
    seq->setValue(std::nullopt, "channel");
    EXPECT_EQ(seq->effectiveConfig().channel, 3);
}

TEST_F(NoteSequencerTest, PortsAreListedInOrder) {
    // The sizes are asserted, not just expected, because indexing past the end of a span is
    // undefined behaviour.
    ASSERT_EQ(seq->valuePorts().size(), 1u);
    EXPECT_EQ(seq->valuePorts()[0], (ValuePort{"channel", "Channel", {1.0, 16.0}}));
    ASSERT_EQ(seq->triggerPorts().size(), 2u);
    EXPECT_EQ(seq->triggerPorts()[0], (TriggerPort{"reset", "Reset", MIDILearnTriggerMode::momentary}));
    EXPECT_EQ(seq->triggerPorts()[1], (TriggerPort{"run", "Run", MIDILearnTriggerMode::toggle}));
}

TEST_F(NoteSequencerTest, PreviewSoundsOneNoteAsABatchOfItsOwn) {
    importJSON(noteSeqConfig());
    seq->setValue(5, "channel");
    // Pitch 200 is limited to 127 and velocity 0 raised to 1, as a MIDI note-on with velocity 0
    // means note-off. Live value 5 is channel 4, hence the status bytes 0x94 and 0x84. No start or
    // clock is needed.
    seq->previewNote(noteData(200, 0, 1, 0));
    EXPECT_EQ(take(), (std::vector<StampedOut>{{{0x94, 127, 1}, false, 0}, {{0x84, 127, 0}, true, 0}}));
    NoteSequencerProcessor unchained;
    unchained.previewNote(noteData(60, 0));  // nothing to send to, nothing fails
}

// --- stopping from outside the clock ---------------------------------------------

TEST_F(NoteSequencerTest, DisarmingEndsSoundingNotesAsOneBatch) {
    play(json::Json::array({note(60, 0, 4), note(64, 0, 4), note(62, 1)}));
    tick();
    seq->trigger("run");
    EXPECT_EQ(take(), (std::vector<StampedOut>{off(60, 0, 0), off(64, 0, 0, true)}));
    EXPECT_FALSE(seq->configuration().isArmed);
    EXPECT_EQ(seq->currentPosition(), -1.0);
    seq->trigger("run");  // arming runs at once, without a start
    EXPECT_TRUE(take().empty());
    // Arming again keeps the position: step 0 was played before the disarm, so the next clock
    // plays step 1.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(62), kClock}));
}

TEST_F(NoteSequencerTest, ResetTriggerEndsNotesRewindsAndKeepsRunning) {
    play(json::Json::array({note(60, 0, 8), note(61, 1, 8)}));
    // The seventh tick plays step 1, so two notes started on different steps are sounding. A
    // release of everything sends them in the order they started, while notes that run out on the
    // same step end latest first.
    for (int i = 0; i < 7; ++i) tick();
    displayed();
    seq->trigger("reset");
    EXPECT_EQ(take(), (std::vector<StampedOut>{off(60, 0, 0), off(61, 0, 0, true)}));
    EXPECT_EQ(displayed(),
              (std::vector<DisplayEvent>{update("isRunning", 1.0), update("noteSequencer.currentStep", 0)}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60), kClock}));
}

TEST_F(NoteSequencerTest, ClearAndDisarmingImportEndNotesAsOneBatch) {
    play(json::Json::array({note(60, 0, 8), note(62, 0, 8)}));
    tick();
    seq->clearSequence();
    EXPECT_EQ(take(), (std::vector<StampedOut>{off(60, 0, 0), off(62, 0, 0, true)}));
    EXPECT_TRUE(seq->configuration().sequence.notes.empty());
    // Clearing ends the notes but leaves the transport alone, in contrast to the disarming import
    // below, after which the position reads -1.
    EXPECT_NE(seq->currentPosition(), -1.0);  // still running

    play(json::Json::array({note(60, 0, 8)}));
    tick();
    importJSON(noteSeqConfig(json::Json::array({note(60, 0, 8)}), false));
    EXPECT_EQ(take(), (std::vector<StampedOut>{off(60, 0, 0, true)}));
    EXPECT_EQ(seq->currentPosition(), -1.0);
}

TEST_F(NoteSequencerTest, ResetForgetsNotesSilentlyAndKeepsTheStep) {
    play(json::Json::array({note(60, 0, 8), note(61, 1, 8), note(62, 2)}));
    // Steps 0 and 1 have been played, with both notes held for 8 steps. A reset with note-offs
    // would show up in take(); the continue is needed because the reset also stopped the
    // transport.
    for (int i = 0; i < 7; ++i) tick();
    seq->reset();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(seq->currentPosition(), -1.0);
    send(realTime(0xFB));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(62), kClock}));  // step 2, nothing left to end
}

TEST_F(NoteSequencerTest, EditingWhileRunningLetsSoundingNotesEndOnTheirCount) {
    play(json::Json::array({note(60, 0, 2)}));
    tick();
    // Replaces the pattern while 60 is sounding. Its remaining count is kept apart from the
    // pattern, so it still ends on step 2, tick 13, although the new pattern no longer contains
    // it.
    seq->setSequence({{noteData(70, 1)}, 4});
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(70), kClock}));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(tick(), (std::vector<StampedOut>{off(70), off(60), kClock}));
}

// --- configuration ----------------------------------------------------------------

TEST_F(NoteSequencerTest, NormalizingLimitsNumbersDropsNotesOutsideTheLoopAndSorts) {
    NoteSequencerProcessorConfig c;
    c.channel = 200;
    c.division = -3;
    c.length = 40;
    // Length 40 becomes 16 first, so steps 16 and -1 lie outside the loop and three notes remain.
    // Durations are limited to 1..16, velocities and pitches at most to 127, with velocity at
    // least 1. On step 3, pitch 90 sorts before 200, now 127.
    c.sequence = {
        {noteData(90, 3, 0, 0), noteData(200, 3, 99, 255), noteData(10, 16), noteData(11, -1), noteData(50, 0, -5, 7)},
        4};
    const auto n = NoteSequencerProcessorConfig::normalized(c);
    EXPECT_EQ(n.channel, 15);
    EXPECT_EQ(n.division, 0);
    EXPECT_EQ(n.length, 16);
    EXPECT_EQ(n.sequence.lengthBars, 1);
    ASSERT_EQ(n.sequence.notes.size(), 3u);
    EXPECT_EQ(n.sequence.notes[0].pitch, 50);
    EXPECT_EQ(n.sequence.notes[0].durationSteps, 1);
    EXPECT_EQ(n.sequence.notes[1].pitch, 90);
    EXPECT_EQ(n.sequence.notes[1].velocity, 1);
    EXPECT_EQ(n.sequence.notes[2].pitch, 127);
    EXPECT_EQ(n.sequence.notes[2].velocity, 127);
    EXPECT_EQ(n.sequence.notes[2].durationSteps, 16);
    EXPECT_EQ(n.sequence.notes[2].id, c.sequence.notes[1].id);
    EXPECT_EQ(NoteSequencerProcessorConfig::normalized(n), n);

    c.length = 0;
    c.division = 9;
    EXPECT_EQ(NoteSequencerProcessorConfig::normalized(c).length, 1);
    EXPECT_EQ(NoteSequencerProcessorConfig::normalized(c).division, 3);
}

TEST_F(NoteSequencerTest, ShorteningTheLoopDeletesNotesBeyondItForGood) {
    importJSON(noteSeqConfig());
    seq->setSequence({{noteData(60, 15), noteData(61, 16)}, 4});
    EXPECT_EQ(seq->configuration().sequence.notes.size(), 1u);
    // The exported notes are imported again with length 32, which is limited to 16, so the note on
    // step 15 survives.
    json::Json j = noteSeqConfig(json::Json::parse(exportText())["sequence"]["notes"]);
    j["length"] = 32;
    importJSON(j);
    EXPECT_EQ(seq->configuration().length, 16);
    EXPECT_EQ(seq->configuration().sequence.notes.size(), 1u);
    j["length"] = 8;
    importJSON(j);
    j["length"] = 16;
    // The sequence must come from the export, since j still holds the note on step 15. Length 8
    // has removed it from the stored record, and going back to 16 does not restore it.
    j["sequence"] = json::Json::parse(exportText())["sequence"];
    importJSON(j);
    EXPECT_TRUE(seq->configuration().sequence.notes.empty());
}

TEST_F(NoteSequencerTest, ExportWritesTheNormalizedRecordInKeyOrder) {
    NoteSequencerProcessor fresh;
    const auto data = fresh.exportConfig();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()),
              R"({"sequence":{"notes":[],"lengthBars":1},"channel":0,"division":2,"length":16,"isArmed":false,)"
              R"("resetOnStart":true,"forwardClock":true,"forwardInput":true})");
    // Only the exported text is normalized: it says lengthBars 1 while the stored default keeps
    // its 4.
    EXPECT_EQ(fresh.configuration().sequence.lengthBars, 4);  // the default is stored as it stands
    EXPECT_EQ(fresh.exportConfig(LiveDisplayValues{{"x", 1.0}}), data);
}

TEST_F(NoteSequencerTest, ImportThatDoesNotDecodeChangesNothing) {
    play(json::Json::array({note(60, 0)}), {{"channel", 4}});
    const std::string before = exportText();
    json::Json missing = noteSeqConfig();
    missing.erase("forwardInput");
    json::Json noBars = noteSeqConfig();
    noBars["sequence"].erase("lengthBars");
    // Pitch 300 and channel 256 do not fit in 8 bits and make the whole import fail. This differs
    // from values such as channel 200, which fit and are limited by normalizing.
    json::Json badPitch = noteSeqConfig(json::Json::array({note(300, 0)}));
    json::Json badChannel = noteSeqConfig();
    badChannel["channel"] = 256;
    json::Json wrongType = noteSeqConfig();
    wrongType["length"] = "16";
    for (const auto& j : {missing, noBars, badPitch, badChannel, wrongType}) {
        importJSON(j);
        EXPECT_EQ(exportText(), before) << json::dump(j);
    }
    importText("{not json");
    importText("[]");
    EXPECT_EQ(exportText(), before);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60, 100, 4), kClock}));  // still armed and running
}

TEST_F(NoteSequencerTest, ImportReadsOldTickBasedNotes) {
    // At 6 ticks a step, tick 14 is 2.33 steps in and 9 ticks are 1.5 steps; step 2 and a length
    // of 2 are expected. The note has neither id nor velocity and is still accepted.
    importText(R"({"sequence":{"notes":[{"pitch":64,"startTick":14,"durationTicks":9}],"lengthBars":2},)"
               R"("channel":0,"division":2,"length":16,"isArmed":true,"resetOnStart":true,)"
               R"("forwardClock":true,"forwardInput":true})");
    const auto notes = seq->configuration().sequence.notes;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].startStep, 2);
    EXPECT_EQ(notes[0].durationSteps, 2);
    EXPECT_EQ(exportText().find("startTick"), std::string::npos);
}

// A record written directly (as the studio templates do) still plays
// normalized: in range, sorted, without notes beyond the loop.
TEST_F(NoteSequencerTest, DirectlyWrittenRecordPlaysNormalized) {
    // Channel 0x1F is 31 and is limited to 15, length 99 to 16, which drops the note on step 40.
    // Pitch 200 at velocity 0 sounds as 127 at velocity 1, after 60.
    seq->modifyConfiguration([](NoteSequencerProcessorConfig& c) {
        c.isArmed = true;
        c.channel = 0x1F;
        c.length = 99;
        c.sequence.notes = {noteData(200, 0, 1, 0), noteData(60, 0), noteData(61, 40)};
    });
    // The armed flag was written without setArmed(), so this start is what sets the sequencer
    // running.
    send(realTime(0xFA));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{on(60, 100, 15), on(127, 1, 15), kClock}));
}

// --- threads and engine -------------------------------------------------------------

// Runs under ThreadSanitizer too: the editor reads the play position and
// stores patterns while the engine steps clocks.
TEST_F(NoteSequencerTest, PositionStaysConsistentWhileClocksRun) {
    play(json::Json::array({note(60, 0, 3), note(62, 5, 16), note(64, 15, 2)}));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread editor([&] {
        int i = 0;
        // Keeps reading until at least ten reads are done, even if the clocks finish before this
        // thread gets going.
        while (!done.load() || reads.load() < 10) {
            const double p = seq->currentPosition();
            // Step and tick count must be read together: a mix of old and new values could give a
            // fraction above 5/6 or a position of 16 or more.
            EXPECT_TRUE(p == -1.0 || (p >= 0.0 && p < 16.0)) << p;
            if (p >= 0.0) {
                EXPECT_LE(p - std::floor(p), 5.0 / 6.0 + 1e-9) << p;
            }
            if (++i % 64 == 0) seq->setSequence({{noteData(60, i % 16, 3)}, 1});
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 3000; ++i) {
        tick();
        if (i % 500 == 0) seq->resetSequencer();
        if (i % 777 == 0) {
            send(realTime(0xFC));
            send(realTime(0xFB));
        }
    }
    // The flag must be set before the join, or the editor loop would not end; the join must come
    // before the return, because the thread uses locals of this test by reference.
    done.store(true);
    editor.join();
    take();
}

TEST(NoteSequencerCommands, EngineCommandsReachTheToolOnItsThread) {
    testing::EngineToolHarness<NoteSequencerProcessor> h;
    ASSERT_TRUE(h.start(ToolType::noteSequencer));
    const auto& engine = h.engine;
    const auto& seq = h.tool;
    const UUID node = h.node;
    auto run = [&](const EngineCommand& command) { h.run(command); };
    // Step 20 lies outside the default loop of 16 steps, so one of the two notes is stored. The
    // command goes through the same normalizing as a direct call.
    run(EngineCommand::SetNoteSequencerSequence{node, {{noteData(60, 3), noteData(61, 20)}, 2}});
    EXPECT_EQ(seq->configuration().sequence.notes.size(), 1u);
    EXPECT_EQ(seq->configuration().sequence.lengthBars, 1);
    // A preview replaces the stored pattern just as a set does, so an empty preview leaves no
    // notes.
    run(EngineCommand::PreviewNoteSequencerSequence{node, {{}, 1}});
    EXPECT_TRUE(seq->configuration().sequence.notes.empty());
    // Discards the display events so far, so that the count below covers the reset alone.
    engine->displayBuffer()->drain();
    run(EngineCommand::ResetNoteSequencer{node});
    EXPECT_TRUE(seq->outputChain());  // given its chain first
    int steps = 0;
    for (const auto& e : engine->displayBuffer()->drain())
        if (const auto* u = e.as<DisplayEvent::ToolDisplayUpdate>(); u && u->key == "noteSequencer.currentStep")
            ++steps;
    EXPECT_EQ(steps, 1);
    run(EngineCommand::ClearNoteSequencerSequence{node});
    run(EngineCommand::PreviewNoteSequencerNote{node, noteData(60, 0)});
    EXPECT_TRUE(engine->stop().ok());
}

}  // namespace
}  // namespace qv
