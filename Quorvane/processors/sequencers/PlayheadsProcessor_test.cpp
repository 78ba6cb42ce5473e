/*
 * Drives a PlayheadsProcessor through imports, ports, triggers, commands and clocks, and compares
 * the bytes, batch flags, time stamps and playhead positions that come out. Positions are counted
 * in pattern ticks, 6 to a step and 96 to a bar; a start leaves a forward playhead at tick -1, so
 * at normal speed the nth clock lands on tick n - 1. On the incoming clock a test sends pulses by
 * hand; on the internal clock it moves a virtual clock and then drains the timers and the engine
 * queue. Output gathers in the harness until it is taken, so leftovers must be taken before the
 * next comparison. The last two tests leave the fixture for a harness that runs engine commands
 * and for a real second thread.
 */
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/testing/EngineToolHarness.h"
#include "Quorvane/processors/testing/ToolHarness.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

using testing::Out;
using Bytes = std::vector<std::uint8_t>;

// An event without bytes whose flag closes the batch. It stands where nothing else that was sent
// would have closed it.
const Out kPlayheadsBatchEnd{{}, true};

// The one-byte MIDI timing clock, closing its batch as it arrives. Since the tool forwards it
// after the notes of its tick, note-offs before it can leave the batch open.
MIDIEvent clockPulse(std::uint64_t t = 5) {
    return MIDIEvent::shortMessage(0xF8, 0, 0, 1, t, true);
}

// One pattern note, placed and measured in steps: startStep 1 with one step of duration covers
// ticks 6 to 11, and its note-off is due on tick 12.
std::string noteJson(int pitch, int startStep, int durationSteps = 1, int velocity = 100) {
    return "{\"pitch\":" + std::to_string(pitch) + ",\"velocity\":" + std::to_string(velocity) +
           ",\"startStep\":" + std::to_string(startStep) + ",\"durationSteps\":" + std::to_string(durationSteps) + "}";
}

// A configuration: the playhead entries, the notes and the bars of the
// pattern, and further keys.
std::string configJson(const std::vector<std::string>& heads, const std::vector<std::string>& notes, int bars = 1,
                       const std::string& extra = "\"useInternalClock\":false", int count = -1) {
    // A negative count means that every entry given plays. A smaller explicit count leaves the
    // later entries stored but unused.
    const auto playheadCount = count < 0 ? heads.size() : static_cast<std::size_t>(count);
    std::string s = "{\"playheadCount\":" + std::to_string(playheadCount) + ",\"playheadConfigs\":[";
    for (std::size_t i = 0; i < heads.size(); ++i) s += (i ? "," : "") + heads[i];
    s += "],\"sequence\":{\"notes\":[";
    for (std::size_t i = 0; i < notes.size(); ++i) s += (i ? "," : "") + notes[i];
    s += "],\"lengthBars\":" + std::to_string(bars) + "}";
    // The comma belongs to the extra keys, so an empty extra must add nothing or the JSON would
    // end in a stray comma.
    if (!extra.empty()) s += "," + extra;
    return s + "}";
}

// Holds one tool on virtual time. Nothing moves by itself: a test either sends clocks or advances
// the virtual clock and drains.
class PlayheadsTest : public ::testing::Test {
protected:
    PlayheadsProcessor& tool() { return *h.processor; }
    // The import result is dropped here. JSON that does not decode leaves the previous
    // configuration in place, so a mistyped configuration shows up only in the checks that follow.
    void configure(const std::string& json) { tool().importConfig(ConfigData(json.begin(), json.end())); }
    // One playhead on the incoming clock, started.
    void play(const std::string& head, const std::vector<std::string>& notes, int bars = 1) {
        // The import may reach a tool still playing from an earlier call. Starting puts the
        // playhead back before its start step, and the take discards whatever the change of
        // configuration sent, which lets tests call this in a loop.
        configure(configJson({head}, notes, bars));
        tool().startTransport();
        h.take();
    }
    // Sends one incoming clock; returns what the tool sent for it, the
    // forwarded clock left out.
    std::vector<Out> pulse(std::uint64_t t = 5) {
        h.send(clockPulse(t));
        auto out = h.take();
        // Only a clock in last place is removed. One forwarded before the notes would stay in the
        // result and fail the comparison, so the order is checked too.
        if (!out.empty() && out.back() == Out{{0xF8}, true}) out.pop_back();
        return out;
    }
    // The pattern tick playhead i stands on.
    std::int64_t tick(std::size_t i = 0) { return std::llround(*tool().playheadPositions()[i] * 6); }
    // Positions after each of `count` clocks.
    std::vector<std::int64_t> walk(int count, std::size_t i = 0) {
        // Notes sent on the way are thrown away by pulse, so this suits checks of movement alone.
        std::vector<std::int64_t> r;
        for (int k = 0; k < count; ++k) {
            pulse();
            r.push_back(tick(i));
        }
        return r;
    }
    // A failed export gives a text that no JSON comparison can match, rather than an access to a
    // missing result.
    std::string exported() const {
        const auto data = h.processor->exportConfig();
        return data ? std::string(data->begin(), data->end()) : "<none>";
    }
    std::vector<Out> drain() {
        // The order matters: flushing lets the due timer callbacks queue their ticks, pumping runs
        // those ticks on the engine side, and only then is there output to take.
        vt.timers.flush();
        h.pump();
        return h.take();
    }

    // Declared before the harness because the tool keeps a reference to these timers. Members are
    // destroyed in reverse order, so the tool can still cancel its timer in its destructor.
    testing::VirtualTimers vt;
    testing::ToolHarness<PlayheadsProcessor> h{&vt.timers};
};

// Counts up or down as the ends require and includes both: range(48, 0) has 49 entries and
// range(1, 1) has one.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {  // inclusive, either way
    std::vector<std::int64_t> r;
    for (std::int64_t v = from;; v += from <= to ? 1 : -1) {
        r.push_back(v);
        if (v == to) break;
    }
    return r;
}
// Joins two walks end to end, so an expected path reads as its legs in order.
std::vector<std::int64_t> operator+(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A one-step note covers ticks 0 to 5. The first clock moves from -1 to 0 and starts it, the
// seventh reaches 6 and ends it, and after 96 clocks the next one wraps to 0.
TEST_F(PlayheadsTest, ForwardPlaysTheNoteOnItsStepAndAgainAfterTheBar) {
    play("{}", {noteJson(60, 0, 1)});
    EXPECT_EQ(tool().playheadPositions()[0], -1.0 / 6);  // before the first tick
    EXPECT_EQ(pulse(9), (std::vector<Out>{{{0x90, 60, 100}, true}}));
    for (int k = 2; k <= 6; ++k) EXPECT_TRUE(pulse().empty()) << k;
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x80, 60, 0}, false}}));  // 7th tick, position 6
    for (int k = 8; k <= 96; ++k) EXPECT_TRUE(pulse().empty()) << k;
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}}));  // 97th tick wraps to 0
}

// Walks an empty pattern of one bar, ticks 0 to 95, so only the movement rules show.
TEST_F(PlayheadsTest, DirectionsSpeedsAndStartStepsMoveThroughThePattern) {
    struct Case {
        const char* head;
        int clocks;
        std::vector<std::int64_t> ticks;  // position after each clock
    };
    // Fractional speeds carry their remainder over. At 3/2 the first clock gathers 3, moves one
    // tick and keeps 1; the second has 4 and moves two, giving 0, 2, 3, 5. At 1/3 the playhead
    // leaves -1 only on the third clock. The first row adds up to 96 + 95 + 2 = 193 clocks, since
    // neither end is played twice.
    const Case cases[] = {
        // Forward-reverse turns at both ends without playing an end twice.
        {"{\"direction\":2}", 193, range(0, 95) + range(94, 0) + range(1, 2)},
        {"{\"direction\":3}", 3, {0, 1, 2}},  // starts backward at step 0: turns after tick 0
        {"{\"direction\":0,\"startStepOffset\":8}", 50, range(48, 95) + range(48, 49)},
        {"{\"direction\":1,\"startStepOffset\":8}", 51, range(48, 0) + range(48, 47)},
        {"{\"direction\":1}", 3, {0, 0, 0}},  // reverse from step 0 stands on tick 0
        {"{\"speedIndex\":11}", 2, {7, 15}},
        {"{\"speedIndex\":9}", 2, {1, 3}},
        {"{\"speedIndex\":7}", 4, {0, 2, 3, 5}},          // 3/2
        {"{\"speedIndex\":4}", 6, {-1, -1, 0, 0, 0, 1}},  // 1/3: slower than row 3
        {"{\"speedIndex\":3}", 6, {-1, 0, 1, 1, 2, 3}},   // 2/3
        {"{\"speedIndex\":-5}", 17,
         std::vector<std::int64_t>(7, -1) + std::vector<std::int64_t>(8, 0) + range(1, 1) +
             range(1, 1)},                        // below the table: row 0, 1/8
        {"{\"speedIndex\":99}", 1, {7}},          // above: row 11
        {"{\"direction\":9}", 97, range(0, 96)},  // unknown: never wraps
    };
    for (const auto& c : cases) {
        // Each case starts again from before its own start step, so no position or remainder
        // carries over from the previous one.
        play(c.head, {});
        EXPECT_EQ(walk(c.clocks), c.ticks) << c.head;
    }
}

// A fast playhead plays every tick it crosses, not just the one it lands on. From -1 the first
// clock at x8 crosses 0 to 7, which holds the whole of a note on ticks 0 to 5 and the start of one
// on tick 6.
TEST_F(PlayheadsTest, TimesEightPassesANoteWithinOneClock) {
    play("{\"speedIndex\":11}", {noteJson(60, 0, 1)});
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}, {{0x80, 60, 0}, false}}));  // positions 0..7
    play("{\"speedIndex\":11}", {noteJson(60, 0, 1), noteJson(62, 1, 1)});
    // Sent directly instead of through pulse, which would take the events before their time stamps
    // could be read. Everything caused by a clock carries that clock's time.
    h.send(clockPulse(42));
    ASSERT_EQ(h.events.size(), 4u);  // on 60, off 60, on 62, clock
    for (const auto& e : h.events) EXPECT_EQ(e.timeStamp, 42u);
    EXPECT_EQ(
        (std::vector<Out>(h.take())),
        (std::vector<Out>{{{0x90, 60, 100}, true}, {{0x80, 60, 0}, false}, {{0x90, 62, 100}, true}, {{0xF8}, true}}));
}

// Checks what the first clock sends for each setting, then that every note-on gets a note-off.
TEST_F(PlayheadsTest, OffsetsInversionAndChannelShapeTheNotes) {
    struct Case {
        const char* head;
        std::vector<std::string> notes;
        std::vector<Out> first;
    };
    // The inverted chord mirrors around 63, the middle of 60 and 67 rounded down: 60 becomes 66,
    // 64 becomes 62 and 67 becomes 59. One octave down and two semitones up gives 60 - 12 + 2 =
    // 50. Velocity 50 - 64 stops at 1, because a note-on with velocity 0 counts as a note-off, and
    // 100 + 63 stops at 127.
    const Case cases[] = {
        {"{\"invert\":true}",
         {noteJson(60, 0), noteJson(64, 0), noteJson(67, 0)},
         {{{0x90, 66, 100}, true}, {{0x90, 62, 100}, true}, {{0x90, 59, 100}, true}}},
        {"{\"octave\":-1,\"pitch\":2,\"midiChannel\":9}", {noteJson(60, 0)}, {{{0x99, 50, 100}, true}}},
        {"{\"velocity\":-64}", {noteJson(60, 0, 1, 50)}, {{{0x90, 60, 1}, true}}},
        {"{\"velocity\":63}", {noteJson(60, 0, 1, 100)}, {{{0x90, 60, 127}, true}}},
        // Pushed out of range: skipped, no record, so no note-off either.
        {"{\"octave\":3}", {noteJson(120, 0), noteJson(60, 0)}, {{{0x90, 96, 100}, true}}},
        {"{\"pitch\":-12}", {noteJson(5, 0)}, {}},
        // A stored channel above 15 keeps to its low four bits.
        {"{\"midiChannel\":17}", {noteJson(60, 0)}, {{{0x91, 60, 100}, true}}},
    };
    for (const auto& c : cases) {
        play(c.head, c.notes);
        EXPECT_EQ(pulse(), c.first) << c.head;
        std::vector<Out> offs;
        // Six more clocks bring the playhead to tick 6, just past these one-step notes.
        for (int k = 0; k < 6; ++k)
            for (auto& o : pulse()) offs.push_back(o);
        // The first output holds note-ons only, so equal counts mean one note-off for each note
        // sent and none for a pitch that was skipped.
        EXPECT_EQ(offs.size(), c.first.size()) << c.head;
        for (const auto& o : offs) EXPECT_EQ(o.bytes[0] & 0xF0, 0x80) << c.head;
    }
}

TEST_F(PlayheadsTest, OnlyThePlayheadsInUseMoveAndPlay) {
    // Four entries are stored but the count is 2, so the last two must stay at -1, where the start
    // put them.
    configure(configJson({"{}", "{\"midiChannel\":1}", "{\"midiChannel\":2}", "{\"midiChannel\":3}"}, {noteJson(60, 0)},
                         1, "\"useInternalClock\":false", 2));
    tool().startTransport();
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}, {{0x91, 60, 100}, true}}));
    EXPECT_EQ(tick(2), -1);
    EXPECT_EQ(tick(3), -1);
}

TEST_F(PlayheadsTest, IncomingMessagesPassOrAreReplacedByABatchEnd) {
    configure(configJson({"{}"}, {}, 1, "\"forwardClock\":false,\"forwardIn\":false"));
    // Blocking a message must not swallow the end of its batch, so an empty closing event goes out
    // in its place.
    h.send(clockPulse());
    EXPECT_EQ(h.take(), (std::vector<Out>{kPlayheadsBatchEnd}));
    h.send(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 5, false));
    EXPECT_EQ(h.take(), (std::vector<Out>{kPlayheadsBatchEnd}));  // whatever the clock's own flag
    // The blocked note does not close its own batch, yet the replacement does.
    h.send(testing::msg(0x90, 60, 100, false));
    EXPECT_EQ(h.take(), (std::vector<Out>{kPlayheadsBatchEnd}));
    configure(configJson({"{}"}, {}));
    h.send(testing::msg(0xB0, 1, 2, false));
    h.send(MIDIEvent::shortMessage(0xFA, 0, 0, 1, 0, true));  // start is not interpreted
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 1, 2}, false}, {{0xFA}, true}}));
    EXPECT_FALSE(tool().isPlaying());
}

TEST_F(PlayheadsTest, ClockTicksCountOnlyWhilePlayingOnTheIncomingClock) {
    configure(configJson({"{}"}, {noteJson(60, 0)}, 1, "\"useInternalClock\":true"));
    pulse();
    // Before the first start the playhead rests on tick 0. It is the start that moves it to -1, so
    // the first clock afterwards lands on 0 and plays the note there.
    EXPECT_EQ(tick(), 0);  // stopped: nothing moves
    tool().setUseInternalClock(false);
    pulse();
    EXPECT_EQ(tick(), 0);
    tool().startTransport();
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}}));
    tool().setEnabled(false);  // stops and ends the note, as one batch
    // No clock follows a stop to close the batch, so the last note-off carries the flag itself.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}}));
    EXPECT_FALSE(tool().isPlaying());
    tool().startTransport();
    EXPECT_FALSE(tool().isPlaying());  // a disabled tool does not start
}

// The commands limit what they store: 1 to 8 bars, 20 to 300 BPM, and 24 semitones either way.
TEST_F(PlayheadsTest, CommandsKeepTheirLimits) {
    configure(configJson({"{}"}, {noteJson(60, 0)}, 2));
    tool().setLengthBars(12);
    EXPECT_EQ(tool().configuration().sequence.lengthBars, 8);
    tool().setLengthBars(0);
    EXPECT_EQ(tool().configuration().sequence.lengthBars, 1);
    // Shortening the pattern to one bar does not remove notes.
    EXPECT_EQ(tool().configuration().sequence.notes.size(), 1u);
    for (auto [in, stored] : {std::pair{500.0, 300.0}, {5.0, 20.0}, {133.5, 133.5}}) {
        tool().setBPM(in);
        EXPECT_EQ(tool().configuration().bpm, stored);
    }
    tool().setGlobalTranspose(30);
    EXPECT_EQ(tool().configuration().globalTranspose, 24);
    tool().setGlobalTranspose(-99);
    EXPECT_EQ(tool().configuration().globalTranspose, -24);
    // A live transpose is not clamped.
    tool().setValue(30.4, "globalTranspose");
    // The effective setting is rounded to whole semitones, while reading the live value gives back
    // exactly what was set.
    EXPECT_EQ(tool().effectiveConfig().globalTranspose, 30);
    EXPECT_EQ(tool().liveValue("globalTranspose"), 30.4);
    tool().startTransport();
    // The live value replaces the stored -24 instead of adding to it: 60 + 30 = 90.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 90, 100}, true}}));
    EXPECT_EQ(tool().configuration().globalTranspose, -24);
}

// A live value is rounded first and then kept within its setting's range: 14.6 becomes 15 and then
// 11, and -7.5 becomes -8 and then -3. The stored configuration does not change.
TEST_F(PlayheadsTest, LiveValuesOverrideTheStoredSettingsUntilCleared) {
    configure(configJson({"{}", "{}"}, {}));
    tool().setValue(14.6, "ph.1.speedIndex");
    tool().setValue(2.5, "ph.0.direction");       // halves away from zero: 3
    tool().setValue(99, "ph.0.startStepOffset");  // within the pattern's 16 steps
    tool().setValue(-7.5, "ph.0.octave");
    tool().setValue(std::nan(""), "ph.0.pitch");  // not a number: the stored value
    tool().setValue(-1e300, "ph.0.velocity");
    tool().setValue(0.5, "ph.0.invert");
    auto e = tool().effectiveConfig();
    EXPECT_EQ(e.playheadConfigs[1].speedIndex, 11);
    EXPECT_EQ(e.playheadConfigs[0].direction, 3);
    EXPECT_EQ(e.playheadConfigs[0].startStepOffset, 15);
    EXPECT_EQ(e.playheadConfigs[0].octave, -3);
    EXPECT_EQ(e.playheadConfigs[0].pitch, 0);
    // A double this large has no defined conversion to an integer in C++, so it has to be limited
    // before it is converted.
    EXPECT_EQ(e.playheadConfigs[0].velocity, -64);
    // Switches count as on from 0.5 upwards.
    EXPECT_TRUE(e.playheadConfigs[0].invert);
    EXPECT_EQ(tool().configuration().playheadConfigs[1].speedIndex, 6);  // stored one untouched
    tool().startTransport();
    h.take();
    pulse();
    EXPECT_EQ(tick(1), 7);  // x8
    tool().setValue(std::nullopt, "ph.1.speedIndex");
    EXPECT_EQ(tool().liveValue("ph.1.speedIndex"), std::nullopt);
    // Clearing the live speed brings back the stored x1 from where the playhead stands: 7 moves on
    // to 8, with no restart.
    pulse();
    EXPECT_EQ(tick(1), 8);  // x1 again
}

// The note lasts four steps, ticks 0 to 23, so it is still sounding at every change made here.
TEST_F(PlayheadsTest, EnabledPortAndTriggerEndThePlayheadsNotes) {
    configure(configJson({"{}", "{\"midiChannel\":1}", "{\"midiChannel\":2}"}, {noteJson(60, 0, 4)}));
    tool().startTransport();
    EXPECT_EQ(pulse().size(), 3u);
    // Below 0.5 means off. Only playhead 0 is silenced, at once and without waiting for a clock;
    // the other two keep sounding.
    tool().setValue(0.3, "ph.0.enabled");
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}}));
    EXPECT_TRUE(pulse().empty());  // playhead 0 stands still
    EXPECT_EQ(tick(0), 0);
    tool().setValue(0.5, "ph.0.enabled");
    EXPECT_TRUE(h.take().empty());
    // Playhead 0 moves on from tick 0 to 1, which the note still covers. Its earlier record was
    // ended, so the note starts again in the middle.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}}));  // it moves on and plays again

    // The trigger flips the stored setting, unlike the port of the same name, which only lays a
    // live value over it.
    tool().trigger("ph.2.enabled");
    EXPECT_FALSE(tool().configuration().playheadConfigs[2].enabled);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x82, 60, 0}, true}}));
    tool().trigger("ph.2.enabled");
    EXPECT_TRUE(tool().configuration().playheadConfigs[2].enabled);
    EXPECT_TRUE(h.take().empty());
    tool().trigger("ph.1.invert");
    EXPECT_TRUE(tool().configuration().playheadConfigs[1].invert);

    // Malformed or out-of-range ids change nothing; empty pieces are dropped.
    const auto before = tool().configuration();
    for (const char* id : {"ph.7.enabled", "ph.x.enabled", "ph.1.enabled.x", "ph.-1.invert", "ph.3.enabled",
                           "xx.1.enabled", "ph.1.speedIndex", "stop"})
        tool().trigger(id);
    EXPECT_EQ(tool().configuration(), before);  // entry 3 does not exist
    // Without its empty pieces the id reads ph.1.invert, so it flips the inversion back off.
    tool().trigger("ph..1..invert");
    EXPECT_FALSE(tool().configuration().playheadConfigs[1].invert);
    EXPECT_TRUE(h.take().empty());
}

TEST_F(PlayheadsTest, PreviewPlaysUntilTheNextStartAndSetStoresThePattern) {
    configure(configJson({"{}"}, {noteJson(60, 0)}));
    tool().previewSequence({{PlayheadsNoteData{UUID::random(), 72, 90, 0, 1}}, 1});
    tool().startTransport();
    // The start goes back to the stored pattern, so the preview set before it is not heard.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}}));
    // Sounding notes are known by their place in the pattern.
    tool().previewSequence(
        {{PlayheadsNoteData{UUID::random(), 40, 90, 10, 1}, PlayheadsNoteData{UUID::random(), 72, 90, 1, 1}}, 1});
    // The note-off has the pitch that was sent, 60, although index 0 now holds pitch 40 at step
    // 10.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x80, 60, 0}, false}}));  // index 0 no longer covers tick 1
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(pulse().empty());
    // The sixth clock since the note-on reaches tick 6, where step 1 of the preview begins.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 72, 90}, true}}));
    EXPECT_EQ(tool().configuration().sequence.notes[0].pitch, 60);
    // What a panel reads is the pattern playing, not the stored one.
    EXPECT_EQ(tool().liveSequence().notes.size(), 2u);
    EXPECT_EQ(tool().liveSequence().notes[1].pitch, 72);

    tool().setSequence({{PlayheadsNoteData{UUID::random(), 50, 80, 0, 1}}, 2});
    EXPECT_EQ(tool().configuration().sequence.lengthBars, 2);
    // Pitch 72 from the preview is still owed a note-off although the stored pattern was replaced
    // in between. The take below covers both commands, so exactly one must come out.
    tool().clearSequence();  // stops, ends the note, keeps the length
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 72, 0}, true}}));
    EXPECT_FALSE(tool().isPlaying());
    EXPECT_TRUE(tool().configuration().sequence.notes.empty());
    EXPECT_EQ(tool().configuration().sequence.lengthBars, 2);
}

TEST_F(PlayheadsTest, ImportEndsTheNotesOfPlayheadsNoLongerPlaying) {
    const std::vector<std::string> heads{"{}", "{\"midiChannel\":1}", "{\"midiChannel\":2}", "{\"midiChannel\":3}"};
    configure(configJson(heads, {noteJson(60, 0, 4)}));
    tool().startTransport();
    EXPECT_EQ(pulse().size(), 4u);
    configure(configJson(heads, {noteJson(60, 0, 4)}, 1, "\"useInternalClock\":false", 2));
    // Playheads 2 and 3 fall outside the new count, and no later tick would visit them to end
    // their notes. The import ends them in one batch, with just the last event closing it, while
    // the first two play on.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x82, 60, 0}, true}, {{0x83, 60, 0}, true}}));
    EXPECT_TRUE(tool().isPlaying());
}

TEST_F(PlayheadsTest, ConfigurationReadsOlderKeysAndRefusesWhatDoesNotDecode) {
    // The whole text is compared, so the order of the keys and the form of the numbers, such as
    // 120.0, count as part of the stored format.
    EXPECT_EQ(
        exported(),
        R"({"playheadCount":4,"playheadConfigs":[)"
        R"({"enabled":true,"direction":0,"speedIndex":6,"startStepOffset":0,"invert":false,"octave":0,"pitch":0,"velocity":0,"midiChannel":0},)"
        R"({"enabled":true,"direction":0,"speedIndex":6,"startStepOffset":0,"invert":false,"octave":0,"pitch":0,"velocity":0,"midiChannel":1},)"
        R"({"enabled":true,"direction":0,"speedIndex":6,"startStepOffset":0,"invert":false,"octave":0,"pitch":0,"velocity":0,"midiChannel":2},)"
        R"({"enabled":true,"direction":0,"speedIndex":6,"startStepOffset":0,"invert":false,"octave":0,"pitch":0,"velocity":0,"midiChannel":3}],)"
        R"("sequence":{"notes":[],"lengthBars":4},"useInternalClock":true,"forwardClock":true,"forwardIn":true,"bpm":120.0,"globalTranspose":0})");
    configure(
        R"({"playheadConfigs":[{"startOffset":50},{"startOffset":-13,"startStepOffset":3},{"startOffset":-13}]})");
    auto c = tool().configuration();
    // An imported list replaces the four default playheads rather than merging with them, so its
    // missing keys take the defaults of a single entry, channel 0 included.
    ASSERT_EQ(c.playheadConfigs.size(), 3u);
    // The older key counts ticks and is turned into steps: 50 / 6 gives 8 and -13 / 6 gives -2.
    // Where both keys are present, startStepOffset wins.
    EXPECT_EQ(c.playheadConfigs[0].startStepOffset, 8);
    EXPECT_EQ(c.playheadConfigs[1].startStepOffset, 3);
    EXPECT_EQ(c.playheadConfigs[2].startStepOffset, -2);  // towards zero
    EXPECT_EQ(c.playheadConfigs[2].midiChannel, 0);
    EXPECT_EQ(c.sequence, (PlayheadsSequenceData{{}, 4}));
    EXPECT_EQ(c.bpm, 120);
    // The older key is read but never written back.
    EXPECT_EQ(exported().find("startOffset\""), std::string::npos);

    for (const char* bad : {R"({"bpm":"fast"})", R"({"sequence":{"notes":[]}})", R"({"playheadConfigs":{}})",
                            R"({"playheadConfigs":[{"midiChannel":300}]})", R"({"playheadCount":1.5})", "[1]", "{"})
        configure(bad);
    // Each refused import leaves the whole configuration as it was, with no part of it applied. A
    // missing sequence gets a default, but one without lengthBars is refused.
    EXPECT_EQ(tool().configuration(), c);
}

TEST_F(PlayheadsTest, PortsAreListedInOrder) {
    const auto values = tool().valuePorts();
    // One global port and eight for each of four playheads make 33. Playhead i begins at index 1 +
    // 8i, so 10 is the second port of playhead 1.
    ASSERT_EQ(values.size(), 33u);
    EXPECT_EQ(values[0], (ValuePort{"globalTranspose", "Transpose", {-24, 24}}));
    EXPECT_EQ(values[10], (ValuePort{"ph.1.speedIndex", "Spd", {0, 11}}));
    // Ids count playheads from 0, their labels from 1.
    EXPECT_EQ(values[31], (ValuePort{"ph.3.enabled", "4", {0, 1}}));
    EXPECT_EQ(values[32], (ValuePort{"ph.3.invert", "Inv", {0, 1}}));
    const auto triggers = tool().triggerPorts();
    // The play trigger and two for each playhead make 9, playhead i beginning at index 1 + 2i.
    ASSERT_EQ(triggers.size(), 9u);
    EXPECT_EQ(triggers[0], (TriggerPort{"play", "Play", MIDILearnTriggerMode::momentary}));
    EXPECT_EQ(triggers[3], (TriggerPort{"ph.1.enabled", "2", MIDILearnTriggerMode::toggle}));
    EXPECT_EQ(triggers[8], (TriggerPort{"ph.3.invert", "Inv", MIDILearnTriggerMode::toggle}));
}

// --- note-offs where the note-ons went ----------------------------------------

TEST_F(PlayheadsTest, NoteOffGoesToThePitchAndChannelOfItsNoteOn) {
    play("{}", {noteJson(60, 0, 2)});
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}}));
    tool().setValue(5, "globalTranspose");
    tool().setValue(3, "ph.0.pitch");
    // The two-step note covers ticks 0 to 11. Eleven clocks stay inside it and the twelfth reaches
    // tick 12, where it ends at 60 in spite of the new transposition.
    for (int k = 0; k < 11; ++k) EXPECT_TRUE(pulse().empty());
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x80, 60, 0}, false}}));
    EXPECT_EQ(pulse(), std::vector<Out>{});
    // The next pass plays at the new pitch and ends there too, also after a
    // channel change and with inversion switched on.
    for (int k = 0; k < 82; ++k) pulse();
    // The clocks so far have brought the playhead to tick 95. This one wraps to 0 and plays 60 + 5
    // + 3 = 68.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 68, 100}, true}}));
    auto config = tool().configuration();
    config.playheadConfigs[0].midiChannel = 4;
    tool().modifyConfiguration([&](PlayheadsProcessorConfig& c) { c = config; });
    tool().trigger("ph.0.invert");
    for (int k = 0; k < 11; ++k) pulse();
    // Channel and inversion changed while 68 was sounding, yet its note-off still goes to pitch 68
    // on channel 0.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x80, 68, 0}, false}}));
    tool().stopTransport();
    EXPECT_TRUE(h.take().empty());  // nothing left sounding
}

TEST_F(PlayheadsTest, ChangedStartStepRestartsAndEndsTheOldNoteAtTheNextStep) {
    play("{}", {noteJson(60, 0, 4), noteJson(64, 8, 1)});
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x90, 60, 100}, true}}));
    tool().setValue(8, "ph.0.startStepOffset");
    // At step 8 at once; the note of step 0 is under the playhead no more.
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x80, 60, 0}, false}, {{0x90, 64, 100}, true}}));
    EXPECT_EQ(tick(), 48);
    // Five clocks lead to tick 53; the next reaches 54, one past the note on step 8.
    for (int k = 0; k < 5; ++k) pulse();
    EXPECT_EQ(pulse(), (std::vector<Out>{{{0x80, 64, 0}, false}}));
    // Forward playheads wrap to the start step: step 0 is never played again,
    // and nothing is left sounding.
    for (int k = 0; k < 384; ++k)
        for (const auto& o : pulse()) EXPECT_NE(o.bytes, (Bytes{0x90, 60, 100}));
    // A pass from the start step now takes 48 clocks, so the 384 above are eight whole passes and
    // end on tick 54 again, where 64 has just been released.
    tool().stopTransport();
    EXPECT_TRUE(h.take().empty());
}

// --- the internal clock ---------------------------------------------------------

TEST_F(PlayheadsTest, InternalClockTicksOnAbsoluteDeadlinesFromTheStart) {
    // At 24 ticks a quarter note, 120 BPM gives 60,000,000,000 / (120 * 24) nanoseconds, cut to a
    // whole number.
    constexpr std::uint64_t kPeriod = 20'833'333;
    EXPECT_EQ(PlayheadsProcessor::periodNanos(120), kPeriod);
    EXPECT_EQ(PlayheadsProcessor::periodNanos(300), 8'333'333u);
    EXPECT_EQ(PlayheadsProcessor::periodNanos(0), PlayheadsProcessor::periodNanos(20));  // stored nonsense
    // Not-a-number compares false with everything, so a plain range check could let it through;
    // here it must end up at the slowest tempo.
    EXPECT_EQ(PlayheadsProcessor::periodNanos(std::nan("")), PlayheadsProcessor::periodNanos(20));

    // Step 80 is tick 480, within the 128 steps of eight bars, so the single note falls on the
    // last tick of the loop below.
    configure(configJson({"{}"}, {noteJson(60, 80, 1)}, 8, "\"useInternalClock\":true"));
    const std::uint64_t start = vt.clock.hostTime();
    tool().startTransport();
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(tick(), 0);  // the first tick at once
    // Time is set from the start on each round, not added up, and checked one nanosecond before
    // each deadline and again on it. Any drift in the deadlines would show within these 480 ticks.
    for (std::uint64_t k = 1; k <= 480; ++k) {
        vt.clock.set(start + k * kPeriod - 1);
        EXPECT_TRUE(drain().empty());
        ASSERT_EQ(tick(), static_cast<std::int64_t>(k - 1)) << k;
        vt.clock.set(start + k * kPeriod);
        vt.timers.flush();
        h.pump();
        ASSERT_EQ(tick(), static_cast<std::int64_t>(k)) << k;
        // The note of the last round is left in the harness so that its time stamp can be read
        // below.
        if (k < 480) {
            EXPECT_TRUE(h.take().empty());
        }
    }
    ASSERT_EQ(h.events.size(), 1u);
    // 480 periods of 20,833,333 nanoseconds: the stamp is the exact deadline.
    EXPECT_EQ(h.events[0].timeStamp, start + 9'999'999'840u);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true}}));
}

TEST_F(PlayheadsTest, InternalClockPlaysTicksMissedInAStall) {
    constexpr std::uint64_t kPeriod = 20'833'333;
    configure(configJson({"{}"}, {noteJson(60, 1, 1)}, 8, "\"useInternalClock\":true"));
    const std::uint64_t start = vt.clock.hostTime();
    tool().startTransport();
    drain();
    vt.clock.set(start + 7 * kPeriod + kPeriod / 2);  // ticks 1 to 7 due at once
    // The note on step 1 covers ticks 6 to 11, so catching up from tick 1 to 7 starts it and does
    // not end it.
    EXPECT_EQ(drain(), (std::vector<Out>{{{0x90, 60, 100}, true}}));
    EXPECT_EQ(tick(), 7);
    vt.clock.set(start + 8 * kPeriod);
    drain();
    EXPECT_EQ(tick(), 8);
    // A long stall replays at most a quarter note.
    vt.clock.set(start + 108 * kPeriod);
    drain();
    // Ticks 9 to 108 are due, 100 in all. The limit lets 24 of them play and the other 76 are
    // dropped, so the playhead stands on 32.
    EXPECT_EQ(tick(), 8 + 24);
    vt.clock.set(start + 109 * kPeriod);
    drain();
    // One more period gives one more tick; the dropped ones are not made up later.
    EXPECT_EQ(tick(), 8 + 25);
}

TEST_F(PlayheadsTest, InternalClockTickStampsAndEndsItsOwnBatch) {
    configure(configJson({"{}"}, {noteJson(60, 0, 1)}, 1, "\"useInternalClock\":true"));
    tool().startTransport();
    vt.timers.flush();
    h.pump();
    // A note-on closes its own batch, so no separate batch end follows it.
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].timeStamp, vt.clock.hostTime());
    h.take();
    // The 7th tick sends only a note-off: a batch end follows it.
    std::vector<Out> out;
    for (int k = 1; k <= 6; ++k) {
        vt.clock.advance(PlayheadsProcessor::periodNanos(120));
        for (auto& o : drain()) out.push_back(o);
    }
    // On the internal clock there is no forwarded clock behind the tick to close the batch the
    // note-off left open, so the tick adds an empty closing event.
    EXPECT_EQ(out, (std::vector<Out>{{{0x80, 60, 0}, false}, kPlayheadsBatchEnd}));
    // Incoming clocks are not counted while the internal one runs.
    pulse();
    EXPECT_EQ(tick(), 6);
}

TEST_F(PlayheadsTest, StoppingSendsEveryNoteOffAsOneFlushedBatch) {
    configure(configJson({"{}", "{\"midiChannel\":1}"}, {noteJson(60, 0, 4), noteJson(64, 0, 4)}, 1,
                         "\"useInternalClock\":true"));
    // The same trigger starts and stops the transport. Pressing it only arms the timer, and the
    // notes appear once the tick has been drained.
    tool().trigger("play");
    EXPECT_EQ(drain().size(), 4u);
    EXPECT_EQ(vt.timers.activeCount(), 1u);
    tool().trigger("play");
    EXPECT_FALSE(tool().isPlaying());
    EXPECT_EQ(vt.timers.activeCount(), 0u);
    // The note-offs go playhead by playhead, in the order the notes were sent, and only the last
    // one closes the batch.
    EXPECT_EQ(h.take(),
              (std::vector<Out>{
                  {{0x80, 60, 0}, false}, {{0x80, 64, 0}, false}, {{0x81, 60, 0}, false}, {{0x81, 64, 0}, true}}));
    // A period later nothing may come: the stop must leave no timer or queued tick behind.
    vt.clock.advance(PlayheadsProcessor::periodNanos(120));
    EXPECT_TRUE(drain().empty());
}

TEST_F(PlayheadsTest, TempoAndClockSourceChangesApplyWhilePlaying) {
    configure(configJson({"{}"}, {}, 8, "\"useInternalClock\":true"));
    tool().startTransport();
    drain();
    tool().setBPM(500);  // 300: restarts at once at the new period
    drain();
    // Virtual time has not moved, so this tick comes from the restarted timer, which fires at
    // once. The playhead goes on from its position rather than from the start.
    EXPECT_EQ(tick(), 1);
    vt.clock.advance(8'333'333);
    drain();
    EXPECT_EQ(tick(), 2);
    tool().setUseInternalClock(false);
    EXPECT_EQ(vt.timers.activeCount(), 0u);
    pulse();
    EXPECT_EQ(tick(), 3);
    tool().setUseInternalClock(true);
    drain();
    // Going back to the internal clock also ticks at once, from the position the incoming clock
    // had reached.
    EXPECT_EQ(tick(), 4);
    tool().reset();
    EXPECT_EQ(vt.timers.activeCount(), 0u);
}

// The engine's commands reach the tool and give it its chain first.
TEST(PlayheadsCommands, EngineCommandsDriveTheTransport) {
    // Here commands go through an engine, which has to look up the tool by its node.
    testing::EngineToolHarness<PlayheadsProcessor> h;
    ASSERT_TRUE(h.start(ToolType::playheads));
    const auto& engine = h.engine;
    const auto& tool = h.tool;
    const UUID node = h.node;
    auto run = [&](const EngineCommand& command) { h.run(command); };
    run(EngineCommand::SetPlayheadsUseInternalClock{node, false});
    run(EngineCommand::SetPlayheadsTransportRunning{node, true});
    // Commands can send notes without an incoming event, so the tool needs its chain before it
    // starts.
    EXPECT_TRUE(tool->outputChain());
    EXPECT_TRUE(tool->isPlaying());
    run(EngineCommand::SetPlayheadsLengthBars{node, 12});
    run(EngineCommand::SetPlayheadsBPM{node, 500});
    run(EngineCommand::SetPlayheadsGlobalTranspose{node, -30});
    run(EngineCommand::SetPlayheadsSequence{node, {{PlayheadsNoteData{}}, 3}});
    run(EngineCommand::PreviewPlayheadsSequence{node, {{}, 5}});
    auto c = tool->configuration();
    // The set pattern brings its own length and so replaces the 8 bars stored from the 12 asked
    // for. The five-bar preview is not stored.
    EXPECT_EQ(c.sequence.lengthBars, 3);
    EXPECT_EQ(c.bpm, 300);
    EXPECT_EQ(c.globalTranspose, -24);
    run(EngineCommand::SetPlayheadsTransportRunning{node, false});
    EXPECT_FALSE(tool->isPlaying());
    run(EngineCommand::ClearPlayheadsSequence{node});
    EXPECT_TRUE(tool->configuration().sequence.notes.empty());
    EXPECT_TRUE(engine->stop().ok());
}

// Ports, triggers and the editor's reads from other threads while the
// internal clock plays on a real engine thread (run under ThreadSanitizer).
TEST(PlayheadsThreads, EditsFromOtherThreadsWhileTheClockRuns) {
    testing::VirtualTimers vt;
    testing::FakeEngineThread engine;
    // Owned by a shared pointer because the class hands out references to itself through
    // enable_shared_from_this, which needs such an owner.
    auto tool = std::make_shared<PlayheadsProcessor>(&vt.timers);
    auto chain = ProcessorChain::create(UUID::random(), tool, nullptr, engine.isOnEngineThread(), engine.scheduler());
    std::atomic<int> notes{0};
    engine.runAndWait([&] {
        chain->setMessageDidExit([&](const MIDIEvent& e) {
            // Three-byte messages are the note-ons and note-offs; empty batch ends are left out.
            // The count is atomic because the callback and the final check run on different
            // threads.
            if (e.size == 3) notes.fetch_add(1);
        });
        tool->setEngineChain(chain);
        tool->setSequence({{PlayheadsNoteData{UUID::random(), 60, 100, 0, 1}}, 1});
        tool->setBPM(300);
        // At x8 the one-bar pattern takes 12 clocks, so its note comes round often.
        tool->setValue(11, "ph.0.speedIndex");
        tool->startTransport();
    });
    std::thread editor([&] {
        for (int i = 0; i < 200; ++i) {
            // Steps through the rows of the speed table while ticks are reading them.
            tool->setValue(i % 12, "ph.1.speedIndex");
            tool->setValue(i % 2, "ph.2.enabled");
            tool->trigger("ph.3.invert");
            (void)tool->playheadPositions();
            (void)tool->effectiveConfig();
            (void)tool->exportConfig();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 100; ++i) vt.advance(PlayheadsProcessor::periodNanos(300));
    // The editor has to finish first, so that the flush and the reset come after its last change.
    editor.join();
    engine.flush();
    // Reset also clears the record of forwarded notes, which has no lock and belongs to the engine
    // thread, so it has to run there.
    engine.runAndWait([&] { tool->reset(); });
    EXPECT_FALSE(tool->isPlaying());
    // Only a lower bound can be checked, as the number of notes depends on how the threads
    // interleave.
    EXPECT_GT(notes.load(), 0);
}

}  // namespace
}  // namespace qv
