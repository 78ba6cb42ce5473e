/*
 * Checks the range of the random velocities and delays, and that note-offs stay behind delayed
 * note-ons, on a virtual clock with a seeded random source. Each test works with whatever the
 * draws give: it looks at whether a placeholder or the note-on came out, or waits past the longest
 * possible delay. Advancing the clock makes timers due and pumping runs their bodies, which lets
 * one test put a note-off between the two.
 */
#include "Quorvane/processors/notes/HumanizeProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

constexpr std::uint64_t kHumanizeMs = 1'000'000;

// The fixed seed makes the draws repeat from run to run, so a failure can be reproduced.
class HumanizeTest : public ::testing::Test {
protected:
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    // Sends a note-on and waits for it; returns its delay in ms and velocity.
    std::pair<int, int> play(std::uint8_t velocity) {
        h.send(msg(0x90, 60, velocity));
        // Step 0 looks before the clock moves, so an undelayed note reports 0 ms. Placeholders
        // have no bytes and are skipped.
        for (int ms = 0; ms <= 1000; ++ms) {
            if (ms > 0) {
                vt.advance(kHumanizeMs);
                h.pump();
            }
            for (auto& o : h.take())
                if (o.bytes.size() == 3) return {ms, o.bytes[2]};
        }
        ADD_FAILURE() << "note-on never left";
        return {-1, -1};
    }

    testing::VirtualTimers vt;
    testing::ToolHarness<HumanizeProcessor> h{&vt.timers, RandomSource(7)};
};

TEST_F(HumanizeTest, VelocitiesStayWithinTheSpreadAndTheLimits) {
    configure(R"({"velocitySpread":10,"timingSpread":0})");
    std::set<int> seen;
    // With 21 equally likely values, 300 draws are practically certain to include both ends, 90
    // and 110.
    for (int i = 0; i < 300; ++i) seen.insert(play(100).second);
    EXPECT_EQ(*seen.begin(), 90);
    EXPECT_EQ(*seen.rbegin(), 110);
    for (int i = 0; i < 100; ++i) {
        // Velocities near the limits could reach 135 or -7 with a spread of 10, so both clamps are
        // exercised.
        EXPECT_LE(play(125).second, 127);
        EXPECT_GE(play(3).second, 1);
    }
    // Around 64 this spread reaches from -236 to 364, so many draws land on each limit.
    configure(R"({"velocitySpread":300,"timingSpread":0})");
    seen.clear();
    for (int i = 0; i < 100; ++i) seen.insert(play(64).second);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 127);
}

TEST_F(HumanizeTest, DelaysSpanZeroToTwiceTheSpreadAndZeroSendsAtOnce) {
    configure(R"({"velocitySpread":0,"timingSpread":20})");
    std::set<int> delays;
    for (int i = 0; i < 300; ++i) {
        h.send(msg(0x90, 60, 100, false, 11));
        // A lone event that is no placeholder means the draw was 0. The clear flag must then
        // survive, as no batch was split.
        if (h.events.size() == 1 && !h.events[0].isPlaceholder()) {
            // Undelayed: the note-on itself, flags as it came, no empty event.
            EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, false}}));
            delays.insert(0);
            continue;
        }
        ASSERT_EQ(h.take(), (std::vector<Out>{{{}, true}}));
        // The longest delay is 40 ms; the extra step would expose a note leaving at 41.
        for (int ms = 1; ms <= 41; ++ms) {
            vt.advance(kHumanizeMs);
            h.pump();
            if (h.events.empty()) continue;
            ASSERT_EQ(h.events.size(), 2u);
            EXPECT_EQ(h.events[0].timeStamp, 11u);
            EXPECT_TRUE(h.events[1].isPlaceholder() && h.events[1].isLast);  // closes the timer's batch
            h.take();
            delays.insert(ms);
            break;
        }
    }
    EXPECT_EQ(*delays.begin(), 0);
    EXPECT_EQ(*delays.rbegin(), 40);
}

TEST_F(HumanizeTest, NoteOffWaitsBehindItsDelayedNoteOn) {
    configure(R"({"velocitySpread":0,"timingSpread":20})");
    for (int i = 0; i < 50; ++i) {
        h.send(msg(0x91, 60, 100));
        // A delayed note-on is replaced by one closing placeholder, which tells the two cases
        // apart without knowing the draw.
        const bool delayed = h.events.size() == 1 && h.events[0].isPlaceholder();
        h.take();
        h.send(msg(0x81, 60, 0));
        h.send(msg(0x81, 61, 0));  // another key passes at once
        if (delayed) {
            EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}, {{0x81, 61, 0}, true}}));
            // 40 ms covers the longest delay, so the note-on is due whatever was drawn. Its
            // note-off must follow in the same pump.
            vt.advance(40 * kHumanizeMs);
            h.pump();
            EXPECT_EQ(h.take(), (std::vector<Out>{{{0x91, 60, 100}, true}, {{0x81, 60, 0}, true}}));
        } else {
            EXPECT_EQ(h.take(), (std::vector<Out>{{{0x81, 60, 0}, true}, {{0x81, 61, 0}, true}}));
        }
    }
}

// The timer has fired but the engine has not yet run its body when the
// note-off comes: the note-off must still wait for its note-on.
TEST_F(HumanizeTest, NoteOffArrivingWhileTheTimerBodyWaitsForTheEngineStaysBehind) {
    configure(R"({"velocitySpread":0,"timingSpread":20})");
    h.send(msg(0x90, 64, 90));
    // Finishes each undelayed note and presses the key again until one is held back; the case
    // under test needs a pending timer.
    while (!(h.events.size() == 1 && h.events[0].isPlaceholder())) {  // until a delayed one
        vt.advance(40 * kHumanizeMs);
        h.pump();
        h.take();
        h.send(msg(0x80, 64, 0));
        h.take();
        h.send(msg(0x90, 64, 90));
    }
    h.take();
    vt.advance(40 * kHumanizeMs);  // due: the body is handed to the engine
    // No pump has run yet, so the note-on is still recorded as waiting and the note-off has to
    // give way to a placeholder.
    h.send(msg(0x80, 64, 0));      // the engine handles the note-off first
    EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}}));
    h.pump();
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 64, 90}, true}, {{0x80, 64, 0}, true}}));
}

TEST_F(HumanizeTest, ResetDropsDelayedNotesAndTheirNoteOffs) {
    // Delays from 0 to 500 ms make a draw of 0 unlikely. An undelayed note-on would stay in the
    // output and fail the check for empty events below.
    configure(R"({"velocitySpread":0,"timingSpread":250})");
    for (int i = 0; i < 5; ++i) {
        h.send(msg(0x90, 60 + i, 100));
        h.send(msg(0x80, 60 + i, 0));
    }
    h.processor->reset();
    // One millisecond past the longest delay, so timers from before the reset have all come due.
    vt.advance(501 * kHumanizeMs);
    h.pump();
    for (auto& o : h.take()) EXPECT_TRUE(o.bytes.empty());
    h.send(msg(0x80, 60, 0));  // nothing waits any more
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}}));
    EXPECT_GE(play(100).first, 0);  // a later note still leaves
}

TEST_F(HumanizeTest, ZeroSpreadsVelocityZeroAndOverridesPassUnchanged) {
    configure(R"({"velocitySpread":0,"timingSpread":0})");
    h.send(msg(0x90, 60, 100));
    configure(R"({"velocitySpread":10,"timingSpread":20})");
    // Velocity 0 makes this a note-off, so neither spread applies to it although both are set.
    h.send(msg(0x90, 60, 0));
    // 0.4 rounds to 0 and replaces the configured 20, and the negative velocity spread means no
    // change.
    h.processor->setValue(0.4, "timingSpread");
    h.processor->setValue(-2, "velocitySpread");
    h.send(msg(0x90, 61, 100));
    h.processor->setValue(std::nan(""), "velocitySpread");  // not a number: the configured spread
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true}, {{0x90, 60, 0}, true}, {{0x90, 61, 100}, true}}));
    const auto [delay, velocity] = play(100);
    // The timing override is still in force; only the velocity spread went back to the configured
    // 10.
    EXPECT_EQ(delay, 0);
    EXPECT_NEAR(velocity, 100, 10);
}

TEST_F(HumanizeTest, AKeyPressedTwiceEndsBothNotesWhateverTheDraws) {
    configure(R"({"velocitySpread":0,"timingSpread":30})");
    // Note-ons add one and note-offs take one away, so 0 means that every start was matched by an
    // end.
    int sounding = 0;
    auto count = [&] {
        for (const auto& o : h.take())
            if (o.bytes.size() == 3) sounding += (o.bytes[0] & 0xF0) == 0x90 ? 1 : -1;
    };
    for (int round = 0; round < 40; ++round) {
        // All four arrive with no time between them, so either, both or neither of the note-ons
        // may still be waiting when the note-offs come.
        for (std::uint8_t s : {0x90, 0x90, 0x80, 0x80}) {
            h.send(msg(s, 60, s == 0x90 ? 100 : 0));
            count();
        }
        // 100 ms, beyond the 60 ms that a spread of 30 allows, so nothing carries over into the
        // next round.
        vt.advance(100'000'000);
        h.pump();
        count();
        EXPECT_EQ(sounding, 0) << "round " << round;
        sounding = 0;
    }
}

}  // namespace
}  // namespace qv
