// Timing-clock jitter on real time: the clock's pulses as the engine thread
// receives them, against a plain clock_nanosleep loop at the same period in
// the same run. Counters (nanoseconds): mean period error, standard
// deviation and worst deviation of the intervals, and drift of the last
// pulse from the ideal grid.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/SmokeRun.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/testing/FakeEngineThread.h"
#include "Quorvane/processors/messages/TimingClockProcessor.h"
#include "platform/clock/HostClock.h"

namespace {

const double kSeconds = qv::bench::seconds(2.0);  // per case

// Works on the gaps between neighbouring pulses, so n is one less than the pulse count. With a
// period of 10 and pulses at 0, 11 and 20, the gaps are 11 and 9: mean error 0, deviation 1, worst
// 1, drift 0.
void report(benchmark::State& state, const std::vector<qv::clock::HostTime>& t, double period) {
    // Two gaps are the least that can show any spread; with fewer, no counters are set.
    if (t.size() < 3) return;
    double sum = 0, sq = 0, worst = 0;
    const std::size_t n = t.size() - 1;
    for (std::size_t i = 1; i < t.size(); ++i) {
        const double interval = static_cast<double>(t[i] - t[i - 1]);
        sum += interval;
        sq += interval * interval;
        worst = std::max(worst, std::fabs(interval - period));
    }
    const double mean = sum / static_cast<double>(n);
    state.counters["meanErrorNs"] = mean - period;
    // Mean of the squares less the square of the mean. Rounding can take this just below zero for
    // very even pulses, and the square root would then be NaN.
    state.counters["stddevNs"] = std::sqrt(std::max(0.0, sq / static_cast<double>(n) - mean * mean));
    state.counters["worstDevNs"] = worst;
    state.counters["driftNs"] = static_cast<double>(t.back() - t.front()) - period * static_cast<double>(n);
    state.counters["pulses"] = static_cast<double>(t.size());
}

void BM_TimingClockPulses(benchmark::State& state) {
    const double bpm = static_cast<double>(state.range(0));
    const auto period = qv::TimingClockProcessor::periodNanos(bpm);
    std::vector<qv::clock::HostTime> times;
    for (auto _ : state) {
        qv::testing::FakeEngineThread engine;
        auto tool = std::make_shared<qv::TimingClockProcessor>();
        auto chain = qv::ProcessorChain::create(qv::UUID::random(), tool, nullptr, engine.isOnEngineThread(),
                                                engine.scheduler());
        // Rounds down to whole pulses: 2 s at a period of 30,000,000 ns gives 66.
        const std::size_t wanted = static_cast<std::size_t>(kSeconds * 1e9 / static_cast<double>(period));
        std::mutex lock;
        times.clear();
        // The spare room takes pulses that arrive during the extra wait, so that storing them need
        // not reallocate in the middle of a measurement.
        times.reserve(wanted + 16);
        engine.runAndWait([&] {
            chain->setMessageDidExit([&](const qv::MIDIEvent& e) {
                // 0xF8 is the MIDI timing clock byte; another message counted here would split one
                // gap into two.
                if (e.bytes[0] != 0xF8) return;
                std::lock_guard guard(lock);
                times.push_back(qv::clock::hostTimeNow());
            });
            tool->setEngineChain(chain);
            tool->setValue(bpm, "bpm");
            tool->start();
        });
        // The extra 50 ms lets a late last pulse still arrive; any surplus is cut below.
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds + 0.05));
        engine.runAndWait([&] { tool->stop(); });
        std::lock_guard guard(lock);
        if (times.size() > wanted) times.resize(wanted);
    }
    report(state, times, static_cast<double>(period));
}

void BM_PlainNanosleepLoop(benchmark::State& state) {
    const double bpm = static_cast<double>(state.range(0));
    const auto period = qv::TimingClockProcessor::periodNanos(bpm);
    std::vector<qv::clock::HostTime> times;
    for (auto _ : state) {
        const std::size_t wanted = static_cast<std::size_t>(kSeconds * 1e9 / static_cast<double>(period));
        times.clear();
        times.reserve(wanted);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (std::size_t i = 0; i < wanted; ++i) {
            // The deadline is absolute, so a late wake-up does not push back the ones after it.
            // The first deadline has already passed and returns at once.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            times.push_back(qv::clock::hostTimeNow());
            next.tv_nsec += static_cast<long>(period);
            // clock_nanosleep rejects a nanosecond field of a full second or more: 990,000,000
            // plus 20,000,000 must become 10,000,000 and one second more.
            while (next.tv_nsec >= 1'000'000'000L) {
                next.tv_nsec -= 1'000'000'000L;
                ++next.tv_sec;
            }
        }
    }
    report(state, times, static_cast<double>(period));
}

}  // namespace

// The arguments are tempos in BPM. Real time is used because the measuring thread mostly sleeps
// and uses little CPU time.
BENCHMARK(BM_TimingClockPulses)->Arg(120)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainNanosleepLoop)->Arg(120)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
