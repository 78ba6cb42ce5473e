/*
 * Plays clocks, transport messages and notes into the quantizer and checks what leaves, in which
 * order and at which clock. The fixture numbers the clocks it sends and records the clock at which
 * each held note comes out, which most grid checks compare. The other tests compare the raw
 * output, including the empty events left for held messages and the last flags. Unless a test
 * configures it, the grid has 12 ticks and a lookahead of 50%.
 */
#include "Quorvane/processors/notes/QuantizeProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

const MIDIEvent kQuantizeClock = MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true);
const MIDIEvent kStart = MIDIEvent::shortMessage(0xFA, 0, 0, 1, 0, true);
const MIDIEvent kStop = MIDIEvent::shortMessage(0xFC, 0, 0, 1, 0, true);

class QuantizeTest : public ::testing::Test {
protected:
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    // Sends clocks; returns the clock number (1-based, counted since start)
    // at which each note-on left.
    void clocks(int n) {
        for (int i = 0; i < n; ++i) {
            h.send(kQuantizeClock);
            ++clock;
            // The clock itself comes out as one byte, so the size test keeps it out of the record.
            // A released note-off has three bytes and would be recorded too.
            for (auto& o : h.take())
                if (o.bytes.size() == 3) left.push_back({o.bytes[1], clock});
        }
    }
    // Expects the note to be held, with just the empty event coming out, so it does not suit a
    // strength of 0.
    void note(std::uint8_t n) {
        h.send(msg(0x90, n, 100));
        EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}}));
    }

    testing::ToolHarness<QuantizeProcessor> h;
    // Not tied to the processor's own count: a test that sends another start must zero this
    // itself.
    int clock = 0;
    std::vector<std::pair<int, int>> left;  // note, clock
};

// The threshold is 6 ticks. Note 60 arrives at count 10 and goes to the next bucket, which becomes
// current at clock 12 and leaves at 24. Notes 62 and 64 arrive at counts 2 and 5, join that same
// bucket after the swap and leave with it.
TEST_F(QuantizeTest, EighthGridSnapsToTheNearLineAndLeavesOneStepLater) {
    h.send(kStart);
    h.take();
    clocks(10);
    note(60);  // 2 ticks before the line at 12
    clocks(4);
    note(62);  // 2 ticks after it
    clocks(3);
    note(64);  // 5 ticks after it: snaps to the line just passed
    clocks(20);
    EXPECT_EQ(left, (std::vector<std::pair<int, int>>{{60, 24}, {62, 24}, {64, 24}}));
}

TEST_F(QuantizeTest, GridRowsAndLookahead) {
    struct Case {
        const char* json;
        int noteAtClock;
        int leavesAtClock;
    };
    const Case cases[] = {
        {R"({"gridIndex":1,"strength":100,"lookahead":0})", 11, 12},   // one tick before a line
        {R"({"gridIndex":1,"strength":100,"lookahead":100})", 1, 24},  // always the line after next
        {R"({"gridIndex":9,"strength":100,"lookahead":0})", 5, 18},    // beyond the table: row 5
        {R"({"gridIndex":-3,"strength":100,"lookahead":0})", 5, 24},   // negative: row 0
        {R"({"gridIndex":3,"strength":100,"lookahead":0})", 1, 3},
        {R"({"gridIndex":4,"strength":-1,"lookahead":0})", 1, 8},                      // any strength but 0 quantises
        {R"({"gridIndex":0,"strength":100,"lookahead":9223372036854775807})", 1, 48},  // saturates
    };
    for (const auto& c : cases) {
        configure(c.json);
        // Start zeroes the count and flushes the buckets, so no case inherits notes or ticks from
        // the one before.
        h.send(kStart);
        h.take();
        clock = 0;
        left.clear();
        clocks(c.noteAtClock);
        note(70);
        // Reaches past clock 48, the latest line expected in the table.
        clocks(60);
        EXPECT_EQ(left, (std::vector<std::pair<int, int>>{{70, c.leavesAtClock}})) << c.json;
    }
}

TEST_F(QuantizeTest, ZeroStrengthPassesAtOnce) {
    configure(R"({"gridIndex":1,"strength":0,"lookahead":50})");
    h.send(msg(0x90, 60, 100));
    // 127 * 100 / 127 is 100, so the override beats the configured 0 and note 61 is held.
    h.processor->setValue(127, "strength");
    h.send(msg(0x90, 61, 100));  // the override quantises again
    configure(R"({"gridIndex":1,"strength":100,"lookahead":50})");
    h.processor->setValue(1, "strength");  // 1 * 100 / 127 = 0
    // Passes although 61 still waits: only a waiting press of the same key forces a flush.
    h.send(msg(0x90, 62, 100));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true}, {{}, true}, {{0x90, 62, 100}, true}}));
}

// Presses of one key keep their order when the strength drops to 0 while one waits.
TEST_F(QuantizeTest, AtZeroStrengthAWaitingPressOfTheSameKeyGoesFirst) {
    configure(R"({"gridIndex":1,"strength":100,"lookahead":50})");
    h.send(msg(0x90, 61, 100));
    h.send(msg(0x80, 61, 0));
    h.processor->setValue(1, "strength");
    // Flushes the held pair with last flags off, then passes itself, so the final message alone
    // ends the batch.
    h.send(msg(0x90, 61, 90));
    EXPECT_EQ(h.take(),
              (std::vector<Out>{
                  {{}, true}, {{}, true}, {{0x90, 61, 100}, false}, {{0x80, 61, 0}, false}, {{0x90, 61, 90}, true}}));
}

TEST_F(QuantizeTest, NoteOffOfAWaitingNoteOnFollowsIt) {
    h.send(kStart);
    clocks(3);
    // Count 3 is below the threshold of 6, so the note is due at clock 12.
    h.send(msg(0x90, 60, 100, true, 5));
    h.send(msg(0x80, 60, 0, true, 6));
    h.send(msg(0x80, 61, 0, true, 7));  // no waiting note-on: passes
    EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}, {{}, true}, {{0x80, 61, 0}, true}}));
    // Sent directly because clocks() would take the output that is checked below.
    for (int i = 0; i < 8; ++i) h.send(kQuantizeClock);
    h.take();
    h.send(kQuantizeClock);  // clock 12
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, false}, {{0x80, 60, 0}, false}, {{0xF8}, true}}));
}

TEST_F(QuantizeTest, StopSendsHeldNotesFirstResetDropsThem) {
    h.send(kStart);
    h.send(msg(0x90, 60, 100));
    clocks(8);
    // Count 8 is past the threshold, while note 60 came at count 0; stop must therefore empty both
    // buckets, current first.
    h.send(msg(0x90, 62, 100));  // next bucket
    h.send(msg(0x80, 62, 0));
    h.take();
    h.send(kStop);
    EXPECT_EQ(
        h.take(),
        (std::vector<Out>{{{0x90, 60, 100}, false}, {{0x90, 62, 100}, false}, {{0x80, 62, 0}, false}, {{0xFC}, true}}));
    h.send(msg(0x90, 64, 100));
    h.send(msg(0x80, 64, 0));
    h.processor->reset();
    h.take();
    left.clear();
    // Four full steps, enough for a note in either bucket to have left if reset had kept it.
    clocks(48);
    h.send(kStop);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xFC}, true}}));
}

TEST_F(QuantizeTest, StartMidIntervalRestartsTheGrid) {
    h.send(kStart);
    clocks(7);
    // Without the restart, note 60 would arrive at count 8, go to the next bucket and leave at
    // clock 17 instead of 12.
    h.send(kStart);
    clock = 0;
    h.take();
    clocks(1);
    note(60);
    clocks(30);
    EXPECT_EQ(left, (std::vector<std::pair<int, int>>{{60, 12}}));
}

}  // namespace
}  // namespace qv
