// Drift of the playheads' internal clock on real time, against a bare
// clock_nanosleep loop at the same period in the same run. A playhead at x8
// over a pattern with a note on every step sends notes on every clock tick;
// each tick is told by the playhead's new position, and its time is the host
// time its notes carry, taken on the engine thread. Counters (nanoseconds): driftNs, the last tick's distance from the
// ideal grid (start + k periods; cumulative drift); worstDevNs, the largest
// distance of any tick from that grid; worstIntervalDevNs, the largest error
// of one tick interval.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/testing/FakeEngineThread.h"
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"
#include "bench/support/SmokeRun.h"
#include "platform/clock/HostClock.h"

namespace {

// 60 s a case; a smoke run stays well under a second in all.
const double kSeconds = qv::bench::isSmokeRun() ? 0.1 : 60.0;

// `start`: when tick 0 was due.
void report(benchmark::State& state, const std::vector<qv::clock::HostTime>& t, double period,
            qv::clock::HostTime start) {
    if (t.size() < 3) return;
    const auto offset = [&](std::size_t k) {
        return static_cast<double>(t[k]) - static_cast<double>(start) - period * static_cast<double>(k);
    };
    double worst = 0, worstInterval = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        worst = std::max(worst, std::fabs(offset(k)));
        if (k > 0) worstInterval = std::max(worstInterval, std::fabs(static_cast<double>(t[k] - t[k - 1]) - period));
    }
    state.counters["driftNs"] = offset(t.size() - 1);
    state.counters["worstDevNs"] = worst;
    state.counters["worstIntervalDevNs"] = worstInterval;
    state.counters["ticks"] = static_cast<double>(t.size());
}

qv::PlayheadsSequenceData noteOnEveryStep() {
    qv::PlayheadsSequenceData pattern{{}, 1};
    for (std::int64_t step = 0; step < 16; ++step)
        pattern.notes.push_back({qv::UUID::random(), static_cast<std::uint8_t>(60 + step % 12), 100, step, 1});
    return pattern;
}

void BM_PlayheadsInternalClock(benchmark::State& state) {
    const double bpm = static_cast<double>(state.range(0));
    const auto period = qv::PlayheadsProcessor::periodNanos(bpm);
    const std::size_t wanted = static_cast<std::size_t>(kSeconds * 1e9 / static_cast<double>(period));
    std::vector<qv::clock::HostTime> times;
    qv::clock::HostTime start = 0;
    for (auto _ : state) {
        qv::testing::FakeEngineThread engine;
        auto tool = std::make_shared<qv::PlayheadsProcessor>();
        auto chain = qv::ProcessorChain::create(qv::UUID::random(), tool, nullptr, engine.isOnEngineThread(),
                                                engine.scheduler());
        std::mutex lock;
        times.clear();
        times.reserve(wanted + 16);
        std::int64_t lastPosition = -1;
        engine.runAndWait([&] {
            chain->setMessageDidExit([&](const qv::MIDIEvent& e) {
                if (e.size != 3) return;
                // x8 moves 8 ticks a clock tick, so every clock tick has a new position.
                const auto position = static_cast<std::int64_t>(*tool->playheadPositions()[0] * 6.0 + 0.5);
                std::lock_guard guard(lock);
                if (position == lastPosition) return;
                lastPosition = position;
                times.push_back(e.timeStamp);
            });
            tool->setEngineChain(chain);
            tool->setSequence(noteOnEveryStep());
            tool->setValue(11, "ph.0.speedIndex");  // x8: every tick crosses a step
            tool->setValue(0, "ph.1.enabled");
            tool->setValue(0, "ph.2.enabled");
            tool->setValue(0, "ph.3.enabled");
            tool->setBPM(bpm);
            start = qv::clock::hostTimeNow();
            tool->startTransport();
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds + 0.05));
        engine.runAndWait([&] { tool->reset(); });
        engine.flush();
        std::lock_guard guard(lock);
        if (times.size() > wanted) times.resize(wanted);
    }
    report(state, times, static_cast<double>(period), start);
}

void BM_BareNanosleepLoop(benchmark::State& state) {
    const double bpm = static_cast<double>(state.range(0));
    const auto period = qv::PlayheadsProcessor::periodNanos(bpm);
    const std::size_t wanted = static_cast<std::size_t>(kSeconds * 1e9 / static_cast<double>(period));
    std::vector<qv::clock::HostTime> times;
    qv::clock::HostTime start = 0;
    for (auto _ : state) {
        times.clear();
        times.reserve(wanted);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        start = static_cast<qv::clock::HostTime>(next.tv_sec) * 1'000'000'000ULL +
                static_cast<qv::clock::HostTime>(next.tv_nsec);
        for (std::size_t i = 0; i < wanted; ++i) {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            times.push_back(qv::clock::hostTimeNow());
            next.tv_nsec += static_cast<long>(period);
            while (next.tv_nsec >= 1'000'000'000L) {
                next.tv_nsec -= 1'000'000'000L;
                ++next.tv_sec;
            }
        }
    }
    report(state, times, static_cast<double>(period), start);
}

}  // namespace

BENCHMARK(BM_PlayheadsInternalClock)->Arg(120)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareNanosleepLoop)->Arg(120)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
