/*
 * Checks on a virtual clock that a short note's note-off is held back until the note reaches its
 * minimum length, while other messages go straight through. A test sends events, moves the clock,
 * pumps so that due timer work reaches the chain, then compares what came out. Taking the output
 * also empties it, so each comparison covers only what came since the last take.
 */
#include "Quorvane/processors/notes/DurationProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

// The virtual clock counts nanoseconds, so one millisecond is a million steps.
constexpr std::uint64_t kDurationMs = 1'000'000;

class DurationTest : public ::testing::Test {
protected:
    // The import result is dropped here, so a rejected text shows only through the configuration
    // or the behaviour afterwards.
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    std::vector<Out> after(std::uint64_t ms) {
        // Advancing only makes timers due; without the pump their work would not yet have reached
        // the output.
        vt.advance(ms * kDurationMs);
        h.pump();
        return h.take();
    }

    // Declared before the harness so that it is built first and destroyed last: the processor
    // keeps a reference to these timers.
    testing::VirtualTimers vt;
    testing::ToolHarness<DurationProcessor> h{&vt.timers};
};

TEST_F(DurationTest, EarlyReleaseSendsAnEmptyEventThenTheNoteOffWithItsOwnStampWhenTheLengthIsReached) {
    h.send(msg(0x91, 60, 100));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x91, 60, 100}, true}}));
    vt.advance(30 * kDurationMs);
    // At 30 ms, 70 of the default 100 ms remain, so 69 ms more must give nothing and the next one
    // the note-off. The clear flag and the stamp 777 are chosen to be recognisable in the delayed
    // output.
    h.send(msg(0x81, 60, 0, false, 777));
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_TRUE(h.events[0].isPlaceholder());
    EXPECT_TRUE(h.events[0].isLast);
    EXPECT_EQ(h.events[0].timeStamp, 777u);
    h.take();
    EXPECT_TRUE(after(69).empty());
    vt.advance(1 * kDurationMs);
    h.pump();
    // The incoming flag was clear: an empty event closes the timer's batch.
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].allBytes(), (std::vector<std::uint8_t>{0x81, 60, 0}));
    EXPECT_EQ(h.events[0].timeStamp, 777u);
    EXPECT_TRUE(h.events[1].isPlaceholder());
    EXPECT_TRUE(h.events[1].isLast);
}

TEST_F(DurationTest, LongNotesUnknownNotesAndOtherMessagesPassAtOnce) {
    h.send(msg(0x90, 60, 100));
    vt.advance(250 * kDurationMs);
    h.send(msg(0x90, 60, 0));  // velocity 0 is a note-off
    h.send(msg(0x80, 61, 0));  // never started
    h.send(msg(0xB0, 1, 2));
    h.send(MIDIEvent::shortMessage(0xC0, 5, 0, 2, 0, true));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true},
                                          {{0x90, 60, 0}, true},
                                          {{0x80, 61, 0}, true},
                                          {{0xB0, 1, 2}, true},
                                          {{0xC0, 5}, true}}));
}

TEST_F(DurationTest, SecondNoteOnRestartsTheMeasureAndTheSecondNoteOffPasses) {
    h.send(msg(0x90, 60, 100));
    vt.advance(80 * kDurationMs);
    h.send(msg(0x90, 60, 90));
    // The note-off comes at 120 ms. Measured from the first note-on it would already be long
    // enough and pass at once.
    vt.advance(40 * kDurationMs);
    h.take();
    h.send(msg(0x80, 60, 0));  // 40 ms after the second note-on: held for 60 more
    h.send(msg(0x80, 60, 0));  // no entry left
    EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}, {{0x80, 60, 0}, true}}));
    EXPECT_TRUE(after(59).empty());
    EXPECT_EQ(after(1), (std::vector<Out>{{{0x80, 60, 0}, true}}));
}

TEST_F(DurationTest, ResetCancelsThePendingNoteOff) {
    h.send(msg(0x90, 60, 100));
    h.send(msg(0x80, 60, 0));
    h.take();
    h.processor->reset();
    // Twice the default length, so a timer that survived the reset would have fired by now.
    EXPECT_TRUE(after(200).empty());
    h.send(msg(0x80, 60, 0));  // start time forgotten too
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, true}}));
}

TEST_F(DurationTest, OverrideRoundsAndNonPositiveLengthsNeverDelay) {
    // 10.5 rounds up to 11: nothing after 10 ms, the note-off after one more.
    h.processor->setValue(10.5, "durationMs");
    h.send(msg(0x90, 60, 100));
    h.send(msg(0x80, 60, 0));
    h.take();
    EXPECT_TRUE(after(10).empty());
    EXPECT_EQ(after(1), (std::vector<Out>{{{0x80, 60, 0}, true}}));

    // Clears the override, which would otherwise hide the lengths configured below.
    h.processor->setValue(std::nullopt, "durationMs");
    for (const char* json : {R"({"durationMs":0})", R"({"durationMs":-5})"}) {
        configure(json);
        h.send(msg(0x90, 60, 100));
        h.send(msg(0x80, 60, 0));
        EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true}, {{0x80, 60, 0}, true}})) << json;
    }
    // NaN is no override; a huge length neither overflows nor fires.
    h.processor->setValue(std::nan(""), "durationMs");
    // In 64 bits this many milliseconds times a million would wrap to -1,000,000 ns, a time
    // already past.
    configure(R"({"durationMs":9223372036854775807})");
    h.send(msg(0x90, 60, 100));
    h.send(msg(0x80, 60, 0));
    h.take();
    EXPECT_TRUE(after(100).empty());
}

TEST_F(DurationTest, MalformedImportKeepsTheConfiguration) {
    configure(R"({"durationMs":200})");
    // Valid JSON with a wrong type, then broken JSON: both must leave 200 in place.
    configure(R"({"durationMs":"long"})");
    configure("{");
    EXPECT_EQ(h.processor->configuration().durationMs, 200);
    auto data = h.processor->exportConfig();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), R"({"durationMs":200})");
}

}  // namespace
}  // namespace qv
