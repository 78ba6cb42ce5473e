/*
 * Runs the keystroke node with a recording key poster and a virtual clock, so key events and their
 * times can be checked without real keys or real waiting. Each test writes a full configuration
 * where it needs one, sends MIDI through the harness and reads the poster's list, which keeps
 * growing during a test. The table of waiting key-ups belongs to the process and not to the
 * fixture, so the exact counts hold only if earlier tests leave nothing waiting.
 */
#include "Quorvane/processors/messages/KeystrokeProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using Key = keys::RecordingKeyPoster::Event;

// Nanoseconds in one millisecond, the unit the virtual clock is advanced in.
constexpr std::uint64_t kKeystrokeMs = 1'000'000;

class KeystrokeTest : public ::testing::Test {
protected:
    // A configuration with the given fields changed from the defaults.
    void configure(const std::string& fields) {
        // Every field is written out because the codec marks each one as required.
        std::string json = R"({"triggerType":0,"triggerChannel":0,"triggerAny":true,"triggerNote":60,"triggerCC":1,)"
                           R"("triggerProgram":0,"triggerMinValue":1,"keyCode":0,"modifierFlags":0,)"
                           R"("keyDisplayName":"","keyboardLayout":0,"actionType":0,"slownessMs":0})";
        // Later keys win in a JSON object read by key: append the overrides.
        if (!fields.empty()) {
            // Removes the closing brace so more fields can follow: `"keyCode":3` makes the text
            // end in `"slownessMs":0,"keyCode":3}`.
            json.pop_back();
            json += "," + fields + "}";
        }
        h.processor->importConfig(ConfigData(json.begin(), json.end()));
    }
    // Key events so far as (down, code) pairs.
    std::vector<std::pair<bool, int>> keys() {
        // Leaves out flags and times; tests that need those read the poster's events directly.
        std::vector<std::pair<bool, int>> r;
        for (auto& e : poster->events()) r.emplace_back(e.down, e.keyCode);
        return r;
    }
    int fired() { return static_cast<int>(poster->events().size()); }

    // The timers and the poster are declared before the harness because its initializer uses them.
    // Members are destroyed in reverse order, so both also outlive the node.
    testing::VirtualTimers vt;
    std::shared_ptr<keys::RecordingKeyPoster> poster = std::make_shared<keys::RecordingKeyPoster>();
    testing::ToolHarness<KeystrokeProcessor> h{poster, &vt.timers};
};

TEST_F(KeystrokeTest, DefaultsPressAndReleaseOnANoteOnAndPassItOn) {
    // Status 0x93 is the fourth channel, which fires because the default trigger channel of 0
    // accepts any.
    h.send(msg(0x93, 60, 100));
    EXPECT_EQ(keys(), (std::vector<std::pair<bool, int>>{{true, 0}, {false, 0}}));
    EXPECT_EQ(h.take().size(), 1u);
}

TEST_F(KeystrokeTest, TriggerRulesByType) {
    struct Case {
        const char* config;
        MIDIEvent event;
        bool fires;
    };
    // Its size is 1, below the two bytes a trigger needs, so it must not fire even under type 4.
    // The three-byte song position next to it does.
    const MIDIEvent clockByte = MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true);
    const MIDIEvent songPosition = MIDIEvent::shortMessage(0xF2, 1, 2, 3, 0, true);
    const Case cases[] = {
        {"", msg(0x90, 60, 0), false},  // velocity 0 is below the minimum of 1
        {R"("triggerType":1)", msg(0x90, 60, 0), true},
        {R"("triggerType":1)", msg(0x80, 60, 127), true},
        {R"("triggerMinValue":64)", msg(0x90, 60, 63), false},
        {R"("triggerMinValue":64)", msg(0x90, 60, 64), true},
        {R"("triggerType":2,"triggerAny":false,"triggerCC":7)", msg(0xB0, 7, 0), false},
        {R"("triggerType":2,"triggerAny":false,"triggerCC":7)", msg(0xB0, 7, 1), true},
        {R"("triggerType":2,"triggerAny":false,"triggerCC":7)", msg(0xB0, 8, 127), false},
        {R"("triggerType":3)", MIDIEvent::shortMessage(0xC0, 9, 0, 2, 0, true), true},
        {R"("triggerType":3,"triggerAny":false,"triggerProgram":5)", MIDIEvent::shortMessage(0xC0, 9, 0, 2, 0, true),
         false},
        {R"("triggerType":3,"triggerAny":false,"triggerProgram":5)", MIDIEvent::shortMessage(0xC0, 5, 0, 2, 0, true),
         true},
        {R"("triggerType":4)", clockByte, false},
        {R"("triggerType":4)", songPosition, true},
        {R"("triggerChannel":2)", msg(0x90, 60, 100), false},
        {R"("triggerChannel":2)", msg(0x91, 60, 100), true},
        {R"("triggerType":9)", msg(0x90, 60, 100), false},
    };
    for (const auto& c : cases) {
        configure(c.config);
        // The poster is not emptied between cases, so each case compares against the count before
        // its own event. A firing press and release adds two events, hence the test for "more" and
        // not for "one more".
        const int before = fired();
        h.send(c.event);
        EXPECT_EQ(fired() > before, c.fires) << c.config << " status " << int(c.event.bytes[0]);
        EXPECT_EQ(h.take().size(), 1u);  // fired or not, the event passes
    }
}

TEST_F(KeystrokeTest, LiveMinimumIsClampedAndTruncated) {
    configure(R"("triggerType":2)");
    struct Case {
        double live;
        std::uint8_t passes, fails;
    };
    // 300 is clamped to 127, so 126 fails and 127 passes. 63.9 is truncated to 63; rounding to 64
    // would make the passing value 63 fail.
    for (const auto& c : {Case{300, 127, 126}, Case{63.9, 63, 62}}) {
        h.processor->setValue(c.live, "triggerMinValue");
        int before = fired();
        // The value that must fail goes first, so the same starting count serves both checks.
        h.send(msg(0xB0, 1, c.fails));
        EXPECT_EQ(fired(), before) << c.live;
        h.send(msg(0xB0, 1, c.passes));
        EXPECT_GT(fired(), before) << c.live;
    }
    // −5 is clamped to 0, so a controller value of 0 now fires although the stored minimum is 1.
    h.processor->setValue(-5, "triggerMinValue");
    int before = fired();
    h.send(msg(0xB0, 1, 0));
    EXPECT_GT(fired(), before);
    h.processor->setValue(std::nullopt, "triggerMinValue");
    before = fired();
    h.send(msg(0xB0, 1, 0));
    EXPECT_EQ(fired(), before);  // back to the stored minimum of 1
}

TEST_F(KeystrokeTest, ActionsKeyDownOnlyAndKeyUpOnlyWithModifiers) {
    // The decimal mask is command and shift combined, as the flags check below confirms.
    configure(R"("actionType":1,"keyCode":12,"modifierFlags":1179648)");
    h.send(msg(0x90, 60, 100));
    configure(R"("actionType":2,"keyCode":12)");
    h.send(msg(0x90, 60, 100));
    const auto events = poster->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].down);  // stays down until something releases it
    EXPECT_EQ(events[0].flags, keys::kCommandFlag | keys::kShiftFlag);
    EXPECT_FALSE(events[1].down);
    EXPECT_EQ(events[1].keyCode, 12);
}

TEST_F(KeystrokeTest, SlowReleaseComesAfterTheDelayAndOverlappingFiresKeepTheirOwn) {
    configure(R"("slownessMs":200,"keyCode":3)");
    const auto start = vt.clock.hostTime();
    h.send(msg(0x90, 60, 100));
    // The presses come at 0 and 50 ms, so their releases are due at 200 and 250 ms. The second
    // press must neither cancel nor replace the first one's release.
    vt.advance(50 * kKeystrokeMs);
    h.send(msg(0x90, 60, 100));
    configure(R"("slownessMs":200,"keyCode":9)");  // does not touch releases already scheduled
    // Brings the clock to 350 ms, past both due times. Both releases must still carry key code 3,
    // the one in force when they were scheduled.
    vt.advance(300 * kKeystrokeMs, 10 * kKeystrokeMs);
    const auto events = poster->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(keys(), (std::vector<std::pair<bool, int>>{{true, 3}, {true, 3}, {false, 3}, {false, 3}}));
    // Measures the first release only, allowing 20 ms either side of the 200 ms delay.
    const auto up = events[2].time - start;
    EXPECT_GE(up, 180 * kKeystrokeMs);
    EXPECT_LE(up, 220 * kKeystrokeMs);
    EXPECT_EQ(KeystrokeProcessor::pendingKeyUpCount(), 0u);
}

TEST_F(KeystrokeTest, ShutdownPostsPendingKeyUpsAtOnce) {
    configure(R"("slownessMs":5000,"keyCode":4)");
    h.send(msg(0x90, 60, 100));
    EXPECT_EQ(KeystrokeProcessor::pendingKeyUpCount(), 1u);
    // Chain and node are destroyed while the release still waits. The table entry holds its own
    // reference to the poster, so the key-up can still be posted.
    h.chain.reset();
    h.processor.reset();  // a removed node's release is still due
    KeystrokeProcessor::postPendingKeyUps();
    EXPECT_EQ(keys(), (std::vector<std::pair<bool, int>>{{true, 4}, {false, 4}}));
    // Goes past the original 5000 ms. The entry was claimed at shutdown, so the timer must not add
    // a third event.
    vt.advance(6000 * kKeystrokeMs, 500 * kKeystrokeMs);
    EXPECT_EQ(poster->events().size(), 2u);  // and not a second time
}

}  // namespace
}  // namespace qv
