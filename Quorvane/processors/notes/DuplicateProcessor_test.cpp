/*
 * Checks what a DuplicateProcessor sends for a message at once and what follows when virtual time
 * moves on. Each test sets a configuration through JSON or live values, sends events through the
 * harness and compares bytes and last flags in order. Since take() empties the recorded output,
 * every comparison covers only what left since the one before. Held notes carry over between sends
 * within a test, which matters wherever the same key is pressed again.
 */
#include "Quorvane/processors/notes/DuplicateProcessor.h"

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

// One millisecond in the nanoseconds that the virtual clock counts.
constexpr std::uint64_t kDuplicateMs = 1'000'000;

class DuplicateTest : public ::testing::Test {
protected:
    // Writes all four keys each time, because an import that lacks one is refused.
    void configure(int channel, int transpose, int scale, int delay) {
        const std::string json =
            "{\"outputChannel\":" + std::to_string(channel) + ",\"transposeSteps\":" + std::to_string(transpose) +
            ",\"velocityScale\":" + std::to_string(scale) + ",\"delayMs\":" + std::to_string(delay) + "}";
        h.processor->importConfig(ConfigData(json.begin(), json.end()));
    }
    // What left for one incoming message, at once.
    std::vector<Out> send(const MIDIEvent& e) {
        h.send(e);
        return h.take();
    }
    // What is due needs both steps: advancing fires the timers, and pumping runs what they handed
    // over.
    std::vector<Out> afterAdvance(std::uint64_t nanos) {
        vt.advance(nanos);
        h.pump();
        return h.take();
    }

    // Comes before h, whose initializer takes the address of vt.timers, and is destroyed after it.
    testing::VirtualTimers vt;
    testing::ToolHarness<DuplicateProcessor> h{&vt.timers};
};

TEST_F(DuplicateTest, DefaultsSendTwoIdenticalMessagesTheSecondCarryingTheFlag) {
    for (bool last : {true, false}) {
        // In the second round key 60 is still held from the first, yet no extra note-off is
        // expected.
        EXPECT_EQ(send(msg(0x90, 60, 100, last)),
                  (std::vector<Out>{{{0x90, 60, 100}, false}, {{0x90, 60, 100}, last}}));
        EXPECT_EQ(send(msg(0xB2, 7, 9, last)), (std::vector<Out>{{{0xB2, 7, 9}, false}, {{0xB2, 7, 9}, last}}));
    }
    const std::string expected = R"({"outputChannel":0,"transposeSteps":0,"velocityScale":100,"delayMs":0})";
    EXPECT_EQ(h.processor->exportConfig(), ConfigData(expected.begin(), expected.end()));
}

TEST_F(DuplicateTest, CopiesFollowChannelTransposeAndScale) {
    struct Case {
        int channel, transpose, scale;
        MIDIEvent in;
        Bytes copy;  // empty: no copy
    };
    // Channel 2 is written as low bits 1, so 0x90 becomes 0x91. Notes 120 + 12 = 132 and 60 - 61 =
    // -1 leave the range and give no copy. For velocity, 127 at 200 percent is 254 and is cut to
    // 127, while 99 at -100 percent is -99 and is raised to 1.
    const Case cases[] = {
        {2, 0, 100, msg(0x90, 60, 100), {0x91, 60, 100}},
        {16, 0, 100, msg(0x83, 60, 0), {0x8F, 60, 0}},
        {17, 0, 100, msg(0x93, 60, 100), {0x93, 60, 100}},  // no such channel: kept
        {5, 0, 100, msg(0xF2, 10, 20), {0xF2, 10, 20}},     // song position keeps its status
        {5, 12, 100, msg(0xE0, 1, 64), {0xE4, 1, 64}},      // only notes are transposed
        {0, 12, 100, msg(0x90, 60, 100), {0x90, 72, 100}},
        {0, -12, 100, msg(0x80, 60, 30), {0x80, 48, 30}},
        {0, 12, 100, msg(0x90, 120, 100), {}},
        {0, -61, 100, msg(0x80, 60, 0), {}},
        {0, 0, 50, msg(0x90, 60, 1), {0x90, 60, 1}},  // never 0: that would be a note-off
        {0, 0, 200, msg(0x90, 60, 127), {0x90, 60, 127}},
        {0, 0, 50, msg(0x90, 60, 99), {0x90, 60, 49}},
        {0, 0, -100, msg(0x90, 60, 99), {0x90, 60, 1}},
        {0, 0, 50, msg(0x90, 60, 0), {0x90, 60, 0}},  // note-off by velocity 0 keeps it
        {0, 0, 50, msg(0x80, 60, 64), {0x80, 60, 64}},
    };
    for (const auto& c : cases) {
        h.processor->reset();  // each case on its own: no note held from the one before
        configure(c.channel, c.transpose, c.scale, 0);
        std::vector<Out> expected{{c.in.allBytes(), false}};
        if (c.copy.empty())
            expected[0].isLast = true;  // the incoming event, unchanged
        else
            expected.push_back({c.copy, true});
        EXPECT_EQ(send(c.in), expected) << c.channel << " " << c.transpose << " " << c.scale << " "
                                        << int(c.in.bytes[0]);
    }
}

TEST_F(DuplicateTest, ShortMessagesPassWithoutACopy) {
    // Two-byte and one-byte messages, each expected once with its own flag.
    for (auto e : {MIDIEvent::shortMessage(0xC0, 5, 0, 2, 0, true), MIDIEvent::shortMessage(0xD0, 5, 0, 2, 0, false),
                   MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true)})
        EXPECT_EQ(send(e), (std::vector<Out>{{e.allBytes(), e.isLast}}));
}

TEST_F(DuplicateTest, DelayedCopyFollowsLaterAndEndsItsBatch) {
    configure(1, 0, 100, 100);
    h.send(msg(0x90, 60, 100, false, 42));
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_TRUE(h.events[0].isLast);  // the original ends the batch now
    EXPECT_EQ(h.events[0].timeStamp, 42u);
    h.take();
    EXPECT_TRUE(afterAdvance(99 * kDuplicateMs).empty());
    // Advances by hand because the time stamp is checked below and Out does not carry it.
    vt.advance(kDuplicateMs);
    h.pump();
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].allBytes(), (Bytes{0x90, 60, 100}));
    EXPECT_TRUE(h.events[0].isLast);  // set although the original was not last
    EXPECT_EQ(h.events[0].timeStamp, 42u);
}

TEST_F(DuplicateTest, ResetDropsPendingCopiesAndLaterOnesStillArrive) {
    configure(0, 0, 100, 100);
    send(msg(0x90, 60, 100));
    // The first copy is due at 100 ms and the reset comes at 50. Note 62 is sent at 50 and due at
    // 150, so nothing may leave at 100 and only 62 at 150.
    vt.advance(50 * kDuplicateMs);
    h.processor->reset();
    send(msg(0x90, 62, 100));
    EXPECT_TRUE(afterAdvance(50 * kDuplicateMs).empty());
    EXPECT_EQ(afterAdvance(50 * kDuplicateMs), (std::vector<Out>{{{0x90, 62, 100}, true}}));
}

TEST_F(DuplicateTest, CopyFallingDueWhileDisabledIsDropped) {
    configure(0, 0, 100, 10);
    send(msg(0x90, 60, 100));
    vt.advance(5 * kDuplicateMs);
    send(msg(0x90, 61, 100));
    // Note 60 is due at 10 ms and note 61 at 15. The node is off from 5 to 11, so only 60 falls
    // due meanwhile and is lost. Switching off does not itself discard 61, which leaves once the
    // node is on again.
    h.processor->setEnabled(false);
    EXPECT_TRUE(afterAdvance(6 * kDuplicateMs).empty());
    h.processor->setEnabled(true);
    EXPECT_EQ(afterAdvance(5 * kDuplicateMs), (std::vector<Out>{{{0x90, 61, 100}, true}}));
}

TEST_F(DuplicateTest, LiveOverridesAreRoundedAndReplaceTheConfiguration) {
    configure(0, 0, 100, 100);
    h.processor->setValue(0.4, "delayMs");  // 0: at once
    // 11.5 rounds to 12, so the copy is note 72. This also covers the second name of the port.
    h.processor->setValue(11.5, "transpose");
    h.processor->setValue(std::nan(""), "velocityScale");  // no number: the configured 100
    EXPECT_EQ(send(msg(0x90, 60, 100)), (std::vector<Out>{{{0x90, 60, 100}, false}, {{0x90, 72, 100}, true}}));
    h.processor->setValue(-0.5, "transposeSteps");  // -1: halves away from zero
    // 49.6 rounds to 50, which scales velocity 100 to 50. Key 60 is still held here, and again no
    // note-off for the earlier copy is expected.
    h.processor->setValue(49.6, "velocityScale");
    EXPECT_EQ(send(msg(0x90, 60, 100)), (std::vector<Out>{{{0x90, 60, 100}, false}, {{0x90, 59, 50}, true}}));
    // With the overrides cleared, the configured 100 ms delay counts again and the copy is an
    // exact repeat.
    for (const char* port : {"transposeSteps", "velocityScale", "delayMs"}) h.processor->setValue(std::nullopt, port);
    h.processor->setValue(12, "unknown");
    send(msg(0x90, 60, 100));
    EXPECT_EQ(afterAdvance(100 * kDuplicateMs), (std::vector<Out>{{{0x90, 60, 100}, true}}));
}

TEST_F(DuplicateTest, HugeDelayWaitsInsteadOfWrappingToNow) {
    configure(0, 0, 100, 0);
    // Far beyond what a 64-bit integer holds. A conversion that wrapped could make the copy due
    // immediately.
    h.processor->setValue(1e300, "delayMs");
    send(msg(0x90, 60, 100));
    EXPECT_TRUE(afterAdvance(10 * kDuplicateMs).empty());
}

TEST_F(DuplicateTest, ImportNeedsAllFourIntegerKeys) {
    // None of these values equals the one in the refused texts, so even a partly applied import
    // would change the export.
    configure(3, 4, 50, 0);
    const auto before = h.processor->exportConfig();
    // In turn: delayMs missing, outputChannel missing, a fraction, a boolean in place of a number,
    // and no object at all.
    for (const char* bad : {R"({"outputChannel":0,"transposeSteps":0,"velocityScale":100})",
                            R"({"transposeSteps":0,"velocityScale":100,"delayMs":0})",
                            R"({"outputChannel":0,"transposeSteps":0.5,"velocityScale":100,"delayMs":0})",
                            R"({"outputChannel":true,"transposeSteps":0,"velocityScale":100,"delayMs":0})", "null"}) {
        h.processor->importConfig(ConfigData(bad, bad + std::char_traits<char>::length(bad)));
        EXPECT_EQ(h.processor->exportConfig(), before) << bad;
    }
}

TEST_F(DuplicateTest, AHeldNotesCopyEndsAsItStartedWhateverChangedMeanwhile) {
    configure(3, 2, 100, 0);
    send(msg(0x90, 60, 100));
    // Channel 3 and +2 gave the copy 0x92 with note 62, so it must end as 0x82 with 62. The new
    // settings would have produced 0x84 with note 53, leaving 62 sounding.
    configure(5, -7, 100, 0);
    EXPECT_EQ(send(msg(0x80, 60, 0)), (std::vector<Out>{{{0x80, 60, 0}, false}, {{0x82, 62, 0}, true}}));

    // A shorter delay set while the copy waits: its note-off still follows it.
    configure(0, 12, 100, 500);
    send(msg(0x90, 60, 100));
    configure(0, 12, 100, 10);
    // This note-off takes over the 500 ms of its note-on, not the new 10 ms. Both were sent at the
    // same virtual moment and fall due together, each as its own batch, so both carry the flag.
    send(msg(0x80, 60, 0));
    EXPECT_TRUE(afterAdvance(400'000'000).empty());
    EXPECT_EQ(afterAdvance(100'000'000), (std::vector<Out>{{{0x90, 72, 100}, true}, {{0x80, 72, 0}, true}}));
}

}  // namespace
}  // namespace qv
