/*
 * Runs SmoothProcessor on virtual timers, so glides advance only when a test moves the clock. A
 * test sends controller values, takes the immediate output, then flushes or advances the timers
 * and compares the values the ticks sent. The expected numbers follow from the default slew of 200
 * ms, which gives steps of 127 / 12, about 10.58, rounded when sent.
 */
#include "Quorvane/processors/messages/SmoothProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

constexpr std::uint64_t kTick = SmoothProcessor::kTickNanos;

// Shared fixture: vt supplies the clock and h the processor with its recorded output. tickValues
// empties that record, so immediate output has to be taken first or it would be counted among the
// ticks.
class SmoothTest : public ::testing::Test {
protected:
    // Values of the controller messages the ticks sent so far.
    std::vector<int> tickValues() {
        // Ticks are handed to the engine thread, so that queue has to be run before the output is
        // read.
        h.pump();
        std::vector<int> values;
        // Anything that is not a three-byte message shows up as -1, so a stray placeholder fails
        // the comparison.
        for (auto& o : h.take()) values.push_back(o.bytes.size() == 3 ? o.bytes[2] : -1);
        return values;
    }
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }

    // Declared before h, which points to its timers; h is destroyed first and can still cancel its
    // timer there.
    testing::VirtualTimers vt;
    testing::ToolHarness<SmoothProcessor> h{&vt.timers};
};

TEST_F(SmoothTest, FullSweepGlidesInTwelveTicksThenTheTimerStops) {
    h.send(msg(0xB0, 1, 0));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 1, 0}, true}}));  // first value passes
    h.send(msg(0xB0, 1, 127, true, 55));
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_TRUE(h.events[0].isPlaceholder());
    EXPECT_TRUE(h.events[0].isLast);
    EXPECT_EQ(h.events[0].timeStamp, 55u);
    h.take();

    vt.timers.flush();  // the first tick is due at once
    // The flush gives the first tick and the advance eleven more, twelve in all. The third stands
    // at 31.75 and is sent as 32.
    vt.advance(11 * kTick, kTick);
    EXPECT_EQ(tickValues(), (std::vector<int>{11, 21, 32, 42, 53, 64, 74, 85, 95, 106, 116, 127}));
    EXPECT_FALSE(h.processor->isTimerRunning());
    vt.advance(5 * kTick, kTick);
    EXPECT_TRUE(tickValues().empty());
}

TEST_F(SmoothTest, ThresholdPassesJumpsUpToItAndGlidesLargerOnes) {
    configure(R"({"slewMs":200,"threshold":10})");
    h.send(msg(0xB0, 7, 50));
    h.send(msg(0xB0, 7, 60));  // a jump of exactly 10 passes
    h.send(msg(0xB0, 7, 71));  // 11 glides
    const auto out = h.take();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].bytes, (std::vector<std::uint8_t>{0xB0, 7, 60}));
    EXPECT_TRUE(out[2].bytes.empty());
    vt.timers.flush();
    // A step from 60 reaches 70.58, within half a unit of 71, so the glide ends there on its first
    // tick.
    EXPECT_EQ(tickValues(), (std::vector<int>{71}));  // one step reaches it
}

TEST_F(SmoothTest, SmallChangeWithThresholdZeroIsSentByTheNextTick) {
    h.send(msg(0xB0, 1, 40));
    h.send(msg(0xB0, 1, 41));
    h.take();
    vt.timers.flush();
    // The step of 10.58 is cut off at the target, so a change of 1 does not overshoot.
    EXPECT_EQ(tickValues(), (std::vector<int>{41}));
}

TEST_F(SmoothTest, SlewZeroPassesEverythingAndStartsNoTimer) {
    configure(R"({"slewMs":0,"threshold":0})");
    h.send(msg(0xB0, 1, 0));
    h.send(msg(0xB0, 1, 127));
    EXPECT_EQ(h.take().size(), 2u);
    EXPECT_FALSE(h.processor->isTimerRunning());
    EXPECT_EQ(vt.timers.activeCount(), 0u);
}

TEST_F(SmoothTest, ResetStopsTheGlideAndTheNextValuePassesAtOnce) {
    h.send(msg(0xB0, 1, 0));
    h.send(msg(0xB0, 1, 127));
    h.take();
    vt.timers.flush();
    vt.advance(2 * kTick, kTick);
    // One tick from the flush and two from the advance leave the glide unfinished, so reset has
    // something to stop.
    EXPECT_EQ(tickValues().size(), 3u);
    h.processor->reset();
    EXPECT_FALSE(h.processor->isTimerRunning());
    vt.advance(10 * kTick, kTick);
    EXPECT_TRUE(tickValues().empty());
    h.send(msg(0xB0, 1, 100));
    // The old value is forgotten: 100 passes as a first value, though it is far from where the
    // glide stopped.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 1, 100}, true}}));
}

TEST_F(SmoothTest, SameControllerOnTwoChannelsGlidesIndependently) {
    h.send(msg(0xB0, 1, 0));
    h.send(msg(0xB1, 1, 127));
    h.send(msg(0xB0, 1, 127));  // up on channel 1
    h.send(msg(0xB1, 1, 0));    // down on channel 2
    h.take();
    vt.timers.flush();
    h.pump();
    auto first = h.take();
    ASSERT_EQ(first.size(), 2u);
    // Sorted by bytes so that the test does not depend on the order in which controllers are
    // visited.
    std::sort(first.begin(), first.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; });
    EXPECT_EQ(first[0].bytes, (std::vector<std::uint8_t>{0xB0, 1, 11}));
    EXPECT_EQ(first[1].bytes, (std::vector<std::uint8_t>{0xB1, 1, 116}));
}

TEST_F(SmoothTest, NewValueMidGlideTurnsFromTheValueReached) {
    h.send(msg(0xB0, 1, 0));
    h.send(msg(0xB0, 1, 127));
    h.take();  // the first value and the held one's placeholder
    vt.timers.flush();
    vt.advance(kTick, kTick);
    EXPECT_EQ(tickValues(), (std::vector<int>{11, 21}));
    h.send(msg(0xB0, 1, 0));  // back down from the value reached
    h.take();                 // its placeholder
    // The glide had reached about 21.17, so one step down gives 10.58, sent as 11. Turning from
    // the old target 127 would give 116.
    vt.advance(kTick, kTick);
    EXPECT_EQ(tickValues(), (std::vector<int>{11}));
}

TEST_F(SmoothTest, OtherMessagesPassUnchanged) {
    h.send(msg(0x90, 60, 100));
    h.send(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
    // A pitch bend has three bytes like a control change, so it checks that the status is tested
    // as well as the size.
    h.send(msg(0xE0, 0, 64));
    EXPECT_EQ(h.take().size(), 3u);
    EXPECT_EQ(vt.timers.activeCount(), 0u);
}

TEST_F(SmoothTest, LiveSlewOverridesConfigurationUntilCleared) {
    h.processor->setValue(0.4, "slewMs");  // rounds to 0: smoothing off
    h.send(msg(0xB0, 1, 0));
    h.send(msg(0xB0, 1, 127));
    EXPECT_EQ(h.take().back().bytes, (std::vector<std::uint8_t>{0xB0, 1, 127}));
    h.processor->setValue(std::nullopt, "slewMs");
    // With the override gone the configured 200 ms applies again, so the jump from 127 to 0 is
    // held back and leaves an empty placeholder.
    h.send(msg(0xB0, 1, 0));
    EXPECT_TRUE(h.take().back().bytes.empty());
}

}  // namespace
}  // namespace qv
