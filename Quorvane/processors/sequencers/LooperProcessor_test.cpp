/*
 * Drives a LooperProcessor one MIDI clock at a time and compares what it emits, the loop it holds
 * and its transport with exact expected values. The LooperTest fixture joins the looper to virtual
 * timers, a recording metronome and a harness that captures output, so a test sets a
 * configuration, loads or records a loop, requests an action, sends clocks and takes the result.
 * Ticks run at 24 a beat and 96 a bar, and a clock moves the tick before it plays, so the first
 * clock after a start sounds tick 1. Captured output and metronome jobs pile up until they are
 * taken, so many tests drain them before the step they measure. The last tests build a chain by
 * hand to count display refreshes and run a reader thread beside the clock.
 */
#include "Quorvane/processors/sequencers/LooperProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/processors/testing/ToolHarness.h"
#include "platform/base/Base64.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;
using Bytes = std::vector<std::uint8_t>;
using A = LooperAction;
using T = LooperTransport;

// One millisecond in nanoseconds, the unit the looper's note-off delays use.
constexpr std::uint64_t kLooperMs = 1'000'000;

// Records the metronome jobs the looper hands over, as short texts.
class FakeMetronome final : public LooperMetronome {
public:
    void applyMetronomeSettings(float volume, std::optional<std::string> uid) override {
        // Cuts the volume to four characters, so 0.8 reads "0.80"; a missing device is written as
        // "-".
        jobs.push_back("settings " + std::to_string(volume).substr(0, 4) + " " + uid.value_or("-"));
    }
    void setMetronomeEnabled(bool on) override { jobs.push_back(on ? "enable" : "disable"); }
    void releaseMetronome() override { jobs.push_back("release"); }
    // Volume and device are ignored here, so click expectations depend on the accent alone.
    void playClick(bool accent, float, std::optional<std::string>) override {
        jobs.push_back(accent ? "ACCENT" : "click");
    }
    // Empties the list as it returns it, so each call shows just the jobs since the previous one.
    std::vector<std::string> take() { return std::exchange(jobs, {}); }
    std::vector<std::string> jobs;
};

// The channel is put into the status byte by OR, so it must stay within 0 to 15: channel 2 gives
// 0x92.
MIDIEvent playedOn(int note, int velocity = 100, int channel = 0) {
    return msg(static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
               static_cast<std::uint8_t>(velocity));
}
MIDIEvent playedOff(int note, int channel = 0) {
    return msg(static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note), 0);
}
// A single-byte message. It ends its batch unless told otherwise, which decides whether the looper
// has to emit a batch end of its own.
MIDIEvent looperRealTime(std::uint8_t status, bool isLast = true) {
    return MIDIEvent::shortMessage(status, 0, 0, 1, 0, isLast);
}
Out out(Bytes bytes, bool isLast = false) {
    return {std::move(bytes), isLast};
}
// What a forwarded clock looks like at the output; it comes after the notes of its tick.
const Out kLooperClock{{0xF8}, true};
// An event with no bytes that carries the last-of-batch flag. The looper emits one after the notes
// of a played tick, because those notes leave the flag unset.
const Out kLooperBatchEnd{{}, true};

class LooperTest : public ::testing::Test {
protected:
    LooperProcessor& looper() { return *h.processor; }
    // An import replaces the whole configuration: a key left out of the JSON goes back to its
    // default and does not keep its earlier value.
    void configure(const std::string& json) { looper().importConfig(ConfigData(json.begin(), json.end())); }
    // Puts a loop in place by way of a MIDI file, which leaves the transport stopped. The default
    // length is one bar. A failed ASSERT in here leaves this helper but not the test that called
    // it.
    void load(const std::vector<ProcessorNoteEvent>& notes, const std::vector<ProcessorRawEvent>& raw = {},
              std::uint32_t length = 96) {
        ASSERT_TRUE(looper().importMIDIFile(ProcessorLooperMIDIFile::write(notes, raw, length)));
    }
    void request(A action) { looper().requestTransition(static_cast<std::int64_t>(action)); }
    // Sends clocks and returns what came out.
    std::vector<Out> clocks(int n = 1, std::uint64_t spacing = 0) {
        for (int i = 0; i < n; ++i) {
            // Time moves before the clock is sent, so from the second clock on the looper measures
            // exactly this spacing. With spacing 0 virtual time stands still.
            if (spacing) vt.clock.advance(spacing);
            h.send(looperRealTime(0xF8));
        }
        return h.take();
    }
    // The note-ons of the next `n` clocks, keyed by the tick each clock reported.
    std::multimap<std::uint32_t, int> playedOverClocks(int n) {
        // A multimap, because several notes may sound on one tick and a repeated note has to show
        // up as a second entry.
        std::multimap<std::uint32_t, int> played;
        for (int i = 0; i < n; ++i) {
            // One clock is sent and drained at a time, so currentTick() still belongs to the clock
            // that produced the notes.
            h.send(looperRealTime(0xF8));
            for (const auto& e : h.take())
                if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90)
                    played.emplace(looper().currentTick(), e.bytes[1]);
        }
        return played;
    }

    // The harness below is built from the timers and the metronome, so both must be declared
    // before it; they are then also destroyed after it.
    testing::VirtualTimers vt;
    std::shared_ptr<FakeMetronome> metronome = std::make_shared<FakeMetronome>();
    testing::ToolHarness<LooperProcessor> h{&vt.timers, metronome, std::optional<std::uint64_t>(7)};
};

// --- configuration -------------------------------------------------------------------

TEST_F(LooperTest, ExportsEveryKeyInOrderAndReadsMissingKeysAsDefaults) {
    // The optional device UID and stored MIDI data are absent from the text when they are not set.
    // Key order matters, as the comparison is on the raw string.
    const std::string defaults =
        R"({"quantizeGrid":0,"swing":50,"probability":100,"transpose":0,"feedback":100,"reverse":false,"speed":1,)"
        R"("launchQuantize":0,"recordLengthBars":0,"postRecordAction":0,"inputMonitor":0,"forwardClock":true,)"
        R"("forwardIn":true,"preCountBars":0,"metronome":false,"metronomeVolume":0.8})";
    auto text = [&] {
        const auto data = looper().exportConfig();
        return data ? std::string(data->begin(), data->end()) : "<none>";
    };
    EXPECT_EQ(text(), defaults);
    configure(R"({"swing":70,"metronomeDeviceUID":"hw:1"})");
    // The empty record must undo both the swing of 70 and the device set one line earlier.
    configure("{}");
    EXPECT_EQ(text(), defaults);
    EXPECT_EQ(looper().configuration(), LooperProcessorConfig{});
    configure(R"({"swing":"wide"})");  // a wrong type refuses the whole record
    // Percent signs are not in the base64 alphabet, so there is nothing to decode and the
    // configuration must still equal the defaults.
    configure(R"({"storedMIDIData":"%%%"})");
    EXPECT_EQ(looper().configuration(), LooperProcessorConfig{});
}

TEST_F(LooperTest, TheLoopTravelsInTheExportedConfigurationAndAnUnreadableOneKeepsTheOldLoop) {
    // Notes are listed as tick, note, velocity, channel, duration; raw events as tick, three
    // message bytes and the message size. The raw event here has the full three bytes.
    load({{0, 60, 100, 0, 24}, {48, 64, 90, 1, 12}}, {{24, 0xB0, 7, 99, 3}}, 192);
    const auto exported = looper().exportConfig();
    ASSERT_TRUE(exported);
    // Live display values must not leak into what is saved.
    EXPECT_EQ(looper().exportConfig(LiveDisplayValues{{"x", 1.0}}), exported);
    // A second looper with no loop of its own, so an equal loop can only have come through the
    // exported record.
    testing::ToolHarness<LooperProcessor> other{&vt.timers, metronome};
    other.processor->importConfig(*exported);
    EXPECT_EQ(other.processor->loop(), looper().loop());
    EXPECT_EQ(other.processor->transport(), T::stopped);
    EXPECT_FALSE(other.processor->configuration().storedMIDIData);  // never kept in the stored record

    // This is valid base64, but the bytes begin with RIFF where a standard MIDI file begins with
    // MThd. Decoding works and the MIDI import is what fails.
    const std::string garbage = base64Encode(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    configure(R"({"transpose":5,"storedMIDIData":")" + garbage + R"("})");
    // Unlike a value of the wrong type, an unreadable loop does not refuse the record: the
    // transpose beside it is still applied.
    EXPECT_EQ(looper().configuration().transpose, 5);
    EXPECT_EQ(looper().loop(), other.processor->loop());
}

// A free-length recording of any whole number of beats, with a note held
// across the loop end, comes back from a saved configuration as it was.
TEST_F(LooperTest, AFreeLengthLoopKeepsItsLengthThroughSaveAndReopen) {
    // Includes lengths that are not whole bars, which a save format that rounds up to bars would
    // change.
    for (int beats : {1, 3, 4, 5, 6, 7, 9}) {
        testing::ToolHarness<LooperProcessor> rec{&vt.timers, metronome};
        LooperProcessor& l = *rec.processor;
        const auto clock = [&](int n) {
            for (int i = 0; i < n; ++i) rec.send(looperRealTime(0xF8));
        };
        l.requestTransition(static_cast<std::int64_t>(A::record));
        clock(2);
        rec.send(playedOn(60));
        clock(6);
        rec.send(playedOff(60));
        // With the 2 and 6 clocks before it this makes beats * 24 - 1 ticks, one short of the
        // beat. Rounding to the nearest beat gives the full length: for 3 beats, 71 ticks become
        // 72.
        clock(beats * 24 - 9);
        l.requestTransition(static_cast<std::int64_t>(A::finishRecording));
        const auto length = static_cast<std::uint32_t>(beats * 24);
        ASSERT_EQ(l.loop().lengthInTicks, length) << beats;
        // Overdub a note from four ticks before the end to four after it.
        l.requestTransition(static_cast<std::int64_t>(A::overdub));
        // Finishing the recording put the tick back to 0, so this stops four ticks before the loop
        // end. The eight clocks after the note-on carry the tick over the end to 4.
        clock(beats * 24 - 4);
        rec.send(playedOn(67, 90, 2));
        clock(8);
        rec.send(playedOff(67, 2));
        rec.take();
        // The overdubbed note is in the loop as soon as its note-off arrives, while the transport
        // is still overdubbing.
        const auto& notes = l.loop().events;
        ASSERT_EQ(notes.size(), 2u) << beats;
        // The second note starts at length - 4 and lasts 8 ticks, so it ends 4 past the loop end.
        // A saved file whose length came from its last note-off would be too long.
        EXPECT_GT(notes[1].tick + notes[1].duration, length) << beats;

        const auto saved = l.exportConfig();
        ASSERT_TRUE(saved);
        testing::ToolHarness<LooperProcessor> reopened{&vt.timers, metronome};
        reopened.processor->importConfig(*saved);
        EXPECT_EQ(reopened.processor->loop(), l.loop()) << beats;
        EXPECT_EQ(reopened.processor->loop().lengthInTicks, length) << beats;
    }
    metronome->take();
}

// Live overrides are stored as given and rounded or clamped when a snapshot is made. 30.5 becomes
// 31 and -30.5 becomes -31, while a probability of 150 is held to 100 and a swing of -3 to 0.
TEST_F(LooperTest, OverridesRoundHalfAwayFromZeroAndClampOnlyThePercentages) {
    looper().setValue(150.0, "probability");
    looper().setValue(30.5, "transpose");
    looper().setValue(-3.0, "swing");
    looper().setValue(1.0, "unknown");
    auto s = looper().snapshot();
    EXPECT_EQ(s.probability, 100);
    EXPECT_EQ(s.transpose, 31);
    EXPECT_EQ(s.swing, 0);
    looper().setValue(-30.5, "transpose");
    // An empty value removes the override, so the snapshot shows the configured 100 again.
    looper().setValue(std::nullopt, "probability");
    s = looper().snapshot();
    EXPECT_EQ(s.transpose, -31);
    EXPECT_EQ(s.probability, 100);
    // Reads back the raw override and not the rounded -31 of the snapshot.
    EXPECT_EQ(looper().liveValue("transpose"), -30.5);
    EXPECT_FALSE(looper().liveValue("probability"));
    EXPECT_FALSE(looper().liveValue("unknown"));
    looper().setValue(std::nan(""), "feedback");  // not a number: the configured value stays
    EXPECT_EQ(looper().snapshot().feedback, 100);
}

// --- incoming messages ---------------------------------------------------------------------

TEST_F(LooperTest, InputMonitorUsesTheTransportFromBeforeTheMessage) {
    load({});
    struct Case {
        int monitor;
        T transport;
        bool passes;
    };
    for (const Case& c : {Case{0, T::playing, true}, Case{1, T::stopped, false}, Case{2, T::playing, false},
                          Case{2, T::overdubbing, true}, Case{3, T::playing, false}, Case{3, T::stopped, true},
                          Case{7, T::playing, true}}) {
        // Importing again brings the transport back to stopped, so each case starts from the same
        // state whatever the one before it did.
        load({});
        configure(R"({"inputMonitor":)" + std::to_string(c.monitor) + "}");
        if (c.transport == T::playing) request(A::play);
        if (c.transport == T::overdubbing) request(A::overdub);
        ASSERT_EQ(looper().transport(), c.transport);
        h.take();
        // Sent without the last-of-batch flag, so a swallowed note leaves nothing at all to
        // compare, not even a batch end.
        h.send(msg(0x90, 60, 100, false));
        // A swallowed note leaves an empty event without the flag, which the chain drops.
        EXPECT_EQ(h.take(), c.passes ? std::vector<Out>{out({0x90, 60, 100})} : std::vector<Out>{})
            << c.monitor << " " << int(c.transport);
    }
}

TEST_F(LooperTest, ForwardSwitchesSwallowWithTheIncomingFlagButRecordingGoesOn) {
    configure(R"({"forwardIn":false,"forwardClock":false})");
    request(A::record);
    // A two-byte program change on channel 2. It is held back from the output, yet its flag still
    // has to come out so that the batch ends.
    h.send(MIDIEvent::shortMessage(0xC2, 9, 0, 2, 0, true));
    EXPECT_EQ(h.take(), std::vector<Out>{kLooperBatchEnd});
    // The clock is not passed; a recording clock that ends its batch ends it itself.
    EXPECT_EQ(clocks(), std::vector<Out>{kLooperBatchEnd});
    // The same recording clock without the flag: there is no batch to end, so nothing comes out.
    h.send(looperRealTime(0xF8, false));
    EXPECT_TRUE(h.take().empty());
    h.send(looperRealTime(0xF6));  // any other single byte follows forwardIn
    EXPECT_EQ(h.take(), std::vector<Out>{kLooperBatchEnd});
    h.send(looperRealTime(0xFB));  // continue and stop always pass
    h.send(looperRealTime(0xFC));
    EXPECT_EQ(h.take(), (std::vector<Out>{out({0xFB}, true), out({0xFC}, true)}));
    request(A::stop);
    // The program change came before the first clock, so it sits at tick 0, with size 2 and a zero
    // third byte.
    EXPECT_EQ(looper().loop().rawEvents, (std::vector<ProcessorRawEvent>{{0, 0xC2, 9, 0, 2}}));
}

TEST_F(LooperTest, StartSetsTheTickToZeroWithoutTouchingTheTransport) {
    // A loop with no events but a length of 96 can still be played, and its tick moves.
    load({});
    request(A::play);
    clocks(10);
    h.send(looperRealTime(0xFA));
    EXPECT_EQ(h.take(), std::vector<Out>{out({0xFA}, true)});
    EXPECT_EQ(looper().currentTick(), 0u);
    EXPECT_EQ(looper().transport(), T::playing);
}

// --- recording --------------------------------------------------------------------------------

TEST_F(LooperTest, AFreeRecordingRoundsToWholeBeatsOfAtLeastOne) {
    // Half a beat rounds up: 36 ticks become 48. 100 rounds down to 96, while 10 and 0 are lifted
    // to the minimum of one beat.
    for (auto [ticks, length] : std::vector<std::pair<int, std::uint32_t>>{{100, 96}, {10, 24}, {0, 24}, {36, 48}}) {
        request(A::clear);
        request(A::record);
        ASSERT_EQ(looper().transport(), T::recording);
        clocks(ticks);
        request(A::stop);
        EXPECT_EQ(looper().loop().lengthInTicks, length) << ticks;
        EXPECT_EQ(looper().transport(), T::stopped);
    }
}

TEST_F(LooperTest, RecordsNotesWithTheirTicksAndClosesHeldNotesAtTheLoopEnd) {
    request(A::record);
    h.send(playedOff(59));  // its note-on came before the recording: nothing
    clocks(5);
    h.send(playedOn(60));
    h.send(playedOn(61, 30, 2));
    // No note-off came between the two note-ons, so the velocity 30 note leaves no trace and 40 is
    // what gets recorded.
    h.send(playedOn(61, 40, 2));  // replaces the pending note of the same key
    // Moves the tick from 5 to 29, so the two notes released next last 24 ticks.
    clocks(24);
    h.send(playedOff(60));
    h.send(playedOn(61, 0, 2));  // velocity 0 ends a note like a note-off
    h.send(playedOn(62, 90));
    // The tick ends at 69, which rounds to 72. Note 62 is still held, so it is closed at the end
    // with 72 - 29 = 43 ticks.
    clocks(40);
    request(A::stop);
    EXPECT_EQ(looper().loop(),
              (ProcessorLoopBuffer{{{5, 60, 100, 0, 24}, {5, 61, 40, 2, 24}, {29, 62, 90, 0, 43}}, {}, 72}));
}

TEST_F(LooperTest, ABarLengthEndsTheRecordingOnTheClockThatReachesIt) {
    // Two bars are 192 ticks. The clocks below add up to 1 + 1 + 189 = 191, one short of the end,
    // and the next one commits the recording.
    configure(R"({"recordLengthBars":2})");
    request(A::record);
    clocks(1);
    h.send(playedOn(64));
    clocks(1);
    h.send(playedOff(64));
    clocks(189);
    EXPECT_EQ(looper().transport(), T::recording);
    EXPECT_EQ(clocks(), std::vector<Out>{kLooperClock});  // the commit clock plays nothing
    EXPECT_EQ(looper().transport(), T::playing);
    EXPECT_EQ(looper().loop().lengthInTicks, 192u);
    EXPECT_EQ(looper().currentTick(), 0u);
    // The note was recorded at tick 1, so the first clock after the commit plays it, then ends the
    // batch, then forwards the clock.
    EXPECT_EQ(clocks(), (std::vector<Out>{out({0x90, 64, 100}), kLooperBatchEnd, kLooperClock}));
}

TEST_F(LooperTest, ACountInLastsItsBarsAndClicksEveryBeat) {
    configure(R"({"preCountBars":1})");
    // Drops the settings job the import has just made, so the later check sees clicks alone.
    metronome->take();
    request(A::record);
    EXPECT_EQ(looper().transport(), T::counting);
    EXPECT_EQ(looper().statusText(), "Count-in");
    // One clock less than the bar of 96, so the count-in must still be running.
    clocks(95);
    EXPECT_EQ(looper().transport(), T::counting);
    clocks(1);
    EXPECT_EQ(looper().transport(), T::recording);
    EXPECT_EQ(looper().currentTick(), 0u);
    // One click a beat; the clock that ends the count-in asks for its last one.
    EXPECT_EQ(metronome->take(), (std::vector<std::string>{"click", "click", "click", "ACCENT"}));

    // With the metronome on, the recording's first beat is the count-in's
    // last: still one click each.
    request(A::clear);
    configure(R"({"preCountBars":1,"metronome":true})");
    metronome->take();
    request(A::record);
    // The count-in clicks at 24, 48, 72 and 96, the last one accented. The recording then starts
    // at tick 0 without a click of its own and clicks at 24 and 48.
    clocks(96 + 48);
    EXPECT_EQ(looper().transport(), T::recording);
    EXPECT_EQ(metronome->take(), (std::vector<std::string>{"click", "click", "click", "ACCENT", "click", "click"}));
}

TEST_F(LooperTest, ANoteHeldAcrossTheLoopEndRecordsItsWrappedLength) {
    load({});
    request(A::overdub);
    clocks(90);
    h.send(playedOn(60));
    clocks(12);
    // The note starts at tick 90 and ends at tick 6 of the next pass, so its length is 96 - 90 + 6
    // = 12 and not a negative difference.
    h.send(playedOff(60));
    EXPECT_EQ(looper().currentTick(), 6u);
    EXPECT_EQ(looper().loop().events, (std::vector<ProcessorNoteEvent>{{90, 60, 100, 0, 12}}));
}

TEST_F(LooperTest, ControllersBoundByMIDILearnAreNeverRecorded) {
    const UUID node = h.chain->nodeID();
    // Binds controller 20 to the feedback of this node. Controller 21 stays unbound and serves as
    // the control case.
    setMIDILearnBinding({20, "feedback", 0, 100, MIDILearnTriggerMode::continuous}, node);
    request(A::record);
    h.processor->process(msg(0xB0, 20, 10), *h.chain);
    h.processor->process(msg(0xB3, 21, 11), *h.chain);
    // A bound controller is kept out of the recording but still passes through to the output.
    EXPECT_EQ(h.take(), (std::vector<Out>{out({0xB0, 20, 10}, true), out({0xB3, 21, 11}, true)}));
    // The bindings are kept outside the looper, so they are removed before the last check to leave
    // nothing behind for other tests.
    removeAllMIDILearnBindings(node);
    EXPECT_EQ(looper().loop().rawEvents, (std::vector<ProcessorRawEvent>{{0, 0xB3, 21, 11, 3}}));
}

// --- playback ------------------------------------------------------------------------------------

TEST_F(LooperTest, PlaysEachTickOnceAndWrapsOntoTickZero) {
    load({{0, 60, 100, 0, 24}, {1, 61, 100, 0, 24}}, {{1, 0xB0, 1, 64, 3}});
    // Playing from stopped starts at tick 0 and the first clock moves to 1, so note 60 at tick 0
    // is not heard until the loop wraps.
    request(A::play);
    // Within one tick the notes come first, then the raw events, then the batch end and the
    // forwarded clock.
    EXPECT_EQ(clocks(), (std::vector<Out>{out({0x90, 61, 100}), out({0xB0, 1, 64}), kLooperBatchEnd, kLooperClock}));
    EXPECT_EQ(clocks(), (std::vector<Out>{kLooperBatchEnd, kLooperClock}));
    // Two clocks have been sent, so these 94 cover ticks 3 to 95 and the wrap onto 0. Note 61 at
    // tick 1 must not sound again yet.
    EXPECT_EQ(playedOverClocks(94), (std::multimap<std::uint32_t, int>{{0, 60}}));
}

TEST_F(LooperTest, GridSwingReverseAndSpeedMoveWhereEventsSound) {
    // One setting and the notes to play with it. A note's number is its index in the tick list, so
    // the expected map shows which event sounded where.
    struct Case {
        const char* config;
        std::vector<std::uint32_t> ticks;
        int clocks;
        std::multimap<std::uint32_t, int> played;  // reported tick -> note
    };
    // In the swing case, tick 12 is step 1 of a grid of 12, and odd steps move by 12 * (75 - 50) /
    // 100 = 3, giving 15; step 2 at tick 24 stays. In reverse the event at tick 95 sounds at 0 and
    // the one at 0 sounds at 95. At double speed, ticks 3 and 95 fall between steps and sound on
    // the next step, 4 and 0.
    const std::vector<Case> cases{
        // Half a step rounds down (12 to 0, 84 to 72); more rounds up, past the end onto 0.
        {R"({"quantizeGrid":24})", {12, 13, 84, 85}, 96, {{0, 0}, {24, 1}, {72, 2}, {0, 3}}},
        {R"({"quantizeGrid":12,"swing":75})", {12, 24}, 96, {{15, 0}, {24, 1}}},
        {R"({"quantizeGrid":12,"swing":50})", {12}, 96, {{12, 0}}},
        {R"({"reverse":true})", {95, 0}, 96, {{0, 0}, {95, 1}}},
        // Double speed: 48 clocks a pass, odd ticks still sound.
        {R"({"speed":2})", {3, 95, 40}, 48, {{4, 0}, {0, 1}, {40, 2}}},
        // Half speed: 192 clocks a pass, each event once.
        {R"({"speed":0})", {1, 50}, 192, {{1, 0}, {50, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<ProcessorNoteEvent> notes;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) notes.push_back({c.ticks[i], std::uint8_t(i), 100, 0, 1});
        configure(c.config);
        load(notes);
        request(A::play);
        auto played = playedOverClocks(c.clocks);
        EXPECT_EQ(played, c.played) << c.config;
        request(A::stop);
    }
}

TEST_F(LooperTest, TransposeOutOfRangeAndProbabilityZeroSilence) {
    load({{1, 120, 100, 0, 1}, {1, 60, 100, 0, 1}}, {{1, 0xE0, 0, 64, 3}});
    // 120 + 10 is above 127, so that note is dropped and not clamped, while 60 becomes 70. The
    // pitch bend is not a note and passes unchanged.
    configure(R"({"transpose":10})");
    request(A::play);
    EXPECT_EQ(clocks(), (std::vector<Out>{out({0x90, 70, 100}), out({0xE0, 0, 64}), kLooperBatchEnd, kLooperClock}));
    request(A::stop);
    // Removes the note-off that the stop sent, so the next check sees just the silent tick.
    h.take();
    // At 0 every draw fails, for raw events as well as notes, and the batch end is all that is
    // left of the tick.
    looper().setValue(0.0, "probability");
    request(A::play);
    EXPECT_EQ(clocks(), (std::vector<Out>{kLooperBatchEnd, kLooperClock}));
}

TEST_F(LooperTest, NoteOffTimersFollowTheMeasuredClockAndNeverDoubleARelease) {
    // Note 60 is long and sounds on the clock that has no interval yet, so no timer ends it. Note
    // 62 lasts one tick and gets a timer of one interval, 20 ms.
    load({{1, 60, 100, 0, 24}, {2, 62, 100, 0, 1}});
    request(A::play);
    // The first clock after an import measures no interval: no timer.
    EXPECT_EQ(clocks(1, 20 * kLooperMs), (std::vector<Out>{out({0x90, 60, 100}), kLooperBatchEnd, kLooperClock}));
    EXPECT_EQ(clocks(1, 20 * kLooperMs), (std::vector<Out>{out({0x90, 62, 100}), kLooperBatchEnd, kLooperClock}));
    // One millisecond before the timer is due nothing may come out, even after the pump runs the
    // queued engine work.
    vt.advance(19 * kLooperMs);
    h.pump();
    EXPECT_TRUE(h.take().empty());
    vt.advance(1 * kLooperMs);
    h.pump();
    EXPECT_EQ(h.take(), std::vector<Out>{out({0x80, 62, 0}, true)});
    // A stop releases what is left; the release ends its batch.
    request(A::stop);
    // Note 62 was already released by its timer, so the stop must send a note-off for note 60
    // alone.
    EXPECT_EQ(h.take(), std::vector<Out>{out({0x80, 60, 0}, true)});
}

// --- actions, undo, double, halve -----------------------------------------------------------------

TEST_F(LooperTest, EveryWayOfReleasingNotesEndsItsBatch) {
    // Each entry is a different way to silence a playing loop. None of them waits for another
    // clock, so the note-offs must come out at once.
    const std::vector<std::function<void(LooperProcessor&)>> releases{
        [](LooperProcessor& l) { l.requestTransition(static_cast<std::int64_t>(A::stop)); },
        [](LooperProcessor& l) { l.requestTransition(static_cast<std::int64_t>(A::clear)); },
        [](LooperProcessor& l) { l.trigger("stop"); },
        [](LooperProcessor& l) { l.halveLoopLength(); },
        [](LooperProcessor& l) { l.reset(); },
        [](LooperProcessor& l) { l.setEnabled(false); },
        [](LooperProcessor& l) { l.importMIDIFile(ProcessorLooperMIDIFile::write({}, {}, 96)); },
    };
    for (std::size_t i = 0; i < releases.size(); ++i) {
        // One of the releases disables the looper, so it is enabled again before every round.
        looper().setEnabled(true);
        load({{1, 60, 100, 0, 24}, {1, 64, 100, 3, 24}});
        request(A::play);
        clocks(1);
        releases[i](looper());
        // Note-offs come out by channel and then by note, and just the last one carries the flag.
        EXPECT_EQ(h.take(), (std::vector<Out>{out({0x80, 60, 0}), out({0x83, 64, 0}, true)})) << i;
    }
}

TEST_F(LooperTest, QueuedRequestsWaitForTheirQuantum) {
    // Quantum 2 is one bar of 96 ticks. The loop is made two bars long so that tick 96 lies inside
    // it.
    configure(R"({"launchQuantize":2})");
    load({}, {}, 192);
    request(A::play);  // stopped: at once, whatever the quantum
    EXPECT_EQ(looper().transport(), T::playing);
    clocks(10);
    request(A::stop);
    request(A::overdub);  // replaces the queued stop
    // The tick reaches 96 on the last of these clocks. A queued action is looked at before the
    // tick moves, so it runs on the clock after that.
    clocks(86);
    EXPECT_EQ(looper().transport(), T::playing);
    clocks(1);  // the clock after tick 96 was reached
    EXPECT_EQ(looper().transport(), T::overdubbing);
    request(A::clear);  // clear never waits
    // Clearing during an overdub empties the loop but keeps its length and goes on overdubbing.
    EXPECT_EQ(looper().transport(), T::overdubbing);
    EXPECT_EQ(looper().loop().lengthInTicks, 192u);
}

TEST_F(LooperTest, AQueuedRequestOnALoopNoLongerThanItsQuantumRunsAtTheNextLoopStart) {
    // The quanta are 96 and 384 ticks against a loop of 96. The tick never shows a non-zero
    // multiple of either, so the wrap has to release the request.
    for (const std::string quantum : {"2", "4"}) {
        configure(R"({"launchQuantize":)" + quantum + "}");
        load({});
        request(A::play);
        clocks(10);
        request(A::stop);
        // The tick stands at 95 here, one before the wrap.
        clocks(85);
        EXPECT_EQ(looper().transport(), T::playing) << quantum;
        clocks(1);  // wraps onto tick 0
        EXPECT_EQ(looper().transport(), T::playing) << quantum;
        clocks(1);
        EXPECT_EQ(looper().transport(), T::stopped) << quantum;
    }
}

TEST_F(LooperTest, FeedbackFadesOnlyWhatCameBeforeTheOverdub) {
    load({{0, 60, 100, 0, 1}, {0, 61, 1, 0, 1}},
         {{0, 0xB0, 6, 1, 3}, {0, 0xB0, 38, 1, 3}, {0, 0xB0, 98, 1, 3}, {0, 0xB0, 99, 1, 3}, {0, 0xB0, 7, 1, 3}});
    configure(R"({"feedback":50})");
    // Everything loaded above counts as old from here on; what is played after this line must
    // survive the fade.
    request(A::overdub);
    clocks(5);
    h.send(playedOn(70));
    // On and off fall on the same tick, so the note is stored with the shortest length, 1.
    h.send(playedOff(70));
    looper().setValue(0.0, "feedback");  // 0 removes every old controller the fade may remove
    request(A::play);
    // At 0 every old note and every old controller but data entry goes.
    EXPECT_EQ(looper().loop().events, (std::vector<ProcessorNoteEvent>{{5, 70, 100, 0, 1}}));
    // Controllers 6, 38, 98 and 99 survive even at 0. Controller 7 goes.
    EXPECT_EQ(looper().loop().rawEvents.size(), 4u);

    // Drops the override, so the configured 50 applies: velocity 100 becomes 50, and velocity 1
    // becomes 0.5, which is cut to 0 and removes the note.
    looper().setValue(std::nullopt, "feedback");
    load({{0, 60, 100, 0, 1}, {0, 61, 1, 0, 1}});
    request(A::overdub);
    request(A::stop);  // at 50, velocity 100 halves and velocity 1 goes
    EXPECT_EQ(looper().loop().events, (std::vector<ProcessorNoteEvent>{{0, 60, 50, 0, 1}}));
}

TEST_F(LooperTest, UndoAndRedoSwapOneStep) {
    load({{0, 60, 100, 0, 1}});
    EXPECT_FALSE(looper().hasUndoSnapshot());
    const auto before = looper().loop();
    // The undo copy is taken when the overdub starts and not when it ends.
    request(A::overdub);
    EXPECT_TRUE(looper().hasUndoSnapshot());
    h.send(playedOn(62));
    h.send(playedOff(62));
    // Feedback is at 100, so ending the overdub leaves the older notes as they were.
    request(A::play);
    const auto after = looper().loop();
    ASSERT_NE(after, before);
    looper().undo();
    EXPECT_EQ(looper().loop(), before);
    EXPECT_FALSE(looper().hasUndoSnapshot());
    EXPECT_TRUE(looper().hasRedoSnapshot());
    looper().undo();  // nothing left to undo
    EXPECT_EQ(looper().loop(), before);
    looper().redo();
    EXPECT_EQ(looper().loop(), after);
    EXPECT_TRUE(looper().hasUndoSnapshot());
    EXPECT_FALSE(looper().hasRedoSnapshot());

    // Clear while overdubbing keeps the length and the transport; undo brings it back.
    request(A::overdub);
    request(A::clear);
    EXPECT_EQ(looper().transport(), T::overdubbing);
    // The loop is empty but keeps its 96 ticks, so overdubbing can go on inside the same length.
    EXPECT_EQ(looper().loop(), (ProcessorLoopBuffer{{}, {}, 96}));
    looper().undo();
    EXPECT_EQ(looper().loop(), after);

    // Clearing to empty and undoing makes the transport stopped; redo of the
    // empty loop makes it empty again.
    request(A::stop);
    request(A::clear);
    EXPECT_EQ(looper().transport(), T::empty);
    // The restored loop has content, so a looper that was empty becomes stopped and can be played.
    looper().undo();
    EXPECT_EQ(looper().transport(), T::stopped);
    looper().redo();
    EXPECT_EQ(looper().transport(), T::empty);
}

TEST_F(LooperTest, RecordingOverAStoppedLoopDoesNotSaveItForUndo) {
    load({{0, 60, 100, 0, 1}});
    const auto first = looper().loop();
    request(A::overdub);
    request(A::stop);  // undo slot: the first loop
    // Recording drops the current loop without saving it and leaves the undo slot alone, so the
    // undo below brings back the loop stored by the overdub.
    request(A::record);
    clocks(24);
    request(A::stop);
    looper().undo();
    EXPECT_EQ(looper().loop(), first);
}

TEST_F(LooperTest, DoubleAndHalve) {
    load({{10, 60, 100, 0, 1}, {50, 62, 100, 0, 1}}, {{20, 0xB0, 1, 2, 3}});
    looper().doubleLoopLength();
    // Each event is repeated 96 ticks later: 10 becomes 106, 50 becomes 146 and the controller at
    // 20 becomes 116.
    EXPECT_EQ(
        looper().loop(),
        (ProcessorLoopBuffer{{{10, 60, 100, 0, 1}, {50, 62, 100, 0, 1}, {106, 60, 100, 0, 1}, {146, 62, 100, 0, 1}},
                             {{20, 0xB0, 1, 2, 3}, {116, 0xB0, 1, 2, 3}},
                             192}));
    looper().halveLoopLength();
    // From 192 to 96 and then to 48. The second halving drops the note at 50, which lies past the
    // new end.
    looper().halveLoopLength();
    EXPECT_EQ(looper().loop(), (ProcessorLoopBuffer{{{10, 60, 100, 0, 1}}, {{20, 0xB0, 1, 2, 3}}, 48}));

    request(A::clear);
    request(A::record);
    clocks(10);
    request(A::stop);  // 24 ticks: halving changes nothing
    looper().halveLoopLength();
    EXPECT_EQ(looper().loop().lengthInTicks, 24u);
    request(A::clear);
    looper().doubleLoopLength();  // no length: nothing
    EXPECT_EQ(looper().loop(), ProcessorLoopBuffer{});
}

TEST_F(LooperTest, TriggerPortsRequestTheirActions) {
    looper().trigger("record");
    EXPECT_EQ(looper().transport(), T::recording);
    // 30 ticks round to one beat of 24, so the doubling below gives 48.
    clocks(30);
    looper().trigger("record");  // finishes the recording
    EXPECT_EQ(looper().transport(), T::playing);
    looper().trigger("overdub");
    EXPECT_EQ(looper().transport(), T::overdubbing);
    looper().trigger("play");
    looper().trigger("double");
    EXPECT_EQ(looper().loop().lengthInTicks, 48u);
    looper().trigger("stop");
    EXPECT_EQ(looper().transport(), T::stopped);
    looper().trigger("nonsense");
    // Outside the known actions 0 to 5, so it is ignored, just like the unknown trigger name above
    // it.
    looper().requestTransition(9);
    looper().trigger("clear");
    EXPECT_EQ(looper().transport(), T::empty);
    EXPECT_EQ(looper().triggerPorts().size(), 9u);
    EXPECT_EQ(looper().valuePorts().size(), 4u);
}

// --- texts ------------------------------------------------------------------------------------------

TEST_F(LooperTest, StatusAndPositionTexts) {
    EXPECT_EQ(looper().statusText(), "Empty");
    // An empty looper still shows one bar, never zero bars.
    EXPECT_EQ(looper().positionText(), "1:1 / 1");
    EXPECT_EQ(looperStatusText(T::empty, true), "Ready");
    request(A::record);
    EXPECT_EQ(looper().statusText(), "Recording");
    clocks(60);
    // 60 ticks lie exactly between two and three beats and round up to three, 72 ticks.
    request(A::play);  // 72 ticks
    EXPECT_EQ(looper().statusText(), "Playing");
    clocks(50);
    // Tick 50 is in the third beat of the first bar, and a loop of 72 ticks counts as one bar.
    EXPECT_EQ(looper().positionText(), "1:3 / 1");
    request(A::overdub);
    EXPECT_EQ(looper().statusText(), "Overdubbing");
    request(A::stop);
    EXPECT_EQ(looper().statusText(), "Stopped");
    // Tick 144 is one bar and two beats in, shown from one as 2:3. An empty looper shows 1:1
    // whatever the tick is.
    EXPECT_EQ(looperPositionText(T::playing, 144, 192), "2:3 / 2");
    EXPECT_EQ(looperPositionText(T::empty, 144, 192), "1:1 / 2");
}

// --- metronome ---------------------------------------------------------------------------------------

TEST_F(LooperTest, MetronomeJobsFollowImportsResetsAndBeats) {
    configure("{}");
    EXPECT_EQ(metronome->take(), std::vector<std::string>{"settings 0.80 -"});
    configure(R"({"metronome":true,"metronomeVolume":0.5,"metronomeDeviceUID":"hw:1"})");
    // Every import sends the settings, but enable or disable follows only when the switch changes.
    // That is why the next import, with the metronome still on, sends settings alone.
    EXPECT_EQ(metronome->take(), (std::vector<std::string>{"settings 0.50 hw:1", "enable"}));
    configure(R"({"metronome":true})");
    EXPECT_EQ(metronome->take(), std::vector<std::string>{"settings 0.80 -"});

    load({});
    clocks(30);  // stopped: the tick stands still and nothing clicks
    EXPECT_TRUE(metronome->take().empty());
    request(A::play);
    clocks(96);
    // The clicks fall on ticks 24, 48 and 72. The fourth is on the wrap to tick 0 and is accented
    // as the start of a bar.
    EXPECT_EQ(metronome->take(), (std::vector<std::string>{"click", "click", "click", "ACCENT"}));

    looper().reset();
    EXPECT_EQ(metronome->take(), std::vector<std::string>{"release"});
    EXPECT_EQ(looper().transport(), T::empty);
    configure(R"({"metronome":false})");
    EXPECT_EQ(metronome->take(), (std::vector<std::string>{"settings 0.80 -", "disable"}));
    // The metronome is off in the configuration now, so this reset has nothing to release, unlike
    // the one above.
    looper().reset();
    EXPECT_TRUE(metronome->take().empty());
}

TEST_F(LooperTest, DisablingStopsTheTransportButKeepsTheLoop) {
    load({{0, 60, 100, 0, 1}});
    request(A::play);
    clocks(5);
    looper().setEnabled(false);
    EXPECT_EQ(looper().transport(), T::stopped);
    // Disabling stops the transport but does not rewind it.
    EXPECT_EQ(looper().currentTick(), 5u);
    EXPECT_EQ(looper().loop().events.size(), 1u);
}

TEST(LooperRefresh, ActionsAndRunningClocksPublishARefreshAndEmptyUndoDoesNot) {
    auto looper = std::make_shared<LooperProcessor>(nullptr, std::make_shared<FakeMetronome>());
    const auto ring = DisplayBuffer::create(kDisplayBufferCapacity);
    const UUID node = UUID::random();
    auto chain = ProcessorChain::create(node, looper, ring, nullptr, nullptr);
    chain->setMessageDidExit([](const MIDIEvent&) {});
    looper->setEngineChain(chain);
    const auto refreshes = [&] {
        std::size_t n = 0;
        // Draining empties the ring, so each count covers what happened since the one before.
        for (const auto& e : ring->drain()) {
            const auto* r = e.as<DisplayEvent::RuntimeRefresh>();
            if (r && r->nodeID == node) ++n;
        }
        return n;
    };
    looper->undo();
    looper->redo();
    EXPECT_EQ(refreshes(), 0u);
    looper->requestTransition(static_cast<std::int64_t>(A::play));  // changes nothing, still refreshes
    EXPECT_EQ(refreshes(), 1u);
    for (int i = 0; i < 3; ++i) chain->receive(looperRealTime(0xF8));  // empty: no refresh per clock
    EXPECT_EQ(refreshes(), 0u);
    looper->requestTransition(static_cast<std::int64_t>(A::record));
    for (int i = 0; i < 3; ++i) chain->receive(looperRealTime(0xF8));
    // One refresh for the record action and one for each of the three clocks while recording.
    EXPECT_EQ(refreshes(), 4u);
    // The recording has no length yet, so doubling changes nothing but still publishes a refresh;
    // the reset publishes the second.
    looper->doubleLoopLength();
    looper->reset();
    EXPECT_EQ(refreshes(), 2u);
}

TEST_F(LooperTest, TheFactoryBuildsALooper) {
    EXPECT_EQ(looper().toolType(), ToolType::looper);
    EXPECT_NE(looper().asGenerator(), nullptr);
}

// The looper control reads texts and the loop on the main thread while the
// engine thread records and plays.
TEST_F(LooperTest, MainThreadReadersRunAlongsideTheClock) {
    load({{0, 60, 100, 0, 2}, {12, 64, 100, 1, 2}}, {{6, 0xB0, 1, 1, 3}});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::size_t seen = 0;
        // Runs at least once even if the clock loop finishes first, so the count checked at the
        // end cannot be zero.
        do {
            seen += looper().statusText().size() + looper().positionText().size();
            seen += looper().loop().events.size();
            seen += static_cast<std::size_t>(looper().transport());
            seen += looper().exportConfig() ? 1 : 0;
        } while (!done.load());
        EXPECT_GT(seen, 0u);
    });
    request(A::overdub);
    // 400 clocks go round the loop of 96 more than four times, so recording and playback cross the
    // wrap while the reader copies the loop.
    for (int i = 0; i < 400; ++i) {
        h.send(looperRealTime(0xF8));
        if (i % 7 == 0) h.send(playedOn(40 + i % 20));
        // Uses i - 3 to release the key pressed three clocks before: 47 goes down at i = 7 and up
        // at i = 10.
        if (i % 7 == 3) h.send(playedOff(40 + (i - 3) % 20));
        if (i % 50 == 0) looper().setValue(i % 100, "probability");
        h.take();
    }
    request(A::play);
    looper().doubleLoopLength();
    done = true;
    // The reader uses the fixture's looper, so it must have ended before the test does.
    reader.join();
    EXPECT_EQ(looper().transport(), T::playing);
}

}  // namespace
}  // namespace qv
