/*
 * Drives SetProcessor through a synchronous harness: a JSON configuration goes in, a message is
 * sent, and the emitted bytes are compared. The cases cover each override by message kind, live
 * values set and cleared through the ports, the order of duplicates, refused configurations, and
 * extreme numbers. Each test builds its own harness, so no live value or configuration carries
 * over between tests.
 */
#include "Quorvane/processors/messages/SetProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/processors/ToolTestHarness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncOut;
using testing::SyncToolHarness;

// A full configuration with every flag off but the given overrides.
std::string setConfig(const std::string& changes) {
    // The record has to hold each key, as decoding refuses one that lacks any.
    std::string base = R"({"overrideNote":false,"noteValue":60,"overrideOnVelocity":false,"onVelocityValue":100,)"
                       R"("overrideOffVelocity":false,"offVelocityValue":64,"overrideCCValue":false,"ccController":0,)"
                       R"("ccValue":0,"overrideProgram":false,"programValue":0,"overridePressure":false,)"
                       R"("pressureValue":0,"overridePitchWheel":false,"pitchWheelValue":8192,)"
                       R"("overrideChannel":false,"channelValue":0,"duplicate":false)";
    // The changes come after the defaults and repeat their keys, so the tests rely on the later of
    // two equal keys winning.
    return base + (changes.empty() ? "" : "," + changes) + "}";
}

TEST(SetProcessor, OverridesFieldsByKind) {
    // Each case gives the changed keys, the message sent and the one message expected back. Cases
    // without a matching override, such as note-off velocity against a 0x90 message, must return
    // the input.
    struct Case {
        std::string changes;
        Bytes in, out;
    } cases[] = {
        {"", {0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x64}},
        {R"("overrideNote":true,"noteValue":48)", {0x91, 0x3C, 0x64}, {0x91, 0x30, 0x64}},
        {R"("overrideNote":true,"noteValue":48)", {0x81, 0x3C, 0x40}, {0x81, 0x30, 0x40}},
        {R"("overrideNote":true,"noteValue":48)", {0xA1, 0x3C, 0x40}, {0xA1, 0x30, 0x40}},
        {R"("overrideOnVelocity":true,"onVelocityValue":100)", {0x90, 0x3C, 0x10}, {0x90, 0x3C, 0x64}},
        // A release sent as note-on velocity 0 stays a release.
        {R"("overrideOnVelocity":true,"onVelocityValue":100)", {0x90, 0x3C, 0x00}, {0x90, 0x3C, 0x00}},
        {R"("overrideOffVelocity":true,"offVelocityValue":10)", {0x80, 0x3C, 0x40}, {0x80, 0x3C, 0x0A}},
        {R"("overrideOffVelocity":true,"offVelocityValue":10)", {0x90, 0x3C, 0x00}, {0x90, 0x3C, 0x00}},
        {R"("overrideCCValue":true,"ccController":7,"ccValue":100)", {0xB0, 0x07, 0x20}, {0xB0, 0x07, 0x64}},
        {R"("overrideCCValue":true,"ccController":7,"ccValue":100)", {0xB0, 0x0A, 0x20}, {0xB0, 0x0A, 0x20}},
        {R"("overrideProgram":true,"programValue":9)", {0xC2, 0x01}, {0xC2, 0x09}},
        {R"("overridePressure":true,"pressureValue":5)", {0xD2, 0x01}, {0xD2, 0x05}},
        {R"("overridePitchWheel":true,"pitchWheelValue":8192)", {0xE3, 0x12, 0x34}, {0xE3, 0x00, 0x40}},
        {R"("overrideChannel":true,"channelValue":9)", {0x90, 0x3C, 0x64}, {0x99, 0x3C, 0x64}},
        {R"("overrideChannel":true,"channelValue":9)", {0xF2, 0x01, 0x02}, {0xF2, 0x01, 0x02}},
        {R"("overrideChannel":true,"channelValue":9,"overrideNote":true)", {0xF8}, {0xF8}},
        {R"("overrideNote":true)", {0xF0, 1, 2, 3, 0xF7}, {0xF0, 1, 2, 3, 0xF7}},
    };
    for (const auto& k : cases) {
        // A new harness for each case keeps one configuration from affecting the next.
        SyncToolHarness<SetProcessor> h;
        h.configure(setConfig(k.changes));
        EXPECT_EQ(h.bytesFor(k.in), std::vector<Bytes>{k.out}) << k.changes;
    }
}

TEST(SetProcessor, LiveValuesOverrideUntilCleared) {
    SyncToolHarness<SetProcessor> h;
    h.configure(setConfig(R"("overrideNote":true,"overrideChannel":true,"channelValue":9,)"
                          R"("overrideCCValue":true,"ccController":7,"ccValue":100)"));
    // The short name must reach the same value as noteValue, and 72 must win over the stored 60.
    h.tool->setValue(72, "note");
    EXPECT_EQ(h.bytesFor({0x90, 0x3C, 0x64}), (std::vector<Bytes>{{0x99, 72, 0x64}}));
    // The port counts channels from 1: 16 gives nibble 15 and 1 gives 0. Values below the range
    // are held at channel 1 instead of wrapping.
    for (auto [live, status] : {std::pair{16.0, 0x9F}, std::pair{0.0, 0x90}, std::pair{-5.0, 0x90}, std::pair{1.0, 0x90}}) {
        h.tool->setValue(live, "channel");
        EXPECT_EQ(h.bytesFor({0x90, 0x3C, 0x64}), (std::vector<Bytes>{{std::uint8_t(status), 72, 0x64}})) << live;
    }
    h.tool->setValue(std::nullopt, "note");
    // Set as channel but cleared as channelValue, which works only if both names lead to one
    // entry. The stored index 9 then returns, giving 0x99.
    h.tool->setValue(std::nullopt, "channelValue");
    EXPECT_EQ(h.bytesFor({0x90, 0x3C, 0x64}), (std::vector<Bytes>{{0x99, 60, 0x64}}));
    // The fraction is dropped, so 10.6 selects controller 10 (0x0A) in place of the stored 7. The
    // value still comes from the configuration, 100 or 0x64.
    h.tool->setValue(10.6, "ccController");
    EXPECT_EQ(h.bytesFor({0xB0, 0x0A, 0x20}), (std::vector<Bytes>{{0xB9, 0x0A, 0x64}}));
}

TEST(SetProcessor, DuplicateSendsTheUnchangedCopyFirst) {
    SyncToolHarness<SetProcessor> h;
    h.configure(setConfig(R"("overrideNote":true,"noteValue":48,"duplicate":true)"));
    // Only the second message may carry the true flag; the unchanged copy before it has to report
    // false.
    EXPECT_EQ(h.send({0x90, 0x3C, 0x64}, true),
              (std::vector<SyncOut>{{{0x90, 0x3C, 0x64}, false}, {{0x90, 0x30, 0x64}, true}}));
    // A SysEx message of three bytes takes the short-message path, yet both outputs must equal the
    // input.
    EXPECT_EQ(h.send({0xF0, 1, 0xF7}, true), (std::vector<SyncOut>{{{0xF0, 1, 0xF7}, false}, {{0xF0, 1, 0xF7}, true}}));
    // One byte is too short for the duplicate step, so a single message is expected.
    EXPECT_EQ(h.send({0xF6}, true), (std::vector<SyncOut>{{{0xF6}, true}}));
}

TEST(SetProcessor, RefusesIncompleteOrOutOfRangeConfigurations) {
    SyncToolHarness<SetProcessor> h;
    h.configure(setConfig(R"("overrideNote":true)"));
    // A refused import must leave the configuration in force untouched, so this one is kept for
    // comparison. It differs from the defaults in overrideNote, which would reveal a fall back to
    // them.
    const auto before = h.tool->configuration();
    std::string lacking = setConfig("");
    lacking.erase(lacking.find(R"(,"duplicate":false)"), std::string(R"(,"duplicate":false)").size());
    // One record lacks a key; the others go just past their field types, 256 for eight bits and
    // 65536 for sixteen.
    for (const std::string& bad : {lacking, setConfig(R"("noteValue":256)"), setConfig(R"("pitchWheelValue":65536)")}) {
        h.configure(bad);
        EXPECT_EQ(h.tool->configuration(), before) << bad;
    }
}

TEST(SetProcessor, StoredAndLiveValuesNeverBuildInvalidBytes) {
    SyncToolHarness<SetProcessor> h;
    h.configure(setConfig(R"("overrideNote":true,"noteValue":200,"overrideOnVelocity":true,"onVelocityValue":255,)"
                          R"("overrideChannel":true,"channelValue":200,"overrideProgram":true,"programValue":130)"));
    // Data bytes stop at 127, while the channel keeps only its low nibble: 200 is 0xC8, so the
    // index is 8 and the status 0x98.
    EXPECT_EQ(h.bytesFor({0x90, 0x3C, 0x64}), (std::vector<Bytes>{{0x98, 127, 127}}));
    EXPECT_EQ(h.bytesFor({0xC0, 1}), (std::vector<Bytes>{{0xC8, 127}}));
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {std::nan(""), inf, -inf, 1e300, -1e300}) {
        // Each port gets the extreme value, so the channel, note and velocity conversions are
        // tried together. The status must stay a channel message and the data bytes below 0x80.
        for (const auto& port : h.tool->valuePorts()) h.tool->setValue(v, port.id);
        for (const auto& out : h.bytesFor({0x90, 0x3C, 0x64})) {
            EXPECT_GE(out[0], 0x80);
            EXPECT_LT(out[0], 0xF0);
            EXPECT_LT(out[1], 0x80);
            EXPECT_LT(out[2], 0x80);
        }
    }
}

}  // namespace
}  // namespace qv
