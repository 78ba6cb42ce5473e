// CC map and control split.
#include "Quorvane/processors/messages/CCMapProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/processors/messages/ControlSplitProcessor.h"
#include "Quorvane/processors/ToolTestHarness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncOut;
using testing::SyncToolHarness;

const double kCCMapInf = std::numeric_limits<double>::infinity();

// Takes plain ints so a test can store numbers beyond a data byte, such as 200 or 255. The
// parentheses around the choice for pass are needed, as + binds tighter than ?:.
std::string ccMap(int source, int dest, int scale, int lo, int hi, bool pass = false) {
    return R"({"sourceCC":)" + std::to_string(source) + R"(,"destCC":)" + std::to_string(dest) +
           R"(,"scalePercent":)" + std::to_string(scale) + R"(,"outputMin":)" + std::to_string(lo) +
           R"(,"outputMax":)" + std::to_string(hi) + R"(,"passOriginal":)" + (pass ? "true" : "false") + "}";
}

// Traces for the less obvious rows: 127 at 50% is 6350 / 100 = 63, truncated; 100 at 200% is 200,
// cut to 127; 5 at -100% is -5, raised to 0 by the lower bound. Controller 8 does not match source
// 7, and 0x90 and 0xE0 are not control changes, so those three leave unchanged.
TEST(CCMapProcessor, ScalesAndClampsIntoTheOutputWindow) {
    struct Case {
        std::string config;
        Bytes in, out;
    } cases[] = {
        {ccMap(128, 1, 100, 0, 127), {0xB3, 7, 100}, {0xB3, 1, 100}},
        {ccMap(128, 1, 50, 0, 127), {0xB0, 7, 127}, {0xB0, 1, 63}},
        {ccMap(128, 1, 200, 0, 127), {0xB0, 7, 100}, {0xB0, 1, 127}},
        {ccMap(128, 1, 100, 100, 20), {0xB0, 7, 5}, {0xB0, 1, 100}},  // lower bound wins
        {ccMap(128, 1, -100, 0, 127), {0xB0, 7, 5}, {0xB0, 1, 0}},
        {ccMap(7, 9, 100, 0, 127), {0xB0, 8, 5}, {0xB0, 8, 5}},
        {ccMap(128, 200, 100, 0, 255), {0xB0, 7, 127}, {0xB0, 127, 127}},  // stored bytes limited
        {ccMap(128, 1, 100, 0, 127), {0x90, 7, 100}, {0x90, 7, 100}},
        {ccMap(128, 1, 100, 0, 127), {0xE0, 7, 100}, {0xE0, 7, 100}},
    };
    for (const auto& k : cases) {
        // A new tool for each case, so no configuration carries over.
        SyncToolHarness<CCMapProcessor> h;
        h.configure(k.config);
        EXPECT_EQ(h.bytesFor(k.in), std::vector<Bytes>{k.out}) << k.config;
    }
}

TEST(CCMapProcessor, PassOriginalAndLiveSource) {
    SyncToolHarness<CCMapProcessor> h;
    h.configure(ccMap(7, 1, 100, 0, 127, true));
    // The original comes first with its batch flag off, and the mapped copy takes over the
    // incoming flag.
    EXPECT_EQ(h.send({0xB0, 7, 9}, true), (std::vector<SyncOut>{{{0xB0, 7, 9}, false}, {{0xB0, 1, 9}, true}}));
    EXPECT_EQ(h.send({0xB0, 8, 9}, true), (std::vector<SyncOut>{{{0xB0, 8, 9}, true}}));
    h.tool->setValue(127.5, "sourceCC");  // rounds to 128: every controller
    // back() picks the mapped message, since the original stands before it.
    EXPECT_EQ(h.bytesFor({0xB0, 8, 9}).back(), (Bytes{0xB0, 1, 9}));
    h.tool->setValue(std::nullopt, "sourceCC");
    // Back on the stored source 7, controller 8 no longer matches, so one message leaves instead
    // of two.
    EXPECT_EQ(h.bytesFor({0xB0, 8, 9}).size(), 1u);
}

TEST(CCMapProcessor, ExtremeLiveValuesGiveValidBytes) {
    SyncToolHarness<CCMapProcessor> h;
    // NaN counts as unset; the infinities and 1e300 of either sign lie outside int64 and must
    // saturate before conversion. Each round overwrites every port, so nothing remains from the
    // one before.
    for (double v : {std::nan(""), kCCMapInf, -kCCMapInf, 1e300, -1e300}) {
        for (const auto& port : h.tool->valuePorts()) h.tool->setValue(v, port.id);
        for (const auto& out : h.bytesFor({0xB5, 7, 100})) {
            EXPECT_EQ(out[0], 0xB5);
            EXPECT_LT(out[1], 0x80);
            EXPECT_LT(out[2], 0x80);
        }
    }
    h.tool->setValue(std::nan(""), "scalePercent");  // unset: the stored 100%
    h.tool->setValue(std::nan(""), "outputMin");
    h.tool->setValue(std::nan(""), "outputMax");
    h.tool->setValue(std::nan(""), "destCC");
    h.tool->setValue(std::nan(""), "sourceCC");
    EXPECT_EQ(h.bytesFor({0xB0, 7, 100}), (std::vector<Bytes>{{0xB0, 1, 100}}));
    // The record lacks the other five required keys, so it is refused and the defaults stay.
    h.configure(R"({"sourceCC":128})");
    EXPECT_EQ(h.tool->configuration(), CCMapProcessorConfig{});
}

// One configuration of the control split. A test changes the fields it is about; the rest keep
// defaults that let a message through as it came.
struct Split {
    int sourceCC = 10;
    bool fromChannelOnly = false;
    int fromChannel = 0;
    bool inverse = false, limitEnabled = false;
    int limitMin = 0, limitMax = 127;
    bool scaleEnabled = false;
    int scaleMin = 0, scaleMax = 127;
    bool setController = false;
    int destCC = 0;
    bool setChannel = false;
    int channelValue = 0;
    bool duplicateOriginal = false;

    std::string json() const {
        auto b = [](bool v) { return v ? "true" : "false"; };
        auto n = [](int v) { return std::to_string(v); };
        return R"({"sourceCC":)" + n(sourceCC) + R"(,"fromChannelOnly":)" + b(fromChannelOnly) +
               R"(,"fromChannel":)" + n(fromChannel) + R"(,"inverse":)" + b(inverse) + R"(,"limitEnabled":)" +
               b(limitEnabled) + R"(,"limitMin":)" + n(limitMin) + R"(,"limitMax":)" + n(limitMax) +
               R"(,"scaleEnabled":)" + b(scaleEnabled) + R"(,"scaleMin":)" + n(scaleMin) + R"(,"scaleMax":)" +
               n(scaleMax) + R"(,"setController":)" + b(setController) + R"(,"destCC":)" + n(destCC) +
               R"(,"setChannel":)" + b(setChannel) + R"(,"channelValue":)" + n(channelValue) +
               R"(,"duplicateOriginal":)" + b(duplicateOriginal) + "}";
    }
};

TEST(ControlSplitProcessor, ConditionsOneController) {
    Split plain;
    Split inverseGate = plain;
    // The value is inverted before the gate: 100 becomes 27 and passes 0..63, while 20 becomes 107
    // and is dropped, leaving one event without bytes.
    inverseGate.inverse = inverseGate.limitEnabled = true;
    inverseGate.limitMax = 63;
    Split scale = plain;
    scale.scaleEnabled = true;
    // Scaling truncates: 1 * 64 / 127 is below 1 and gives 0.
    scale.scaleMax = 64;
    Split flat = scale;
    // An input range of zero width would divide by zero in a linear map; the expected result is
    // scaleMin, 9. The gate stays off, so 100 is not dropped.
    flat.limitMin = flat.limitMax = 64;
    flat.scaleMin = 9;
    Split falling = plain;
    falling.scaleEnabled = true;
    falling.scaleMin = 127;
    falling.scaleMax = 0;
    Split retarget = plain;
    // For the channel, just the low half of the status byte changes: 0xB3 becomes 0xB9.
    retarget.setChannel = retarget.setController = true;
    retarget.channelValue = 9;
    retarget.destCC = 20;
    Split onlyChannel2 = plain;
    onlyChannel2.fromChannelOnly = true;
    onlyChannel2.fromChannel = 2;
    struct Case {
        Split split;
        Bytes in;
        std::vector<Bytes> out;
    } cases[] = {
        {plain, {0xB0, 10, 33}, {{0xB0, 10, 33}}},
        {plain, {0xB0, 11, 33}, {{0xB0, 11, 33}}},
        {plain, {0x90, 10, 33}, {{0x90, 10, 33}}},
        {inverseGate, {0xB0, 10, 100}, {{0xB0, 10, 27}}},
        {inverseGate, {0xB0, 10, 20}, {{}}},
        {scale, {0xB0, 10, 127}, {{0xB0, 10, 64}}},
        {scale, {0xB0, 10, 1}, {{0xB0, 10, 0}}},
        {flat, {0xB0, 10, 100}, {{0xB0, 10, 9}}},
        {falling, {0xB0, 10, 127}, {{0xB0, 10, 0}}},
        {retarget, {0xB3, 10, 5}, {{0xB9, 20, 5}}},
        {onlyChannel2, {0xB3, 10, 5}, {{0xB3, 10, 5}}},
        {onlyChannel2, {0xB2, 10, 5}, {{0xB2, 10, 5}}},
    };
    for (const auto& k : cases) {
        SyncToolHarness<ControlSplitProcessor> h;
        h.configure(k.split.json());
        EXPECT_EQ(h.bytesFor(k.in), k.out) << k.split.json();
    }
}

TEST(ControlSplitProcessor, DuplicateBeforeTheGateAndLiveChannel) {
    Split s;
    s.duplicateOriginal = s.limitEnabled = true;
    s.limitMax = 63;
    SyncToolHarness<ControlSplitProcessor> h;
    h.configure(s.json());
    // The original leaves ahead of the gate with its flag off. 100 is outside 0..63, so an empty
    // event follows and carries the end of the batch.
    EXPECT_EQ(h.send({0xB0, 10, 100}, true), (std::vector<SyncOut>{{{0xB0, 10, 100}, false}, {{}, true}}));

    s = Split{};
    s.setChannel = true;
    h.configure(s.json());
    // A live channel is truncated, not rounded: 3.7 gives 3.
    h.tool->setValue(3.7, "channel");
    EXPECT_EQ(h.bytesFor({0xB0, 10, 1}), (std::vector<Bytes>{{0xB3, 10, 1}}));
    // Clearing under the id channelValue also removes the number set as channel, so the stored
    // channel 0 applies.
    h.tool->setValue(std::nullopt, "channelValue");
    EXPECT_EQ(h.bytesFor({0xB5, 10, 1}), (std::vector<Bytes>{{0xB0, 10, 1}}));
}

TEST(ControlSplitProcessor, StoredAndLiveExtremesNeverBuildInvalidBytes) {
    Split s;
    s.setChannel = s.setController = s.scaleEnabled = s.limitEnabled = true;
    s.channelValue = 64;
    s.destCC = 255;
    s.scaleMax = 1000000;
    SyncToolHarness<ControlSplitProcessor> h;
    h.configure(s.json());
    // Channel 64 comes out as 0, controller 255 as 127, and 100 scaled towards 1000000 is limited
    // to 127.
    EXPECT_EQ(h.bytesFor({0xB0, 10, 100}), (std::vector<Bytes>{{0xB0, 127, 127}}));
    for (double v : {std::nan(""), kCCMapInf, -kCCMapInf, 1e300, -1e300}) {
        for (const auto& port : h.tool->valuePorts()) h.tool->setValue(v, port.id);
        for (const auto& out : h.bytesFor({0xB0, 10, 100})) {
            // A dropped message has no bytes to index.
            if (out.empty()) continue;
            EXPECT_EQ(out[0] & 0xF0, 0xB0) << v;
            EXPECT_LT(out[1], 0x80) << v;
            EXPECT_LT(out[2], 0x80) << v;
        }
    }
}

}  // namespace
}  // namespace qv
