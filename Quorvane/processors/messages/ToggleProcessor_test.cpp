// Toggle and program map.
#include "Quorvane/processors/messages/ToggleProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/processors/messages/PNMapperProcessor.h"
#include "Quorvane/processors/ToolTestHarness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncOut;
using testing::SyncToolHarness;

// Mirrors the processor's defaults. The numbers are plain ints so that a test can also write
// values no valid MIDI byte could hold, such as 200 or 255.
struct Toggle {
    int mode = 0, triggerType = 0, triggerNote = 60, triggerCC = 64, triggerThreshold = 64;
    int onStatus = 0xB0, onData1 = 64, onData2 = 127, onSize = 3;
    int offStatus = 0xB0, offData1 = 64, offData2 = 0, offSize = 3;
    bool changeChannel = false;
    int outputChannel = 0;
    bool forwardOriginal = true;

    // The keys must stay in the order the codec writes them, because the first test compares this
    // text with the exported record.
    std::string json() const {
        auto n = [](int v) { return std::to_string(v); };
        auto b = [](bool v) { return v ? "true" : "false"; };
        return R"({"mode":)" + n(mode) + R"(,"triggerType":)" + n(triggerType) + R"(,"triggerNote":)" +
               n(triggerNote) + R"(,"triggerCC":)" + n(triggerCC) + R"(,"triggerThreshold":)" + n(triggerThreshold) +
               R"(,"onStatus":)" + n(onStatus) + R"(,"onData1":)" + n(onData1) + R"(,"onData2":)" + n(onData2) +
               R"(,"onSize":)" + n(onSize) + R"(,"offStatus":)" + n(offStatus) + R"(,"offData1":)" + n(offData1) +
               R"(,"offData2":)" + n(offData2) + R"(,"offSize":)" + n(offSize) + R"(,"changeChannel":)" +
               b(changeChannel) + R"(,"outputChannel":)" + n(outputChannel) + R"(,"forwardOriginal":)" +
               b(forwardOriginal) + "}";
    }
};

TEST(ToggleProcessor, DefaultsFlipController64OnEachPress) {
    SyncToolHarness<ToggleProcessor> h;
    EXPECT_EQ(h.exported(), Toggle{}.json());
    // The trigger's channel nibble 2 is put on the stored 0xB0, giving 0xB2. Both events carry the
    // trigger's isLast flag.
    EXPECT_EQ(h.send({0x92, 60, 100}, true), (std::vector<SyncOut>{{{0xB2, 64, 127}, true}, {{0x92, 60, 100}, true}}));
    EXPECT_EQ(h.bytesFor({0x82, 60, 0}), (std::vector<Bytes>{{0x82, 60, 0}}));
    EXPECT_EQ(h.bytesFor({0x92, 60, 0}), (std::vector<Bytes>{{0x92, 60, 0}}));  // not a press
    EXPECT_EQ(h.bytesFor({0x92, 61, 100}), (std::vector<Bytes>{{0x92, 61, 100}}));
    // The channel is not part of the trigger: the state set on nibble 2 is flipped off by a press
    // on nibble 5, and the off message follows that press to 0xB5.
    EXPECT_EQ(h.bytesFor({0x95, 60, 100}), (std::vector<Bytes>{{0xB5, 64, 0}, {0x95, 60, 100}}));
    // Reset (and switching the node off) clears the state silently.
    h.bytesFor({0x90, 60, 100});
    EXPECT_TRUE(h.tool->isOn());
    h.tool->reset();
    // Without the reset this press would have sent the off message.
    EXPECT_EQ(h.bytesFor({0x90, 60, 100}).front(), (Bytes{0xB0, 64, 127}));
    h.tool->enabledDidChange(false);
    EXPECT_FALSE(h.tool->isOn());
}

TEST(ToggleProcessor, MomentaryAndControllerAndProgramTriggers) {
    Toggle momentary;
    momentary.mode = 1;
    momentary.forwardOriginal = false;
    SyncToolHarness<ToggleProcessor> h;
    h.configure(momentary.json());
    EXPECT_EQ(h.bytesFor({0x90, 60, 100}), (std::vector<Bytes>{{0xB0, 64, 127}}));
    EXPECT_EQ(h.bytesFor({0x80, 60, 0}), (std::vector<Bytes>{{0xB0, 64, 0}}));
    // A second release in a row sends the off message again, as momentary releases do not check
    // the state.
    EXPECT_EQ(h.bytesFor({0x90, 60, 0}), (std::vector<Bytes>{{0xB0, 64, 0}}));

    Toggle cc;
    cc.triggerType = 1;
    cc.forwardOriginal = false;
    h.configure(cc.json());
    EXPECT_EQ(h.bytesFor({0xB0, 64, 100}), (std::vector<Bytes>{{0xB0, 64, 127}}));
    // The controller never fell below 64 in between, yet this is a new press and flips the state
    // off.
    EXPECT_EQ(h.bytesFor({0xB0, 64, 110}), (std::vector<Bytes>{{0xB0, 64, 0}}));
    // The output equals the off message only by coincidence: it is the incoming event, passed on
    // because releases do nothing in toggle mode.
    EXPECT_EQ(h.bytesFor({0xB0, 64, 0}), (std::vector<Bytes>{{0xB0, 64, 0}}));  // a release passes
    cc.mode = 1;
    h.configure(cc.json());
    // A value equal to the threshold already presses; 63 is the first that releases.
    EXPECT_EQ(h.bytesFor({0xB0, 64, 64}), (std::vector<Bytes>{{0xB0, 64, 127}}));
    EXPECT_EQ(h.bytesFor({0xB0, 64, 63}), (std::vector<Bytes>{{0xB0, 64, 0}}));
    // Another controller is no trigger, so it passes although forwardOriginal is off.
    EXPECT_EQ(h.bytesFor({0xB0, 65, 63}), (std::vector<Bytes>{{0xB0, 65, 63}}));

    Toggle program;
    program.triggerType = 2;
    program.onSize = 2;
    program.onStatus = 0xC0;
    program.onData1 = 5;
    program.changeChannel = true;
    program.outputChannel = 9;
    // Configuring does not touch the on/off state, so reset makes the first program change below
    // switch on whatever the steps above left.
    h.tool->reset();
    h.configure(program.json());
    EXPECT_EQ(h.bytesFor({0xC3, 1}), (std::vector<Bytes>{{0xC9, 5}, {0xC3, 1}}));
    // Only the on side was set to two bytes. The off side keeps its default three-byte controller
    // message, moved to channel nibble 9.
    EXPECT_EQ(h.bytesFor({0xC3, 1}), (std::vector<Bytes>{{0xB9, 64, 0}, {0xC3, 1}}));
}

TEST(ToggleProcessor, StoredAndLiveExtremesNeverBuildInvalidBytes) {
    Toggle t;
    t.changeChannel = true;
    t.outputChannel = 200;
    t.onStatus = 0xF8;
    t.onData1 = 255;
    t.onData2 = 200;
    t.offStatus = 0x10;
    SyncToolHarness<ToggleProcessor> h;
    h.configure(t.json());
    // Channel 200 is 0xC8, of which the low nibble 8 is kept. Status 0xF8 is no channel message
    // and becomes 0x80, hence 0x88, and the data bytes 255 and 200 are limited to 127.
    EXPECT_EQ(h.bytesFor({0x90, 60, 100}).front(), (Bytes{0x88, 127, 127}));
    // The off status 0x10 lacks the status bit and ends up as 0x88 too.
    EXPECT_EQ(h.bytesFor({0x90, 60, 100}).front(), (Bytes{0x88, 64, 0}));
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {std::nan(""), inf, -inf, 1e300, -1e300}) {
        for (const auto& port : h.tool->valuePorts()) h.tool->setValue(v, port.id);
        // One of these notes should match whether the live trigger note ends up at the stored 60,
        // the top 127 or the bottom 0.
        for (Bytes in : {Bytes{0x90, 60, 100}, Bytes{0x90, 127, 100}, Bytes{0x90, 0, 100}}) {
            const auto out = h.bytesFor(in);
            // Skips the last event, which is the forwarded input. Writing i + 1 on the left keeps
            // the unsigned comparison right for an empty result as well.
            for (std::size_t i = 0; i + 1 < out.size(); ++i) {
                EXPECT_GE(out[i][0], 0x80);
                EXPECT_LT(out[i][0], 0xF0);
                EXPECT_LT(out[i][1], 0x80);
                EXPECT_LT(out[i][2], 0x80);
            }
        }
    }
}

TEST(PNMapperProcessor, MapsProgramsThroughTheTable) {
    SyncToolHarness<PNMapperProcessor> h;
    EXPECT_EQ(h.send({0xC3, 5}, true), (std::vector<SyncOut>{{{0xC3, 5}, true}}));
    auto table = PNMapperProcessorConfig::identityTable();
    // Two programs may map to the same target; the table need not be reversible.
    table[0] = 42;
    table[1] = 42;
    std::string json = R"({"mapTable":[)";
    for (std::size_t i = 0; i < table.size(); ++i) json += (i ? "," : "") + std::to_string(table[i]);
    h.configure(json + "]}");
    EXPECT_EQ(h.bytesFor({0xC2, 0}), (std::vector<Bytes>{{0xC2, 42}}));
    EXPECT_EQ(h.bytesFor({0xC2, 1}), (std::vector<Bytes>{{0xC2, 42}}));
    EXPECT_EQ(h.bytesFor({0xC2, 2}), (std::vector<Bytes>{{0xC2, 2}}));
    // Only program changes are mapped: a note whose first data byte is 0 keeps it, although entry
    // 0 says 42.
    EXPECT_EQ(h.bytesFor({0x90, 0, 1}), (std::vector<Bytes>{{0x90, 0, 1}}));
    EXPECT_EQ(h.bytesFor({0xF8}), (std::vector<Bytes>{{0xF8}}));
}

TEST(PNMapperProcessor, ShortTablesAndLargeEntriesStaySafe) {
    SyncToolHarness<PNMapperProcessor> h;
    // Five entries instead of a full table, one of them above the data byte range.
    h.configure(R"({"mapTable":[9,200,9,9,9]})");
    EXPECT_EQ(h.tool->configuration().mapTable.size(), 5u);  // stored as decoded
    EXPECT_EQ(h.bytesFor({0xC0, 0}), (std::vector<Bytes>{{0xC0, 9}}));
    // The stored 200 is kept in the table and limited to 127 only on output.
    EXPECT_EQ(h.bytesFor({0xC0, 1}), (std::vector<Bytes>{{0xC0, 127}}));
    // Programs past the end of the table keep their number.
    EXPECT_EQ(h.bytesFor({0xC0, 100}), (std::vector<Bytes>{{0xC0, 100}}));
    // 0xFF is not a valid program number; it is far past the table's end and leaves as 127.
    EXPECT_EQ(h.bytesFor({0xC0, 0xFF}), (std::vector<Bytes>{{0xC0, 127}}));
    // An entry too large for a byte, a number in place of the list and a missing key: each is
    // refused whole, so the five-entry table stays in force.
    for (const char* bad : {R"({"mapTable":[256]})", R"({"mapTable":5})", "{}"}) {
        h.configure(bad);
        EXPECT_EQ(h.tool->configuration().mapTable.size(), 5u) << bad;
    }
}

}  // namespace
}  // namespace qv
