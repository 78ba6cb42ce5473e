/*
 * Checks how the velocity tool reshapes, drops and pairs notes by sending events through a harness
 * and comparing what comes out. Table rows go through check, which builds a new tool, so no
 * remembered press carries over from row to row. The sequence tests keep one tool across several
 * sends, because there the fate of a release depends on the presses before it. The last tests
 * cover values at the ends of their range and the JSON form of the record.
 */
#include "Quorvane/processors/notes/VelocityProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "Quorvane/processors/testing/NoteToolHarness.h"

namespace qv {
namespace {

using testing::empty;
using testing::Events;
using testing::evt;

constexpr std::int64_t kClip = 0, kScale = 1, kPass = 2;

struct Case {
    VelocityProcessorConfig config;
    MIDIEvent in;
    std::optional<int> velocity;  // none: dropped for the empty event
};

void check(const Case& c) {
    testing::NoteToolHarness<VelocityProcessor> h;
    h.tool->setConfiguration(c.config);
    // Starting from the input means that a changed status or note number fails the row too, not
    // just a wrong velocity.
    MIDIEvent expected = c.in;
    if (c.velocity)
        expected.bytes[2] = static_cast<std::uint8_t>(*c.velocity);
    else
        expected = empty();
    EXPECT_EQ(h.send(c.in), Events{expected})
        << ::testing::PrintToString(c.in) << " scale " << c.config.scalePercent << " shift " << c.config.shiftValue
        << " mode " << c.config.clipMode << " " << c.config.minValue << ".." << c.config.maxValue;
}

TEST(VelocityTest, PercentShiftAndTheThreeModes) {
    // Scaling drops the fraction: 101 at 50 percent is 50.5 and leaves as 50. Scale mode maps
    // 0..127 onto min..max, so 64 into 60..127 is 60 + 64 * 67 / 127 = 93.76, expected as 93. With
    // the minimum 100 above the maximum 60, clip mode settles on the minimum. The pass gate
    // includes its upper bound: 100 stays, 101 is dropped.
    const Case cases[] = {
        {{}, evt(0x90, 60, 1), 1},
        {{}, evt(0x90, 60, 127), 127},
        {{50, 0, kClip, 0, 127, false}, evt(0x90, 60, 101), 50},
        {{150, 0, kClip, 0, 127, false}, evt(0x90, 60, 100), 127},
        {{100, -20, kClip, 0, 127, false}, evt(0x90, 60, 10), 0},  // still a note-on, velocity 0
        {{0, 0, kScale, 0, 127, false}, evt(0x95, 60, 99), 0},
        {{100, 0, kClip, 80, 120, false}, evt(0x90, 60, 30), 80},
        {{100, 0, kClip, 80, 120, false}, evt(0x90, 60, 100), 100},
        {{100, 0, kClip, 80, 120, false}, evt(0x90, 60, 127), 120},
        {{100, 0, kClip, 100, 60, false}, evt(0x90, 60, 1), 100},
        {{100, 0, kClip, 100, 60, false}, evt(0x90, 60, 127), 100},
        {{100, 0, kScale, 60, 127, true}, evt(0x80, 60, 0), 60},
        {{100, 0, kScale, 60, 127, false}, evt(0x90, 60, 64), 93},
        {{100, 0, kScale, 60, 127, false}, evt(0x90, 60, 127), 127},
        {{100, 0, kPass, 40, 100, false}, evt(0x90, 60, 30, false), std::nullopt},
        {{100, 0, kPass, 40, 100, false}, evt(0x90, 60, 100), 100},
        {{100, 0, kPass, 40, 100, false}, evt(0x90, 60, 101), std::nullopt},
        {{100, 0, 7, 100, 20, false}, evt(0x90, 60, 50), 50},  // unknown mode: 0..127 only
        {{200, 0, 7, 100, 20, false}, evt(0x90, 60, 90), 127},
    };
    for (const auto& c : cases) check(c);
}

TEST(VelocityTest, ReleasesAreReshapedOnlyOnRequestAndNeverDropped) {
    // The percentage comes before the shift: 100 at 50 percent plus 10 is 60, where the other
    // order would give 55. No press precedes these releases, so a release without a remembered
    // press must pass.
    const Case cases[] = {
        {{50, 10, kClip, 0, 127, false}, evt(0x80, 60, 100), 100},
        {{50, 10, kClip, 0, 127, true}, evt(0x80, 60, 100), 60},
        {{50, 10, kClip, 0, 127, true}, evt(0x90, 60, 0), 0},  // note-on 0 is never treated
        // The pass gate would drop this release and leave the note hanging: it
        // passes, reshaped, as does the note-on-0 form.
        {{100, 0, kPass, 40, 100, true}, evt(0x80, 60, 10), 10},
        {{50, 0, kPass, 40, 100, true}, evt(0x80, 60, 127), 63},
        {{100, 0, kPass, 40, 100, true}, evt(0x80, 60, 120), 120},
        {{100, 0, kPass, 40, 100, true}, evt(0x90, 60, 0), 0},
        {{100, 0, kPass, 40, 100, false}, evt(0x80, 60, 10), 10},
        {{100, 0, kClip, 0, 127, true}, evt(0xA0, 60, 10), 10},  // pressure is no note
        {{0, 0, kClip, 0, 127, true}, evt(0xB0, 60, 10), 10},
    };
    for (const auto& c : cases) check(c);
}

// The gate remembers each press: the release of a dropped one goes no
// further, and never ends a press of the same key that passed.
TEST(VelocityTest, PassModeReleasesDoWhatTheirPressDid) {
    testing::NoteToolHarness<VelocityProcessor> h;
    h.tool->setConfiguration({100, 0, kPass, 40, 100, false});
    EXPECT_EQ(h.send(evt(0x90, 60, 110)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{empty()});

    // Two presses of 60 overlap, the first dropped and the second passed. Releases are matched to
    // the oldest press first, so the first one is swallowed and the second, in its note-on-0 form,
    // goes out.
    EXPECT_EQ(h.send(evt(0x90, 60, 110)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x90, 60, 80)), Events{evt(0x90, 60, 80)});
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{empty()});  // the dropped press's
    EXPECT_EQ(h.send(evt(0x90, 60, 0)), Events{evt(0x90, 60, 0)});

    // Pressed while the node was off, a note passed: so does its release.
    h.tool->setEnabled(false);
    // With the node on, 110 would fail the gate, so judging the release by the current record
    // instead of the remembered press would leave 61 hanging.
    h.send(evt(0x90, 61, 110));
    h.tool->setEnabled(true);
    EXPECT_EQ(h.send(evt(0x80, 61, 0)), Events{evt(0x80, 61, 0)});
}

// A press that leaves at velocity 0 is a note-off to the synthesiser: while
// another press of its key sounds it goes no further, and its release neither.
TEST(VelocityTest, APressLeavingAtVelocityZeroDoesNotEndAnotherPressOfItsKey) {
    testing::NoteToolHarness<VelocityProcessor> h;
    h.tool->setConfiguration({100, 0, kClip, 0, 127, false});
    EXPECT_EQ(h.send(evt(0x90, 60, 80)), Events{evt(0x90, 60, 80)});
    // The record changes while 60 is held, and the press already remembered must survive that.
    h.tool->setConfiguration({0, 0, kClip, 0, 127, false});
    EXPECT_EQ(h.send(evt(0x90, 60, 80)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x90, 61, 80)), Events{evt(0x90, 61, 0)});  // nothing of 61 sounds
    h.tool->setConfiguration({100, 0, kClip, 0, 127, false});
    // The remembered presses of 60 are now one passed and one dropped, in that order, so this
    // release goes out and the next does not.
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 60, 0)});  // the first press ends
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{empty()});
}

TEST(VelocityTest, OverridesAreRoundedAndHostileValuesSaturate) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // 49.5 rounds to 50, so 100 leaves as 50. NaN leaves the configured value in force, while an
    // infinity counts as the end of the range: plus infinity percent gives 127, a shift of minus
    // infinity gives 0.
    struct OverrideCase {
        const char* port;
        double value;
        int velocity;  // of note-on velocity 100, defaults otherwise
    } cases[] = {
        {"scalePercent", 49.5, 50}, {"minValue", 200, 127},     {"maxValue", 90, 90},      {"shiftValue", -100.5, 0},
        {"scalePercent", nan, 100}, {"scalePercent", inf, 127}, {"scalePercent", -inf, 0}, {"shiftValue", -inf, 0},
        {"maxValue", -inf, 0},      {"minValue", inf, 127},     {"unknown", 3, 100},
    };
    for (const auto& c : cases) {
        // Live values stay in a tool once set, so sharing one would mix the ports of several
        // cases.
        testing::NoteToolHarness<VelocityProcessor> h;
        h.tool->setValue(c.value, c.port);
        EXPECT_EQ(h.send(evt(0x90, 60, 100)), Events{evt(0x90, 60, static_cast<std::uint8_t>(c.velocity))})
            << c.port << " " << c.value;
    }
    // A record can store any 64-bit number, and 100 * kMax no longer fits in 64 bits. These rows
    // put the percentage and both bounds at the ends of the type.
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const Case stored[] = {
        {{kMax, kMax, kScale, kMin, kMax, false}, evt(0x90, 60, 100), 0},
        {{kMin, kMin, kScale, kMax, kMin, false}, evt(0x90, 60, 100), 127},
        {{kMin, 0, kClip, kMin, kMax, false}, evt(0x90, 60, 100), 0},
        {{kMax, kMin, kPass, kMin, kMax, false}, evt(0x90, 60, 100), 0},
    };
    for (const auto& c : stored) check(c);
}

TEST(VelocityTest, ImportNeedsAllSixKeys) {
    testing::NoteToolHarness<VelocityProcessor> h;
    // The export is compared as text, so the keys stand in the order it writes them. No value here
    // is a default, so a key that the import ignored would show.
    const char* good =
        R"({"scalePercent":80,"shiftValue":-3,"clipMode":2,"minValue":10,"maxValue":90,"affectOffVelocity":true})";
    h.import(good);
    EXPECT_EQ(h.exported(), good);
    // A refused import must leave the earlier record whole. Filling the missing affectOffVelocity
    // with its default would export false instead of true.
    for (
        const char* bad :
        {R"({"scalePercent":80,"shiftValue":-3,"clipMode":2,"minValue":10,"maxValue":90})",
         R"({"scalePercent":80.5,"shiftValue":-3,"clipMode":2,"minValue":10,"maxValue":90,"affectOffVelocity":true})"}) {
        h.import(bad);
        EXPECT_EQ(h.exported(), good) << bad;
    }
}

}  // namespace
}  // namespace qv
