/*
 * Sends messages one at a time and reads the output as byte lists with batch flags, or as raw
 * events where a placeholder's own fields matter. Most checks go through passedClocks(), which
 * turns a run of clocks into the numbers of those that passed. The processor lives for a whole
 * test, so each run starts from the count the last one left, unless an import or a start message
 * has set it to 0 in between.
 */
#include "Quorvane/processors/notes/ClockDividerProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

// One status byte and the fixed time stamp 9, which the placeholder check further down expects to
// find again.
MIDIEvent dividerRealTime(std::uint8_t status, bool isLast = true) {
    return MIDIEvent::shortMessage(status, 0, 0, 1, 9, isLast);
}

class ClockDividerTest : public ::testing::Test {
protected:
    // The import's outcome is not checked here, so the same helper serves for records that must be
    // refused.
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    // The 1-based numbers of the clocks that passed among `count` sent.
    std::vector<int> passedClocks(int count) {
        std::vector<int> passed;
        for (int i = 1; i <= count; ++i) {
            h.send(dividerRealTime(0xF8));
            const auto out = h.take();
            // The size alone does not tell: a swallowed clock that ends its batch shows up as one
            // entry without bytes.
            if (out.size() == 1 && out[0].bytes == std::vector<std::uint8_t>{0xF8}) passed.push_back(i);
        }
        return passed;
    }

    testing::ToolHarness<ClockDividerProcessor> h;
};

TEST_F(ClockDividerTest, DefaultsPassEveryOtherClockStartingWithTheFirst) {
    h.send(dividerRealTime(0xFA));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xFA}, true}}));
    EXPECT_EQ(passedClocks(5), (std::vector<int>{1, 3, 5}));
}

TEST_F(ClockDividerTest, DivisionFourPhaseTwoPassesTheThirdOfEachGroup) {
    configure(R"({"division":4,"phaseOffset":2,"forwardTransport":true,"resetOnStart":true})");
    passedClocks(1);  // leaves the count off zero; start restarts it
    h.send(dividerRealTime(0xFA));
    h.take();
    // Without the restart the count would begin at 1, and clocks 2, 6 and 10 would pass instead.
    EXPECT_EQ(passedClocks(12), (std::vector<int>{3, 7, 11}));
}

TEST_F(ClockDividerTest, DivisionAndPhaseAreLimited) {
    struct Case {
        const char* json;
        std::vector<int> passed;
    };
    const Case cases[] = {
        {R"({"division":1,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})", {1, 2, 3, 4, 5, 6, 7, 8}},
        {R"({"division":0,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})", {1, 2, 3, 4, 5, 6, 7, 8}},
        {R"({"division":-3,"phaseOffset":5,"forwardTransport":true,"resetOnStart":true})", {1, 2, 3, 4, 5, 6, 7, 8}},
        {R"({"division":4,"phaseOffset":7,"forwardTransport":true,"resetOnStart":true})", {4, 8}},
        {R"({"division":4,"phaseOffset":-2,"forwardTransport":true,"resetOnStart":true})", {1, 5}},
    };
    // Divisions 0 and -3 act as 1, which pulls phase 5 down to 0. With division 4, phase 7 acts as
    // 3 and passes clocks 4 and 8, while phase -2 acts as 0 and passes 1 and 5.
    for (const auto& c : cases) {
        configure(c.json);  // import restarts the count
        EXPECT_EQ(passedClocks(8), c.passed) << c.json;
    }
    // 100 is limited to 32, so the passing clocks lie 32 apart.
    configure(R"({"division":100,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})");
    EXPECT_EQ(passedClocks(66), (std::vector<int>{1, 33, 65}));
}

TEST_F(ClockDividerTest, LiveDivisionIsRoundedAndLimited) {
    configure(R"({"division":8,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})");
    // 1.5 is rounded to 2, so every other clock passes.
    h.processor->setValue(1.5, "division");
    EXPECT_EQ(passedClocks(5), (std::vector<int>{1, 3, 5}));
    h.processor->setValue(std::nan(""), "division");  // no number: the configured 8
    // Imported again only to restart the count, which five clocks at division 2 left at 1; from
    // there the eighth clock would pass, not the first and ninth.
    configure(R"({"division":8,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})");
    EXPECT_EQ(passedClocks(9), (std::vector<int>{1, 9}));
    h.processor->setValue(std::nullopt, "division");
    // A port of another name is ignored: had this set the division to 2, clocks 1 and 3 would pass
    // below, not 1 and 4.
    h.processor->setValue(2.0, "other");
    configure(R"({"division":3,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})");
    EXPECT_EQ(passedClocks(4), (std::vector<int>{1, 4}));
}

TEST_F(ClockDividerTest, LoweringTheDivisionMidCountSwallowsOnceAndWraps) {
    configure(R"({"division":8,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})");
    passedClocks(6);  // count now 6
    // Unlike an import, a live value leaves the count where it is.
    h.processor->setValue(4, "division");
    // 6 is past the new division: swallowed, then 7 % 4 = 3 swallowed, then 0 passes.
    EXPECT_EQ(passedClocks(3), (std::vector<int>{3}));
}

TEST_F(ClockDividerTest, TransportIsSwallowedWhenNotForwarded) {
    configure(R"({"division":2,"phaseOffset":0,"forwardTransport":false,"resetOnStart":true})");
    for (std::uint8_t status : {0xFA, 0xFB, 0xFC}) {
        h.send(dividerRealTime(status, true));
        // The entry without bytes is the placeholder; one that does not end the batch gives no
        // entry at all, as the next check shows.
        EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}}));  // ends the batch
        h.send(dividerRealTime(status, false));
        EXPECT_TRUE(h.take().empty());
    }
    // A swallowed clock keeps the incoming flag and time stamp.
    passedClocks(1);
    // The count is 1 and the phase 0, so this clock is held back.
    h.send(dividerRealTime(0xF8, true));
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_TRUE(h.events[0].isPlaceholder());
    EXPECT_TRUE(h.events[0].isLast);
    EXPECT_EQ(h.events[0].timeStamp, 9u);
}

TEST_F(ClockDividerTest, WithoutResetOnStartContinueResumesTheCount) {
    configure(R"({"division":3,"phaseOffset":0,"forwardTransport":true,"resetOnStart":false})");
    // The two clocks had counts 0 and 1, which leaves the count at 2 for the stop and continue
    // that follow.
    EXPECT_EQ(passedClocks(2), (std::vector<int>{1}));
    h.send(dividerRealTime(0xFC));
    h.send(dividerRealTime(0xFB));
    h.take();
    EXPECT_EQ(passedClocks(3), (std::vector<int>{2}));  // the group's third, then a new group
    h.processor->reset();                               // leaves the count alone (at 2)
    EXPECT_EQ(passedClocks(3), (std::vector<int>{2}));
}

TEST_F(ClockDividerTest, OtherMessagesPassAndBadImportsChangeNothing) {
    // 0xFE shows that real-time messages other than clock and transport pass too, and the
    // placeholder that an event without bytes does.
    for (auto e : {msg(0x90, 60, 100), msg(0xB3, 7, 1, false), MIDIEvent::shortMessage(0xC0, 5, 0, 2, 0, true),
                   dividerRealTime(0xFE), MIDIEvent::placeholder(0, true)}) {
        h.send(e);
        EXPECT_EQ(h.take(), (std::vector<Out>{{e.allBytes(), e.isLast}}));
    }
    // Moves the count off 0 so that a restart by a refused import could be seen: clock 1 would
    // then pass at the end instead of clock 2.
    passedClocks(1);  // count 1
    const auto before = h.processor->exportConfig();
    // A missing key, a string or fraction for the division, and unfinished JSON each refuse the
    // whole record.
    for (const char* bad : {R"({"division":4,"phaseOffset":0,"forwardTransport":true})",
                            R"({"division":"4","phaseOffset":0,"forwardTransport":true,"resetOnStart":true})",
                            R"({"division":4.5,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})", "[", ""}) {
        configure(bad);
        EXPECT_EQ(h.processor->exportConfig(), before) << bad;
    }
    EXPECT_EQ(passedClocks(2), (std::vector<int>{2}));  // the count was kept
    const std::string expected = R"({"division":2,"phaseOffset":0,"forwardTransport":true,"resetOnStart":true})";
    // No import has succeeded in this test, so the export holds the defaults, with the keys in the
    // codec's order.
    EXPECT_EQ(before, ConfigData(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace qv
