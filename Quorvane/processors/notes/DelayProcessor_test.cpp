/*
 * Drives a DelayProcessor through a test harness and a virtual clock, so delays of 100 or 500 ms
 * are checked without waiting. A test sends events, takes what left at once, then moves time on or
 * sends MIDI clocks and compares what leaves next. Messages are delayed either by milliseconds or
 * by a count of clock messages. In both modes a held message is answered at once by an empty last
 * event, which tests check or discard with take() before looking at the delayed output. The later
 * tests pin note order and what disabling and mode changes do to held notes.
 */
#include "Quorvane/processors/notes/DelayProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

constexpr std::uint64_t kMs = 1'000'000;
// A one-byte clock that closes its own batch, so a forwarded one shows up as {{0xF8}, true}.
const MIDIEvent kDelayClock = MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true);

// Tests that configure nothing run in time mode with 100 ms: after(99) is empty and one more
// millisecond brings the message.
class DelayTest : public ::testing::Test {
protected:
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    // Advancing and pumping are separate steps: a due timer hands its work over, and pump() lets
    // it run before the output is collected. take() also empties h.events, so the next check sees
    // only newer output.
    std::vector<Out> after(std::uint64_t ms) {
        vt.advance(ms * kMs);
        h.pump();
        return h.take();
    }
    void clockMode(bool forward, int interval) {
        configure(R"({"delayMs":100,"syncToMidiClock":true,"clockInterval":)" + std::to_string(interval) +
                  R"(,"forwardClock":)" + (forward ? "true" : "false") + "}");
    }

    // Declared before h, which is built with a pointer to vt.timers. Members are destroyed in
    // reverse order, so the timers also outlive the processor.
    testing::VirtualTimers vt;
    testing::ToolHarness<DelayProcessor> h{&vt.timers};
};

TEST_F(DelayTest, TimeModeKeepsSystemExclusiveWholeWithItsOriginalStamp) {
    const std::vector<std::uint8_t> sysex{0xF0, 0x7D, 1, 2, 3, 4, 5, 0xF7};
    h.send(MIDIEvent::fromBytes(sysex, 4242, false));
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_TRUE(h.events[0].isPlaceholder() && h.events[0].isLast);
    EXPECT_EQ(h.events[0].timeStamp, 4242u);
    h.take();
    EXPECT_TRUE(after(99).empty());
    // Stepped by hand instead of through after(), because the checks below need time stamps and
    // Out carries only bytes and flag.
    vt.advance(kMs);
    h.pump();
    ASSERT_EQ(h.events.size(), 2u);  // the empty event closes a batch whose flag was clear
    EXPECT_EQ(h.events[0].allBytes(), sysex);
    EXPECT_EQ(h.events[0].timeStamp, 4242u);
    EXPECT_FALSE(h.events[0].isLast);
    EXPECT_TRUE(h.events[1].isPlaceholder() && h.events[1].isLast);
}

TEST_F(DelayTest, OverrideRoundsAndDelaysBelowOnePassAtOnce) {
    // 2.5 rounds to 3 ms: nothing after 2, the message after 1 more.
    h.processor->setValue(2.5, "delayMs");
    h.send(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));  // real-time messages are delayed too
    h.take();
    EXPECT_TRUE(after(2).empty());
    EXPECT_EQ(after(1), (std::vector<Out>{{{0xF8}, true}}));
    // 0.4 rounds to 0 and -3 is negative, so no marker is sent and the message itself leaves at
    // once.
    for (double live : {0.4, -3.0}) {
        h.processor->setValue(live, "delayMs");
        h.send(msg(0x90, 60, 1));
        EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 1}, true}})) << live;
    }
    // Clearing the override brings back the configured 100 ms.
    h.processor->setValue(std::nullopt, "delayMs");
    h.send(msg(0x90, 60, 1));
    h.take();
    EXPECT_TRUE(after(99).empty());
    EXPECT_EQ(after(1), (std::vector<Out>{{{0x90, 60, 1}, true}}));
}

TEST_F(DelayTest, ResetAndDisableDropWhatTheTimeModeHolds) {
    h.send(msg(0x90, 60, 1));
    h.processor->reset();
    h.send(msg(0x90, 61, 1));
    // Switching off drops note 61 as reset() dropped note 60. Only 62, sent after both, comes out.
    h.processor->setEnabled(false);
    h.processor->setEnabled(true);
    h.send(msg(0x90, 62, 1));
    EXPECT_EQ(h.take().size(), 3u);  // three markers, already sent
    EXPECT_EQ(after(100), (std::vector<Out>{{{0x90, 62, 1}, true}}));
}

TEST_F(DelayTest, ClockModeReleasesOnTheIntervalthClock) {
    clockMode(true, 24);
    // Sent before the note, so it must not count: the release comes with the 24th clock after the
    // note, not the 24th overall.
    h.send(kDelayClock);
    h.send(msg(0x90, 60, 100, true, 9));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xF8}, true}, {{}, true}}));
    for (int i = 1; i < 24; ++i) h.send(kDelayClock);
    EXPECT_EQ(h.take().size(), 23u);
    h.send(kDelayClock);
    // The note goes ahead of the clock that released it and leaves the last flag to that clock.
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].allBytes(), (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(h.events[0].timeStamp, 9u);
    EXPECT_FALSE(h.events[0].isLast);
    EXPECT_EQ(h.events[1].allBytes(), (std::vector<std::uint8_t>{0xF8}));
    EXPECT_EQ(h.processor->pendingCount(), 0u);
}

TEST_F(DelayTest, ClockModeWithoutForwardingSwallowsClocksAndIntervalsBelowTwoMeanTheNextClock) {
    for (int interval : {0, 1}) {
        clockMode(false, interval);
        h.send(msg(0x90, 60, 100));
        h.send(MIDIEvent::shortMessage(0xC0, 3, 0, 2, 0, true));
        h.send(MIDIEvent::shortMessage(0xFA, 0, 0, 1, 0, true));  // start passes at once
        EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}, {{}, true}, {{0xFA}, true}}));
        // Both held messages leave as one batch on this clock, only the second flagged, and the
        // clock is not sent on. The next clock has nothing to release and leaves just an empty
        // last event.
        h.send(kDelayClock);
        EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, false}, {{0xC0, 3}, true}})) << interval;
        h.send(kDelayClock);
        EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}}));
    }
}

TEST_F(DelayTest, StopReleasesEverythingHeldBeforeTheStopItself) {
    clockMode(false, 24);
    h.send(msg(0x90, 60, 100));
    h.send(msg(0x80, 60, 0));
    h.take();
    // No clock has come, so only the stop can have freed the two notes. They form their own batch,
    // closed before the stop.
    h.send(MIDIEvent::shortMessage(0xFC, 0, 0, 1, 0, true));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, false}, {{0x80, 60, 0}, true}, {{0xFC}, true}}));
    EXPECT_EQ(h.processor->pendingCount(), 0u);
    h.send(msg(0x90, 61, 100));
    h.processor->setEnabled(false);
    EXPECT_EQ(h.processor->pendingCount(), 0u);
}

TEST_F(DelayTest, ImportNeedsAllFourKeys) {
    // This text lacks forwardClock, and the next gives a number where a boolean belongs. Either is
    // refused as a whole, so delayMs does not become 5.
    configure(R"({"delayMs":5,"syncToMidiClock":false,"clockInterval":24})");
    configure(R"({"delayMs":5,"syncToMidiClock":1,"clockInterval":24,"forwardClock":true})");
    EXPECT_EQ(h.processor->configuration(), DelayProcessorConfig{});
    configure(R"({"delayMs":5,"syncToMidiClock":true,"clockInterval":12,"forwardClock":false})");
    EXPECT_EQ(h.processor->configuration(), (DelayProcessorConfig{5, true, 12, false}));
    auto data = h.processor->exportConfig();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()),
              R"({"delayMs":5,"syncToMidiClock":true,"clockInterval":12,"forwardClock":false})");
}

TEST_F(DelayTest, ANoteOffNeverOvertakesItsNoteOnWhenTheDelayShortens) {
    // Time mode, the live port shortening the delay.
    configure(R"({"delayMs":500,"syncToMidiClock":false,"clockInterval":24,"forwardClock":true})");
    h.send(msg(0x90, 60, 100));
    h.processor->setValue(100, "delayMs");
    // By the new delay this would be due at 100 ms, but its note-on leaves at 500, so it waits and
    // follows in the same batch.
    h.send(msg(0x80, 60, 0));
    h.take();
    EXPECT_TRUE(after(499).empty());
    EXPECT_EQ(after(1), (std::vector<Out>{{{0x90, 60, 100}, false}, {{0x80, 60, 0}, true}}));
    h.processor->setValue(std::nullopt, "delayMs");

    // Clock mode, the interval shortened by an import.
    clockMode(false, 8);
    h.send(msg(0x90, 62, 100));
    clockMode(false, 2);
    h.send(msg(0x80, 62, 0));
    h.take();
    std::vector<Out> out;
    // By the new interval the note-off would be due on the 2nd clock, its note-on on the 8th.
    // Swallowed clocks leave empty events, which the inner loop skips, so out holds just the notes
    // in the order they left.
    for (int i = 0; i < 8; ++i) {
        h.send(kDelayClock);
        for (auto& o : h.take())
            if (!o.bytes.empty()) out.push_back(o);
    }
    EXPECT_EQ(out, (std::vector<Out>{{{0x90, 62, 100}, false}, {{0x80, 62, 0}, true}}));

    // Back to time mode: what clock mode holds leaves, none of it stranded.
    h.send(msg(0x90, 64, 100));
    h.take();
    configure(R"({"delayMs":0,"syncToMidiClock":false,"clockInterval":24,"forwardClock":true})");
    h.send(msg(0x80, 64, 0));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 64, 100}, false}, {{0x80, 64, 0}, true}}));
}

TEST_F(DelayTest, DisablingStillEndsNotesThatSound) {
    clockMode(false, 4);
    h.send(msg(0x90, 60, 100));
    // The fourth clock sends note 60 on, so its note-off is owed. Note 61 comes later and is still
    // waiting when the node is switched off, so it can be dropped unheard.
    for (int i = 0; i < 4; ++i) h.send(kDelayClock);
    h.send(msg(0x80, 60, 0));
    h.send(msg(0x90, 61, 100));
    h.take();
    h.processor->setEnabled(false);  // no clock reaches it now: the waiting note-off leaves at once
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}}));
    EXPECT_EQ(h.processor->pendingCount(), 0u);
}

// The engine's cut ends what left the node when it is switched: a note-off
// the node still owes from before must not end the key's next press.
TEST_F(DelayTest, ASwitchLeavesNoNoteOffFromBeforeItToEndAPressOfTheSameKey) {
    configure(R"({"delayMs":150,"syncToMidiClock":false,"clockInterval":24,"forwardClock":true})");
    // Pressed and released, switched off, pressed again through the off node.
    h.send(msg(0x90, 60, 100));
    h.send(msg(0x80, 60, 0));
    h.processor->setEnabled(false);
    h.send(msg(0x90, 60, 100));
    EXPECT_EQ(h.take().back(), (Out{{0x90, 60, 100}, true}));
    // The second press went straight through the disabled node. A note-off still pending from the
    // first would arrive within these 150 ms and cut it short.
    EXPECT_TRUE(after(150).empty());

    // Pressed, switched off and on, released, pressed again: the release of
    // the cut press ends nothing, the new press sounds until its own.
    h.processor->setEnabled(true);
    h.send(msg(0x80, 60, 0));  // the press that passed while off
    h.send(msg(0x90, 61, 100));
    h.processor->setEnabled(false);
    h.processor->setEnabled(true);
    h.send(msg(0x80, 61, 0));
    // Velocity 90 tells this press from the cut one at 100.
    h.send(msg(0x90, 61, 90));
    h.take();
    EXPECT_EQ(after(150), (std::vector<Out>{{{0x90, 61, 90}, true}}));
    h.send(msg(0x80, 61, 0));
    h.take();
    EXPECT_EQ(after(150), (std::vector<Out>{{{0x80, 61, 0}, true}}));
}

}  // namespace
}  // namespace qv
