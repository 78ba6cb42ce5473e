/*
 * Runs the clock on virtual timers, so that a tempo can be checked to the nanosecond without
 * waiting. Calls such as start, setValue and importConfig change the clock, flushing or advancing
 * the timers fires its ticks, and the helpers then pump the engine side and read what left the
 * chain. Reading also empties the output, so a bare statuses() call is how a test discards what it
 * has already covered. The last test adds a second real thread, to race tempo changes against
 * stops.
 */
#include "Quorvane/processors/messages/TimingClockProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "Quorvane/processors/testing/ToolHarness.h"
#include "platform/base/testing/Eventually.h"

namespace qv {
namespace {

using testing::msg;

// 60e9 / (120 * 24) is 20'833'333.33 ns, and the fraction is dropped.
constexpr std::uint64_t kPeriod120 = 20'833'333;

class TimingClockTest : public ::testing::Test {
protected:
    // The status bytes that left the clock so far, in order; clears them.
    std::vector<int> statuses() {
        // Pulses are emitted on the timer side and wait to be handed over, so without a pump they
        // would be missing from take().
        h.pump();
        std::vector<int> r;
        // An event without bytes shows up as -1, which makes a comparison fail instead of reading
        // past its end.
        for (auto& o : h.take()) r.push_back(o.bytes.empty() ? -1 : o.bytes[0]);
        return r;
    }
    // Drains through statuses(), so a Start or Stop in the same batch is discarded uncounted.
    int pulses() {
        int n = 0;
        for (int s : statuses()) n += s == 0xF8;
        return n;
    }
    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }
    TimingClockProcessorConfig stored() { return h.processor->configuration(); }

    // Declared before the harness, which holds a pointer to these timers: members are destroyed in
    // reverse order, and the clock's destructor still cancels on them.
    testing::VirtualTimers vt;
    testing::ToolHarness<TimingClockProcessor> h{&vt.timers};
};

TEST_F(TimingClockTest, PeriodIsTruncatedNanosecondsOf24PulsesPerBeat) {
    EXPECT_EQ(TimingClockProcessor::periodNanos(120), kPeriod120);
    EXPECT_EQ(TimingClockProcessor::periodNanos(20), 125'000'000u);
    EXPECT_EQ(TimingClockProcessor::periodNanos(300), 8'333'333u);
    // The exact value is 19'638'648.86, so rounding instead of truncating would give ...649.
    EXPECT_EQ(TimingClockProcessor::periodNanos(127.3), 19'638'648u);
    // No tempo at all, or one too slow for any period, plays the lowest.
    for (const double none : {0.0, -120.0, 1e-10, 1e-300, std::numeric_limits<double>::denorm_min()})
        EXPECT_EQ(TimingClockProcessor::periodNanos(none), 125'000'000u) << none;
    // The slowest accepted tempo is about 1.39e-10 BPM. 1e-9 lies above it and keeps its own
    // period, 2.5e18 ns, while 1e-10 in the list above falls below it and plays 20 BPM.
    EXPECT_GT(TimingClockProcessor::periodNanos(1e-9), 1'000'000'000'000'000'000u);
    h.processor->setValue(1e-12, "bpm");
    EXPECT_EQ(h.processor->effectiveBPM(), TimingClockProcessor::kMinBPM);
}

TEST_F(TimingClockTest, StartSendsStartAndAPulseAtOnceThenPulsesAtThePeriod) {
    h.processor->start();
    // The first deadline is the moment of the start, so a flush is enough to get the pulse and no
    // time has to pass.
    vt.timers.flush();
    EXPECT_EQ(statuses(), (std::vector<int>{0xFA, 0xF8}));
    vt.advance(kPeriod120 - 1);
    EXPECT_EQ(pulses(), 0);
    vt.advance(1);
    EXPECT_EQ(pulses(), 1);
    // With the pulse just counted this makes 24 periods, one quarter note, with no drift from the
    // truncated period.
    vt.advance(23 * kPeriod120);
    EXPECT_EQ(pulses(), 23);
}

TEST_F(TimingClockTest, StartAndStopAreIdempotentAndStopSendsStop) {
    h.processor->start();
    vt.timers.flush();
    statuses();
    h.processor->start();
    vt.timers.flush();
    EXPECT_TRUE(statuses().empty());  // keeps its timer, sends nothing
    h.processor->stop();
    EXPECT_EQ(statuses(), (std::vector<int>{0xFC}));
    h.processor->stop();
    vt.advance(3 * kPeriod120);
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(vt.timers.activeCount(), 0u);
}

// Stop is emitted by the calling thread and goes straight out, while the pulse comes from the
// timer and waits for the next pump. That is why 0xFC precedes 0xF8 here, although the tick ran
// first.
TEST_F(TimingClockTest, PulsesHandedOverBeforeAStopStillGoOut) {
    h.processor->start();
    vt.timers.flush();  // Start went out; the first pulse waits for the engine
    h.processor->stop();
    EXPECT_EQ(statuses(), (std::vector<int>{0xFA, 0xFC, 0xF8}));
}

TEST_F(TimingClockTest, DisablingStopsTheClockAndDisabledStartsAreIgnored) {
    h.processor->start();
    vt.timers.flush();
    statuses();
    h.processor->setEnabled(false);
    EXPECT_EQ(statuses(), (std::vector<int>{0xFC}));
    // A start on a disabled clock returns before it sets the running flag, so enabling it
    // afterwards has nothing to resume.
    h.processor->start();
    h.processor->setEnabled(true);
    vt.advance(2 * kPeriod120);
    EXPECT_TRUE(statuses().empty());
    EXPECT_FALSE(h.processor->isRunning());
}

TEST_F(TimingClockTest, PlainEnabledFlagClearedOnARunningClockStopsItAtTheNextTick) {
    h.processor->start();
    vt.timers.flush();
    statuses();
    // The stop comes from tick(), which finds the flag cleared. That tick sends Stop in place of
    // its pulse.
    h.processor->ToolProcessor::setEnabled(false);  // as MIDI learn switches a node
    vt.advance(kPeriod120);
    EXPECT_EQ(statuses(), (std::vector<int>{0xFC}));
    EXPECT_FALSE(h.processor->isRunning());
}

TEST_F(TimingClockTest, LiveTempoRestartsWithAnImmediatePulse) {
    h.processor->start();
    vt.timers.flush();
    vt.advance(5'000'000);
    statuses();
    h.processor->setValue(150, "bpm");
    vt.timers.flush();
    EXPECT_EQ(pulses(), 1);
    // 60e9 / (150 * 24) is 16'666'666.67 ns, truncated. It counts from the restart, not from the
    // old timer's next deadline.
    vt.advance(16'666'666 - 1);
    EXPECT_EQ(pulses(), 0);
    vt.advance(1);
    EXPECT_EQ(pulses(), 1);
    h.processor->setValue(150, "bpm");  // the same tempo restarts again
    vt.timers.flush();
    EXPECT_EQ(pulses(), 1);
    // Clearing the live tempo restarts too, now at the saved 120 BPM.
    h.processor->setValue(std::nullopt, "bpm");
    vt.timers.flush();
    EXPECT_EQ(pulses(), 1);
    vt.advance(kPeriod120);
    EXPECT_EQ(pulses(), 1);
}

TEST_F(TimingClockTest, ImportRestartsOnlyForANewTempoWithoutALiveOne) {
    h.processor->start();
    vt.timers.flush();
    statuses();
    // Only other fields differ, so the running timer keeps its phase and no extra pulse goes out.
    configure(R"({"bpm":120,"sendStart":false,"sendStop":true,"roundLiveBpm":true,"wasRunning":false})");
    vt.timers.flush();
    EXPECT_EQ(pulses(), 0);
    configure(R"({"bpm":60,"sendStart":true,"sendStop":true,"roundLiveBpm":false,"wasRunning":false})");
    vt.timers.flush();
    EXPECT_EQ(pulses(), 1);
    h.processor->setValue(100, "bpm");
    vt.timers.flush();
    statuses();
    // The live 100 BPM stays in force, so the new saved tempo is stored without disturbing the
    // timer.
    configure(R"({"bpm":90,"sendStart":true,"sendStop":true,"roundLiveBpm":false,"wasRunning":false})");
    vt.timers.flush();
    EXPECT_EQ(pulses(), 0);
    EXPECT_EQ(stored().bpm, 90);
    // A record that does not decode leaves the stored configuration as it was.
    configure(R"({"bpm":"fast"})");
    EXPECT_EQ(stored().bpm, 90);
}

TEST_F(TimingClockTest, TemposAreUsedUnchangedButForNonTemposAndFloods) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Pulses in one second from a start (one at once, then one per period).
    const auto perSecond = [](double bpm) {
        // The leading 1 is the pulse at the start itself: at 120 BPM 48 whole periods fit into a
        // second, giving 49 pulses.
        return 1 + static_cast<int>(1e9 / TimingClockProcessor::periodNanos(bpm));
    };
    const struct {
        double live;
        // Tempos outside the 20 to 300 port range still play as given: 400 BPM has a 6.25 ms
        // period, so 160 + 1 pulses. Those above 2500 BPM run at one pulse per millisecond, 1000 +
        // 1, and zero or negative ones at 20 BPM, 8 + 1. NaN falls back to the saved 120.
        int pulses;
    } lives[] = {{301.0, 1 + 120}, {400.0, 161}, {10.0, 5}, {1e9, 1001},          {inf, 1001},
                 {0.0, 9},         {-5.0, 9},    {-inf, 9}, {nan, perSecond(120)}};
    for (const auto& c : lives) {
        // Set while the clock is stopped, so it schedules nothing; the start below picks the tempo
        // up.
        h.processor->setValue(c.live, "bpm");
        h.processor->start();
        vt.advance(1'000'000'000, 500'000);
        EXPECT_EQ(pulses(), c.pulses) << c.live;
        h.processor->stop();
        statuses();
    }
    h.processor->setValue(std::nullopt, "bpm");
    const struct {
        const char* bpm;
        int pulses;
    } saved[] = {{"400", 161}, {"5", 3}, {"0", 9}, {"-1", 9}, {"1000000000", 1001}};
    for (const auto& c : saved) {
        configure(std::string(R"({"bpm":)") + c.bpm +
                  R"(,"sendStart":true,"sendStop":true,"roundLiveBpm":false,"wasRunning":false})");
        h.processor->start();
        vt.advance(1'000'000'000, 500'000);
        EXPECT_EQ(pulses(), c.pulses) << c.bpm;
        // The limits apply when the tempo is played, so the stored number stays what was imported.
        EXPECT_EQ(stored().bpm, std::stoll(c.bpm));
        h.processor->stop();
        statuses();
    }
    EXPECT_EQ(TimingClockProcessor::periodNanos(301), 8'305'647u);
    EXPECT_EQ(TimingClockProcessor::periodNanos(1e12), 1'000'000u);
}

TEST_F(TimingClockTest, SecondExportRecordsTheRunningStateAndRebuildRestoresItOnce) {
    // The flag is taken from the display value, where 0.5 or more means running, not from the
    // clock, which has not been started here.
    const auto exported = h.processor->exportConfig(LiveDisplayValues{{"isRunning", 1.0}});
    ASSERT_TRUE(exported);
    EXPECT_NE(std::string(exported->begin(), exported->end()).find(R"("wasRunning":true)"), std::string::npos);
    const auto idle = h.processor->exportConfig(LiveDisplayValues{});
    EXPECT_NE(std::string(idle->begin(), idle->end()).find(R"("wasRunning":false)"), std::string::npos);

    h.processor->importConfig(*exported);
    EXPECT_TRUE(stored().wasRunning);
    // Importing alone does not start the clock. The flag is cleared before the start, so a second
    // call returns false even though the clock is still running.
    EXPECT_TRUE(h.processor->restoreRunningState());
    EXPECT_TRUE(h.processor->isRunning());
    EXPECT_FALSE(stored().wasRunning);
    EXPECT_FALSE(h.processor->restoreRunningState());
    vt.timers.flush();
    EXPECT_EQ(statuses(), (std::vector<int>{0xFA, 0xF8}));
}

TEST_F(TimingClockTest, ReportsRunningStateAndPassesUpstreamEvents) {
    std::vector<bool> reports;
    h.processor->setOnRunningStateChanged([&](bool running) { reports.push_back(running); });
    h.processor->start();
    h.processor->reset();
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    // Drops the Start and Stop, leaving only the note for the last check.
    statuses();
    h.send(msg(0x90, 60, 100));
    EXPECT_EQ(statuses(), (std::vector<int>{0x90}));
}

TEST_F(TimingClockTest, AStopWhileATempoIsSetFromAnotherThreadLeavesNoTimerRunning) {
    // A restart that looked at the running flag just before a stop must not
    // then store its timer: the clock would pulse on, stopped.
    std::atomic<bool> done{false};
    // Each setValue may schedule a new timer, then stores it only if the clock still runs, and
    // otherwise cancels it.
    std::thread tempo([&] {
        for (int i = 0; !done; ++i) h.processor->setValue(100 + i % 50, "bpm");
    });
    bool leaked = false;
    for (int i = 0; i < 300 && !leaked; ++i) {
        h.processor->start();
        h.processor->stop();
        // Polled, because a restart in progress may hold a scheduled timer for a moment before it
        // cancels it. Only one that stays counts as leaked.
        leaked = !test_support::eventually([&] { return vt.timers.activeCount() == 0; });
    }
    // The thread uses the harness and must be joined before the final checks and before either
    // goes away.
    done = true;
    tempo.join();
    EXPECT_FALSE(leaked);
    EXPECT_FALSE(h.processor->isRunning());
    EXPECT_EQ(vt.timers.activeCount(), 0u);
}

}  // namespace
}  // namespace qv
