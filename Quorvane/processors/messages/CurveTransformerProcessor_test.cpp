// Curve and threshold.
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/processors/messages/ThresholdProcessor.h"
#include "Quorvane/processors/ToolTestHarness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncOut;
using testing::SyncToolHarness;

// Builds the config as JSON text; to_string writes the intensity with six decimals, so 0.5 arrives
// as 0.500000.
std::string curve(int type, double intensity, int applyTo) {
    return R"({"curveType":)" + std::to_string(type) + R"(,"intensity":)" + std::to_string(intensity) +
           R"(,"applyTo":)" + std::to_string(applyTo) + "}";
}

TEST(CurveTransformerProcessor, BendsTargetedBytes) {
    // Curve 0 ignores the intensity, even 1.7. Curve 4 at 1.0 mirrors a byte, so 100 becomes 27.
    // The exponential curve takes 64 to 31: (10^0.504 - 1) / 9 is about 0.243, times 127. The last
    // rows show release, pitch bend, program change and an unknown applyTo passing unchanged.
    struct Case {
        std::string config;
        Bytes in, out;
    } cases[] = {
        {curve(0, 1.7, 2), {0xB0, 7, 33}, {0xB0, 7, 33}},
        {curve(4, 0.5, 2), {0xB0, 7, 0}, {0xB0, 7, 64}},
        {curve(4, 0.5, 2), {0xB0, 7, 127}, {0xB0, 7, 64}},
        {curve(4, 1.0, 2), {0xB0, 7, 0}, {0xB0, 7, 127}},
        {curve(4, 1.0, 2), {0xB0, 7, 127}, {0xB0, 7, 0}},
        {curve(4, 1.0, 2), {0x90, 60, 127}, {0x90, 60, 1}},  // a note-on never becomes a release
        {curve(4, 1.0, 2), {0x90, 60, 0}, {0x90, 60, 0}},
        {curve(2, 1.0, 2), {0x90, 60, 64}, {0x90, 60, 31}},
        {curve(3, 0.5, 2), {0xB0, 7, 0}, {0xB0, 7, 6}},
        {curve(1, 1.0, 2), {0xA0, 60, 0}, {0xA0, 60, 0}},
        {curve(4, 1.0, 0), {0xB0, 7, 0}, {0xB0, 7, 0}},
        {curve(4, 1.0, 0), {0xD0, 0}, {0xD0, 0}},
        {curve(4, 1.0, 3), {0x90, 60, 100}, {0x90, 60, 100}},
        {curve(4, 1.0, 3), {0xB0, 7, 0}, {0xB0, 7, 0}},
        {curve(4, 1.0, 3), {0xA0, 60, 0}, {0xA0, 60, 127}},
        {curve(4, 1.0, 1), {0xD0, 100}, {0xD0, 27}},
        {curve(4, 1.0, 2), {0x80, 60, 0}, {0x80, 60, 0}},
        {curve(4, 1.0, 2), {0xE0, 0, 0}, {0xE0, 0, 0}},
        {curve(4, 1.0, 2), {0xC0, 0}, {0xC0, 0}},
        {curve(4, 1.0, 9), {0xB0, 7, 0}, {0xB0, 7, 0}},
    };
    // The cast makes the failure text show the byte as a number instead of a character.
    for (const auto& k : cases) {
        SyncToolHarness<CurveTransformerProcessor> h;
        h.configure(k.config);
        EXPECT_EQ(h.bytesFor(k.in), std::vector<Bytes>{k.out}) << k.config << " in " << int(k.in.back());
    }
}

// The stored intensity is 0, which leaves the reverse curve flat, so a changed byte can only come
// from the live value: 100 percent turns 0 into 127.
TEST(CurveTransformerProcessor, LiveIntensityInPercentAndExtremes) {
    SyncToolHarness<CurveTransformerProcessor> h;
    h.configure(curve(4, 0.0, 2));
    h.tool->setValue(100, "intensity");
    EXPECT_EQ(h.bytesFor({0xB0, 7, 0}), (std::vector<Bytes>{{0xB0, 7, 127}}));
    h.tool->setValue(100, "other");  // ignored
    h.tool->setValue(std::nan(""), "intensity");  // unset: the stored 0
    EXPECT_EQ(h.bytesFor({0xB0, 7, 0}), (std::vector<Bytes>{{0xB0, 7, 0}}));
    const double inf = std::numeric_limits<double>::infinity();
    // Byte 0 under curve 1 has a bend of zero, and zero times infinity is NaN, so this loop also
    // reaches the fallback in bend. The stored 0.5 plays no part once the live value is set.
    for (int type = 0; type <= 4; ++type) {
        h.configure(curve(type, 0.5, 2));
        for (double v : {inf, -inf, 1e300, -1e300}) {
            h.tool->setValue(v, "intensity");
            for (std::uint8_t byte : {0, 1, 64, 127}) {
                // A data byte of 0x80 or more would be read as a status byte and break the MIDI
                // stream.
                for (const auto& out : h.bytesFor({0x90, 60, byte})) EXPECT_LT(out[2], 0x80);
                for (const auto& out : h.bytesFor({0xB0, 7, byte})) EXPECT_LT(out[2], 0x80);
            }
            // Even an intensity that drives the curve far below zero has to leave the velocity at
            // 1 or more.
            EXPECT_GE(h.bytesFor({0x90, 60, 5})[0][2], 1);
        }
    }
}

// With the defaults there is no remapping, and the output range given is the full 0 to 127.
std::string threshold(int mode, int lo, int hi, bool remap = false, int rmin = 0, int rmax = 127) {
    return R"({"mode":)" + std::to_string(mode) + R"(,"lowThreshold":)" + std::to_string(lo) +
           R"(,"highThreshold":)" + std::to_string(hi) + R"(,"remapOutput":)" + (remap ? "true" : "false") +
           R"(,"remapMin":)" + std::to_string(rmin) + R"(,"remapMax":)" + std::to_string(rmax) + "}";
}

TEST(ThresholdProcessor, GatesAndRemaps) {
    // Mode 0 passes values from the low threshold up, 1 those up to it, 2 those between both, 3
    // those outside, and 7, an unknown mode, passes all it is given here. Remapping truncates: 100
    // in 64 to 127 gives 36 / 63 * 127 = 72.57, so 72. A passing range of one value gives the
    // remap minimum, and a reversed output range runs downwards.
    struct Case {
        std::string config;
        std::uint8_t value;
        std::optional<std::uint8_t> out;  // none: blocked
    } cases[] = {
        {threshold(2, 32, 95), 32, 32},
        {threshold(2, 32, 95), 95, 95},
        {threshold(2, 32, 95), 31, std::nullopt},
        {threshold(2, 32, 95), 96, std::nullopt},
        {threshold(0, 64, 0, true), 64, 0},
        {threshold(0, 64, 0, true), 127, 127},
        {threshold(0, 64, 0, true), 100, 72},
        {threshold(0, 64, 0, true), 63, std::nullopt},
        {threshold(1, 0, 0, true, 5, 100), 0, 5},
        {threshold(1, 0, 0, true, 5, 100), 1, std::nullopt},
        {threshold(3, 32, 95, true, 0, 127), 100, 100},
        {threshold(3, 32, 95, true, 0, 64), 127, 64},
        {threshold(3, 32, 95), 50, std::nullopt},
        {threshold(2, 0, 127, true, 100, 20), 0, 100},
        {threshold(2, 0, 127, true, 100, 20), 127, 20},
        {threshold(7, 32, 95), 0, 0},
    };
    for (const auto& k : cases) {
        SyncToolHarness<ThresholdProcessor> h;
        h.configure(k.config);
        const auto out = h.bytesFor({0xB1, 7, k.value});
        // A blocked value still yields one entry in the harness, with no bytes in it, so the
        // expected list holds an empty item and is not itself empty.
        const Bytes expected = k.out ? Bytes{0xB1, 7, *k.out} : Bytes{};
        EXPECT_EQ(out, std::vector<Bytes>{expected}) << k.config << " " << int(k.value);
    }
}

TEST(ThresholdProcessor, BlockedValueKeepsOnlyTheBatchEndAndOthersPass) {
    SyncToolHarness<ThresholdProcessor> h;
    // The blocked event carried the end of the batch, so an empty event goes out with that flag;
    // the same value without the flag produces nothing.
    EXPECT_EQ(h.send({0xB0, 7, 0}, true), (std::vector<SyncOut>{{{}, true}}));
    EXPECT_TRUE(h.send({0xB0, 7, 0}, false).empty());
    EXPECT_EQ(h.bytesFor({0x90, 7, 0}), (std::vector<Bytes>{{0x90, 7, 0}}));
    // A live low threshold of 0 lets through the value that the default blocked above.
    h.tool->setValue(0, "lowThreshold");
    EXPECT_EQ(h.bytesFor({0xB0, 7, 0}), (std::vector<Bytes>{{0xB0, 7, 0}}));
    h.configure(threshold(2, 32, 95, true));
    const double inf = std::numeric_limits<double>::infinity();
    // Both limits and the remap range can be driven at once, so each port gets the same extreme.
    // Whether a value passes is left open; one that does must still be a valid data byte.
    for (double v : {std::nan(""), inf, -inf, 1e300, -1e300}) {
        for (const auto& port : h.tool->valuePorts()) h.tool->setValue(v, port.id);
        for (std::uint8_t byte : {0, 64, 127})
            for (const auto& out : h.bytesFor({0xB0, 7, byte}))
                if (!out.empty()) {
                    EXPECT_LT(out[2], 0x80);
                }
    }
}

}  // namespace
}  // namespace qv
