/*
 * Drives an LFOProcessor through a harness with hand-made events and compares the output with
 * values worked out from the waveforms. Settings builds the JSON records that the tests import,
 * and the fixture sends clocks and collects the controller values. The processor carries its tick
 * count from one send to the next, and across imports too, so the expected numbers depend on the
 * order of the calls. Where a known start matters, a test uses the fresh fixture or calls reset()
 * first.
 */
#include "Quorvane/processors/sequencers/LFOProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;
using Bytes = std::vector<std::uint8_t>;

// The clock is not marked last by default, so a true mark on the output of a consumed clock comes
// from the processor.
MIDIEvent clockTick(bool isLast = false, std::uint64_t t = 77) {
    return MIDIEvent::shortMessage(0xF8, 0, 0, 1, t, isLast);
}

// A synced sine, one cycle a quarter note, 0..127 on controller 1, unless changed.
struct Settings {
    int waveform = 0;
    int division = 1;
    int low = 0, high = 127;
    int cc = 1;
    bool triggered = false, forward = false;
    // The record's JSON; `skip` leaves one key out, `badType` writes it as a string.
    std::string json(const std::string& skip = "", const std::string& badType = "") const {
        const std::pair<std::string, std::string> fields[] = {
            {"waveform", std::to_string(waveform)}, {"rateHz", "1.0"}, {"syncToMidiClock", "true"},
            {"clockDivision", std::to_string(division)}, {"depthMin", std::to_string(low)},
            {"depthMax", std::to_string(high)}, {"targetCC", std::to_string(cc)}, {"phaseOffset", "0.0"},
            {"triggeredMode", triggered ? "true" : "false"}, {"forwardClock", forward ? "true" : "false"}};
        std::string out;
        for (const auto& [key, value] : fields) {
            if (key == skip) continue;
            // The first key written opens the brace and later ones begin with a comma, so the text
            // stays valid JSON even when `skip` names the first field.
            out += (out.empty() ? "{\"" : ",\"") + key + "\":" + (key == badType ? "\"" + value + "\"" : value);
        }
        return out + "}";
    }
};

class LFOTest : public ::testing::Test {
protected:
    // The outcome of the import is not checked here. A refused record leaves the earlier
    // configuration in force, which the bad-import test relies on.
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    void configure(const Settings& settings) { configure(settings.json()); }
    // The CC values of `count` ticks.
    std::vector<int> tickValues(int count) {
        // Only three-byte messages are collected, so placeholders and forwarded clocks drop out
        // and each synced tick adds one value.
        std::vector<int> values;
        for (int i = 0; i < count; ++i) {
            h.send(clockTick());
            for (const auto& o : h.take())
                if (o.bytes.size() == 3) values.push_back(o.bytes[2]);
        }
        return values;
    }

    // The fixed seed keeps the inequalities in the random test repeatable; with a fresh seed two
    // draws could round to the same data byte.
    testing::ToolHarness<LFOProcessor> h{std::optional<std::uint64_t>(7)};
};

TEST_F(LFOTest, DefaultsPassEverythingAndGenerateNothing) {
    // With syncing off a clock is an ordinary message. The inputs carry different end marks, and
    // each must come out as it went in.
    for (auto e : {clockTick(true), msg(0x90, 60, 100), msg(0xB0, 1, 5, false), MIDIEvent::placeholder(3, true)}) {
        h.send(e);
        EXPECT_EQ(h.take(), (std::vector<Out>{{e.allBytes(), e.isLast}}));
    }
    // The whole text is compared, so the key order and the written form of numbers, such as 1.0,
    // are checked too.
    const std::string expected =
        R"({"waveform":0,"rateHz":1.0,"syncToMidiClock":false,"clockDivision":1,"depthMin":0,"depthMax":127,)"
        R"("targetCC":1,"phaseOffset":0.0,"triggeredMode":false,"forwardClock":false})";
    EXPECT_EQ(h.processor->exportConfig(), ConfigData(expected.begin(), expected.end()));
}

TEST_F(LFOTest, SyncedSineFollowsTheClock) {
    configure(Settings{});
    // The count rises before the phase is taken, so index i holds tick i + 1: the sine's peak,
    // tick 6, is at index 5 and its trough, tick 18, at index 17.
    const auto values = tickValues(24);
    ASSERT_EQ(values.size(), 24u);
    EXPECT_EQ(values[0], 80);   // phase 1/24: 79.94
    EXPECT_EQ(values[5], 127);  // a quarter cycle
    EXPECT_EQ(values[17], 0);   // three quarters
    EXPECT_EQ(values[23], 64);  // phase 0: 63.5, half away from zero
}

TEST_F(LFOTest, EachTickSendsTheControlChangeThenEndsTheBatch) {
    configure(Settings{});
    h.send(clockTick(false, 5));
    // The events are read directly, to check time stamps and the placeholder as well as the bytes.
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].allBytes(), (Bytes{0xB0, 1, 80}));
    EXPECT_TRUE(h.events[0].isLast);
    EXPECT_EQ(h.events[0].timeStamp, 5u);
    EXPECT_TRUE(h.events[1].isPlaceholder());  // the clock is consumed
    EXPECT_TRUE(h.events[1].isLast);
    EXPECT_EQ(h.events[1].timeStamp, 5u);
    h.take();
    configure(Settings{.forward = true});
    h.send(clockTick(false));
    // The second import did not restart the count. Tick 2 has phase 1/12, where the sine level is
    // 0.75, and 0.75 × 127 = 95.25. The forwarded clock keeps its own false mark.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 1, 95}, true}, {{0xF8}, false}}));  // tick 2, forwarded after it
}

TEST_F(LFOTest, OutputChannelFollowsTheLastNote) {
    configure(Settings{});
    h.send(msg(0x92, 60, 100));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x92, 60, 100}, true}}));
    h.send(clockTick());
    EXPECT_EQ(h.take().front().bytes[0], 0xB2);
    // A note-off moves the output channel just as a note-on does.
    h.send(msg(0x84, 60, 0));
    h.take();
    h.send(clockTick());
    EXPECT_EQ(h.take().front().bytes[0], 0xB4);
    h.processor->reset();  // keeps the channel
    h.send(clockTick());
    // The value 80 belongs to tick 1, so the count was cleared while channel 4 survived.
    EXPECT_EQ(h.take().front().bytes, (Bytes{0xB4, 1, 80}));
}

TEST_F(LFOTest, WaveformsAndRanges) {
    struct Case {
        int waveform, division, low, high;
        std::vector<int> first;  // values of the first ticks
    };
    // Each expected value is low + (high - low) × level at phases 1/24, 2/24 and 3/24. The
    // triangle starts at 2 × 1/24 × 120 = 10. Division -3 gives period 1 like division 0, so the
    // sine stays at level 0.5: 20 + 20 × 0.5 = 30.
    const Case cases[] = {
        {1, 1, 0, 120, {10, 20, 30}},     // triangle rising
        {2, 1, 0, 127, {127, 127, 127}},  // square high half
        {3, 1, 0, 24, {1, 2, 3}},         // rising ramp
        {4, 1, 0, 24, {23, 22, 21}},      // falling ramp
        {3, 1, 24, 0, {23, 22, 21}},      // inverted range inverts
        {9, 1, 0, 127, {0, 0, 0}},        // unknown waveform: level 0
        {0, 0, 0, 127, {64, 64, 64}},     // period 1: phase always 0
        {0, -3, 20, 40, {30, 30, 30}},
        {3, 1, -50, 500, {0, 0, 19}},     // limited to 0..127: -27, -4, 19
    };
    for (const auto& c : cases) {
        configure(Settings{.waveform = c.waveform, .division = c.division, .low = c.low, .high = c.high});
        // An import keeps the tick count, so without this reset a case would start where the one
        // before it stopped.
        h.processor->reset();
        EXPECT_EQ(tickValues(static_cast<int>(c.first.size())), c.first) << c.waveform << " " << c.division;
    }
}

TEST_F(LFOTest, LiveTargetAndDepthOverrides) {
    configure(Settings{});
    h.processor->setValue(200, "targetCC");
    h.send(clockTick());
    EXPECT_EQ(h.take().front().bytes[1], 127);
    h.processor->setValue(-5, "targetCC");
    h.send(clockTick());
    EXPECT_EQ(h.take().front().bytes[1], 0);
    // NaN selects the top controller, unlike a depth that is not finite, which is ignored in
    // favour of the stored one.
    h.processor->setValue(std::nan(""), "targetCC");
    h.send(clockTick());
    EXPECT_EQ(h.take().front().bytes[1], 127);
    h.processor->setValue(12.9, "targetCC");
    h.send(clockTick());
    EXPECT_EQ(h.take().front().bytes[1], 12);
    h.processor->setValue(std::nullopt, "targetCC");

    // The clocks above moved the phase. Counting from 0 again makes the sixth tick the sine's
    // peak, where the value equals the high depth.
    h.processor->reset();
    h.processor->setValue(64, "depthMax");
    EXPECT_EQ(tickValues(6).back(), 64);  // the top of the halved range
    h.processor->setValue(std::numeric_limits<double>::infinity(), "depthMax");  // not a number to use
    // These ticks run on from tick 7 to tick 18, the sine's trough, so the last value is the low
    // depth.
    EXPECT_EQ(tickValues(12).back(), 0);
    h.processor->setValue(std::nullopt, "depthMax");
}

TEST_F(LFOTest, StoredControllerAboveTheDataRangeIsLimited) {
    // 200 fits the 8-bit field and is imported as it is; the limit applies only when the message
    // is built.
    configure(Settings{.cc = 200});
    h.send(clockTick());
    EXPECT_EQ(h.take().front().bytes, (Bytes{0xB0, 127, 80}));
}

TEST_F(LFOTest, TriggeredModeRestartsOnANoteOnWithVelocity) {
    // A rising ramp to 24 over 24 ticks sends the tick number itself, so the values show the count
    // directly.
    configure(Settings{.waveform = 3, .high = 24, .triggered = true});
    EXPECT_EQ(tickValues(3), (std::vector<int>{1, 2, 3}));
    h.send(msg(0x90, 60, 0));  // velocity 0: no restart
    h.take();
    EXPECT_EQ(tickValues(1), (std::vector<int>{4}));
    h.send(msg(0x90, 60, 1));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 1}, true}}));  // passed on itself
    EXPECT_EQ(tickValues(2), (std::vector<int>{1, 2}));
}

TEST_F(LFOTest, RandomDrawsOnlyNearTheCycleStart) {
    configure(Settings{.waveform = 5});
    const auto values = tickValues(48);
    // Low end until the tick that completes the cycle draws a level, held for a cycle.
    for (int i = 0; i < 23; ++i) EXPECT_EQ(values[i], 0) << i;
    // Stops before index 47, because tick 48 is at phase 0 and draws again.
    for (int i = 24; i < 47; ++i) EXPECT_EQ(values[i], values[23]) << i;

    configure(Settings{.waveform = 5, .division = 5});  // 120 ticks a cycle: phase 1/120 is below 0.01
    h.processor->reset();
    const auto slow = tickValues(121);
    EXPECT_NE(slow[0], 0);  // the first tick draws
    // Tick 2 has phase 2/120, about 0.017, which is past the drawing window, so the level holds
    // through tick 119 at index 118.
    EXPECT_EQ(slow[1], slow[0]);
    EXPECT_EQ(slow[118], slow[0]);
    EXPECT_NE(slow[119], slow[120]);  // ticks 120 and 121 draw in a row
}

TEST_F(LFOTest, DisablingClearsThePhaseAndStillWithholdsTheClock) {
    configure(Settings{});
    tickValues(5);
    h.processor->setEnabled(false);
    h.send(clockTick(false, 8));
    // The clock went in without the end mark; the true mark is the placeholder's.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}}));
    h.send(msg(0x90, 60, 100));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true}}));
    h.processor->setEnabled(true);
    // Had the count survived, this would be tick 6 and send 127.
    EXPECT_EQ(tickValues(1), (std::vector<int>{80}));  // starts again at tick 1

    configure(Settings{.forward = true});
    h.processor->setEnabled(false);
    h.send(clockTick(false));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xF8}, false}}));  // forwarded when the tool forwards
}

TEST_F(LFOTest, BadImportKeepsTheConfiguration) {
    configure(Settings{});
    const auto before = h.processor->exportConfig();
    const Settings settings;
    // In turn: the last key missing, the first key missing, a string for a boolean, a string for a
    // number, a controller too large for 8 bits, and text that is not JSON.
    for (const std::string& bad : {settings.json("forwardClock"), settings.json("waveform"),
                                   settings.json("", "syncToMidiClock"), settings.json("", "rateHz"),
                                   Settings{.cc = 300}.json(), std::string("{]")}) {
        configure(bad);
        EXPECT_EQ(h.processor->exportConfig(), before) << bad;
    }
}

}  // namespace
}  // namespace qv
