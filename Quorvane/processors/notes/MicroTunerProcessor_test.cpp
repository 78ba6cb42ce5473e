/*
 * Checks the tuner from the bare bend formula up to complete messages passing through a harness.
 * The later tests load a tuning table, send notes and compare the bend and the note that come out,
 * including with odd live values and damaged configurations.
 */
#include "Quorvane/processors/notes/MicroTunerProcessor.h"

#include <gtest/gtest.h>

#include <limits>

#include "Quorvane/processors/notes/NoteToolsBTesting.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::off;
using testing::on;

// The result is truncated: 33 cents over 2 semitones give 9543.68 and so 9543. A range of 0.5 is
// raised to 1, making 50 cents 12288, and the huge offsets stop at the ends of the scale.
TEST(MicroTunerTest, BendValues) {
    struct Case {
        double cents, range;
        int bend;
    } cases[] = {{50, 2, 10240},  {-50, 2, 6144},   {33, 2, 9543},     {100, 1, 16383}, {-100, 1, 0},
                 {100, 12, 8874}, {50, 0.5, 12288}, {1e300, 2, 16383}, {-1e300, 2, 0}};
    for (const auto& c : cases) EXPECT_EQ(MicroTunerProcessor::bendValue(c.cents, c.range), c.bend) << c.cents;
}

TEST(MicroTunerTest, BendsGoOutBeforeTheNoteOn) {
    testing::ProcessorHarness h{std::make_shared<MicroTunerProcessor>()};
    for (const Bytes& b : {on(64), off(64), Bytes{0xB0, 1, 1}})
        EXPECT_EQ(h.sendBytes(b), std::vector<Bytes>{b}) << "all offsets 0: nothing added";

    // Entry 4 serves notes 64 and 76, since both leave 4 when divided by 12. Its 50 cents give
    // 10240, sent as 0x00, 0x50.
    h.importJSON(R"({"tuningCents":[0,0,0,0,50,0,0,0,0,0,0,0],"bendRange":2})");
    const auto out = h.send(MIDIEvent::fromBytes(on(64), 55, true));
    ASSERT_EQ(out.size(), 2u);
    // The bend takes the note's time stamp but not its batch mark, which stays on the note behind
    // it.
    EXPECT_EQ(out[0], MIDIEvent::shortMessage(0xE0, 0x00, 0x50, 3, 55, false));
    EXPECT_EQ(out[1], MIDIEvent::fromBytes(on(64), 55, true));
    EXPECT_EQ(h.sendBytes(on(76, 100, 2)), (std::vector<Bytes>{{0xE2, 0x00, 0x50}, on(76, 100, 2)}));
    EXPECT_EQ(h.sendBytes(on(60)), std::vector<Bytes>{on(60)}) << "offset 0: the channel keeps the earlier bend";
    EXPECT_EQ(h.sendBytes({0x90, 64, 0}), (std::vector<Bytes>{{0x90, 64, 0}}));
    EXPECT_EQ(h.sendBytes(off(64)), std::vector<Bytes>{off(64)});
}

TEST(MicroTunerTest, LiveRangeAndHostileConfigurations) {
    testing::ProcessorHarness h{std::make_shared<MicroTunerProcessor>()};
    // The two extra entries of -100 would show up as a downward bend if they were used for note
    // 60.
    h.importJSON(R"({"tuningCents":[100,0,0,0,0,0,0,0,0,0,0,0,-100,-100],"bendRange":2})");
    struct Case {
        std::optional<double> live;
        Bytes bend;
    } cases[] = {
        {12, {0xE0, 8874 & 0x7F, 8874 >> 7}},
        {0.5, {0xE0, 0x7F, 0x7F}},                                    // raised to 1: +100 cents is full scale
        {std::numeric_limits<double>::quiet_NaN(), {0xE0, 0, 0x60}},  // ignored: range 2 gives 12288
        {-std::numeric_limits<double>::infinity(), {0xE0, 0, 0x60}},
        {std::nullopt, {0xE0, 0, 0x60}},
    };
    // Live values persist between cases, so the final nullopt also shows that clearing one brings
    // back the stored range.
    for (const auto& c : cases) {
        h.processor->setValue(c.live, "bendRange");
        h.processor->setValue(1, "tuningCents");  // not a port
        EXPECT_EQ(h.sendBytes(on(60)), (std::vector<Bytes>{c.bend, on(60)}));
    }

    // A short table counts missing entries as 0; a stored range of 0 counts as 1.
    h.importJSON(R"({"tuningCents":[-100],"bendRange":0})");
    EXPECT_EQ(h.sendBytes(on(60)), (std::vector<Bytes>{{0xE0, 0, 0}, on(60)}));
    // Note 71 has pitch class 11, past the end of the one-entry table, so no bend is added.
    EXPECT_EQ(h.sendBytes(on(71)), std::vector<Bytes>{on(71)});
    h.importJSON(R"({"tuningCents":[],"bendRange":-5})");
    EXPECT_EQ(h.sendBytes(on(60)), std::vector<Bytes>{on(60)});
    h.importJSON(R"({"tuningCents":[9223372036854775807],"bendRange":2})");
    EXPECT_EQ(h.sendBytes(on(60)), (std::vector<Bytes>{{0xE0, 0x7F, 0x7F}, on(60)}));

    // A fraction, a string, an object in place of the list and a missing bendRange are all
    // refused; the export below still shows the configuration loaded before them.
    for (const char* bad : {R"({"tuningCents":[1.5],"bendRange":2})", R"({"tuningCents":["a"],"bendRange":2})",
                            R"({"tuningCents":{},"bendRange":2})", R"({"tuningCents":[1]})"})
        h.importJSON(bad);
    for (const auto& text : testing::hostileJSON()) h.importJSON(text);
    EXPECT_EQ(h.exportJSON(), R"({"tuningCents":[9223372036854775807],"bendRange":2})");
}

}  // namespace
}  // namespace qv
