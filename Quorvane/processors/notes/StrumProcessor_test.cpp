/*
 * Plays chords into the strum processor on a virtual clock, so the collection window, the spread
 * and the note-off delays are checked to the millisecond. Time moves only through step, and take
 * hands over what was sent since the last take. Most of the state lives in the one processor of
 * the fixture, so a test that plays several chords resets it or lets them run out first.
 */
#include "Quorvane/processors/notes/StrumProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

// One millisecond in clock units; the clock counts nanoseconds, as kCollectNanos does.
constexpr std::uint64_t kStrumMs = 1'000'000;

class StrumTest : public ::testing::Test {
protected:
    // A record that does not decode leaves the former configuration in place, which
    // ImportNeedsBothIntegers relies on.
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    // The clock moves first so that due timers fire; the pump then brings their output to the
    // harness.
    void step(std::uint64_t ms) {
        vt.advance(ms * kStrumMs);
        h.pump();
    }
    // Runs `ms` milliseconds, one at a time; returns the notes sent, as
    // (ms after start, note), and checks that each millisecond's output ends
    // with the last flag set.
    std::vector<std::pair<int, int>> run(int ms) {
        std::vector<std::pair<int, int>> sent;
        for (int t = 1; t <= ms; ++t) {
            step(1);
            auto out = h.take();
            // A millisecond without output has no batch to close.
            if (out.empty()) continue;
            EXPECT_TRUE(out.back().isLast) << "batch left open at " << t;
            // Only three-byte messages count, which leaves out the empty closing events. The
            // status is not looked at, so note-offs are listed too.
            for (auto& o : out)
                if (o.bytes.size() == 3) sent.push_back({t, o.bytes[1]});
        }
        return sent;
    }
    // No time passes between the notes, so they share one window. Each note number doubles as the
    // time stamp. A collected note leaves an empty event in its place, so its batch still ends.
    void chord(const std::vector<std::uint8_t>& notes) {
        for (auto n : notes) {
            h.send(msg(0x90, n, 100, true, n));
            EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}}));
        }
    }

    // Declared before h, whose initializer takes the address of the timers; members are destroyed
    // in reverse order, so the timers outlive the processor.
    testing::VirtualTimers vt;
    testing::ToolHarness<StrumProcessor> h{&vt.timers};
};

TEST_F(StrumTest, ChordIsSortedAndSpreadInSeparatelyFlushedBatches) {
    chord({64, 60});
    step(5);
    chord({67});
    step(19);
    EXPECT_TRUE(h.take().empty());  // the window runs 20 ms from the last note-on
    step(1);
    // 67 came at 5 ms, so the window closes at 25 ms. The default 50 ms over two gaps then puts
    // the notes 25 ms apart.
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].allBytes(), (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(h.events[0].timeStamp, 60u);  // its own time stamp
    EXPECT_FALSE(h.events[0].isLast);
    EXPECT_TRUE(h.events[1].isPlaceholder() && h.events[1].isLast);
    h.take();
    step(24);
    EXPECT_TRUE(h.take().empty());
    step(1);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 64, 100}, false}, {{}, true}}));
    step(24);
    EXPECT_TRUE(h.take().empty());
    step(1);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 67, 100}, true}}));
}

TEST_F(StrumTest, DirectionSpreadAndSizes) {
    struct Case {
        const char* json;
        std::optional<double> live;
        std::vector<std::uint8_t> notes;
        std::vector<std::pair<int, int>> sent;  // ms after the window closed, note
    };
    // A note's offset is the spread times its index over the number of gaps, cut to whole
    // milliseconds: four notes over 50 ms give 50 / 3 = 16 and 100 / 3 = 33. The live 0.3 acts as
    // 1 ms, so the middle note still leaves at 0.
    const Case cases[] = {
        {R"({"direction":1,"spreadMs":50})", {}, {64, 60, 67}, {{0, 67}, {25, 64}, {50, 60}}},
        {R"({"direction":0,"spreadMs":50})", {}, {62, 60, 67, 64}, {{0, 60}, {16, 62}, {33, 64}, {50, 67}}},
        {R"({"direction":0,"spreadMs":50})", 0.3, {64, 60, 67}, {{0, 60}, {0, 64}, {1, 67}}},
        {R"({"direction":0,"spreadMs":0})", {}, {64, 60, 67}, {{0, 60}, {0, 64}, {0, 67}}},
        {R"({"direction":0,"spreadMs":-40})", {}, {64, 60}, {{0, 60}, {0, 64}}},
        {R"({"direction":0,"spreadMs":50})", {}, {64}, {{0, 64}}},
    };
    for (const auto& c : cases) {
        configure(c.json);
        // Set for every row, also when empty: an empty value removes the override the row before
        // left.
        h.processor->setValue(c.live, "spreadMs");
        chord(c.notes);
        step(19);
        auto sent = run(60);
        // The window closes on the first step of run, which reports it as 1; subtracting 1 makes
        // the close count as 0.
        for (auto& s : sent) s.first -= 1;
        EXPECT_EQ(sent, c.sent) << c.json;
        h.processor->reset();
    }
}

TEST_F(StrumTest, NoteOffsAreDelayedLikeTheirNoteOns) {
    chord({60, 64, 67});
    step(20);
    // All note-ons must have left by now; an earlier note-off would be held behind its note-on
    // instead.
    run(60);
    for (std::uint8_t n : {60, 64, 67}) h.send(msg(0x80, n, 0, false, n));
    // 60 led the strum with no delay, so its note-off passes as it came, flag still open. The two
    // delayed ones leave an empty event each, with the flag set.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, false}, {{}, true}, {{}, true}}));
    EXPECT_EQ(run(60), (std::vector<std::pair<int, int>>{{25, 64}, {50, 67}}));
}

TEST_F(StrumTest, QuickNoteOffFollowsItsNoteOn) {
    chord({60, 64});
    step(5);
    h.send(msg(0x80, 64, 0, true, 1));  // while still collecting
    h.send(msg(0x80, 61, 0, true, 2));  // never played: passes
    EXPECT_EQ(h.take(), (std::vector<Out>{{{}, true}, {{0x80, 61, 0}, true}}));
    step(14);
    EXPECT_TRUE(h.take().empty());
    step(1);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, false}, {{}, true}}));
    step(50);
    // Two notes have one gap, so 64 leaves the full 50 ms after 60. Its note-off goes right behind
    // it, not another 50 ms later.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 64, 100}, true}, {{0x80, 64, 0}, true}}));
    h.send(msg(0x80, 64, 0));  // its delay entry went with the held note-off
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 64, 0}, true}}));
}

TEST_F(StrumTest, WindowStretchesWhileNotesKeepComing) {
    // Notes at 0, 15, 30 and 45 ms each restart the 20 ms window, which therefore closes at 65 ms,
    // 5 ms after this loop.
    for (std::uint8_t n : {70, 65, 60, 55}) {
        chord({n});
        step(15);
    }
    // Changed while collecting: the spread in force at the close counts, so three gaps share 30
    // ms, 10 ms each.
    configure(R"({"direction":0,"spreadMs":30})");
    EXPECT_TRUE(h.take().empty());
    auto sent = run(40);
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{5, 55}, {15, 60}, {25, 65}, {35, 70}}));
}

TEST_F(StrumTest, ResetDropsCollectedAndUnsentNotesAndDelayedNoteOffs) {
    chord({60, 64, 67});
    h.processor->reset();
    // 100 ms outlasts window and spread together (20 + 50), so a note still scheduled would show.
    EXPECT_TRUE(run(100).empty());
    chord({60, 64, 67});
    step(20);
    h.take();
    h.send(msg(0x80, 60, 0));
    h.take();
    // By now 60 has left, while 64 and 67 are still waiting for their turn.
    h.processor->reset();
    EXPECT_TRUE(run(100).empty());
    h.send(msg(0x80, 67, 0));  // delays forgotten: passes at once
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 67, 0}, true}}));
}

TEST_F(StrumTest, OtherMessagesPassWhileCollecting) {
    chord({60});
    h.send(msg(0xB0, 7, 100));
    h.send(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
    h.send(msg(0xE0, 0, 64));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 7, 100}, true}, {{0xF8}, true}, {{0xE0, 0, 64}, true}}));
}

TEST_F(StrumTest, ImportNeedsBothIntegers) {
    // A missing key and a fraction both refuse the record whole: direction 1 is not taken over
    // either.
    configure(R"({"direction":1})");
    configure(R"({"direction":1,"spreadMs":2.5})");
    EXPECT_EQ(h.processor->configuration(), StrumProcessorConfig{});
    configure(R"({"direction":1,"spreadMs":40})");
    EXPECT_EQ(h.processor->configuration(), (StrumProcessorConfig{1, 40}));
}

}  // namespace
}  // namespace qv
