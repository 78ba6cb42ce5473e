// Lateness of one-shot tool timers: how long after its deadline a one-shot's
// handler starts, with 200 one-shots always pending and 4 repeating timers
// (1, 2.5, 5 and 10 ms) running on the same timer thread. Each fired one-shot
// schedules a new one 1..50 ms ahead, so the pending count stays at 200.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Quorvane/engine/ToolTimers.h"
#include "bench/support/SmokeRun.h"
#include "platform/clock/HostClock.h"

namespace {

using qv::ToolTimers;
namespace clk = qv::clock;

struct Lateness {
    std::mutex mutex;
    std::vector<std::uint64_t> samples;
    std::mt19937_64 random{42};
    std::atomic<bool> running{true};
};

void armOneShot(ToolTimers& timers, Lateness& state) {
    std::uint64_t delay;
    {
        std::lock_guard lock(state.mutex);
        delay = std::uniform_int_distribution<std::uint64_t>(1'000'000, 50'000'000)(state.random);
    }
    const clk::HostTime deadline = clk::hostTimeNow() + delay;
    timers.schedule(deadline, 0, [&timers, &state, deadline] {
        const clk::HostTime now = clk::hostTimeNow();
        {
            std::lock_guard lock(state.mutex);
            state.samples.push_back(now > deadline ? now - deadline : 0);
        }
        if (state.running.load()) armOneShot(timers, state);
    });
}

void BM_OneShotLateness(benchmark::State& state) {
    for (auto _ : state) {
        Lateness lateness;
        lateness.samples.reserve(200'000);
        std::atomic<std::uint64_t> ticks{0};
        // Declared last, so it goes first: no handler outlives the state it uses.
        auto owned = std::make_unique<ToolTimers>("bench.timers");
        ToolTimers& timers = *owned;
        for (std::uint64_t period : {1'000'000ULL, 2'500'000ULL, 5'000'000ULL, 10'000'000ULL})
            timers.scheduleRepeating(period, [&ticks] { ticks.fetch_add(1, std::memory_order_relaxed); });
        for (int i = 0; i < 200; ++i) armOneShot(timers, lateness);
        std::this_thread::sleep_for(std::chrono::duration<double>(qv::bench::seconds(3.0)));
        lateness.running = false;
        std::vector<std::uint64_t> samples;
        {
            std::lock_guard lock(lateness.mutex);
            samples = lateness.samples;
        }
        owned.reset();  // drops the pending one-shots and joins the timer thread
        if (samples.empty()) continue;
        std::sort(samples.begin(), samples.end());
        auto at = [&](double q) {
            return static_cast<double>(samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]);
        };
        state.counters["p50_us"] = at(0.50) / 1e3;
        state.counters["p99_us"] = at(0.99) / 1e3;
        state.counters["max_us"] = static_cast<double>(samples.back()) / 1e3;
        state.counters["one_shots"] = static_cast<double>(samples.size());
        state.counters["repeating_ticks"] = static_cast<double>(ticks.load());
    }
}
BENCHMARK(BM_OneShotLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
