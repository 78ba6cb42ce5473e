// Append latency into a full monitor buffer (200,000 kept messages): the MIDI
// thread's cost per packet list once a stalled main thread lets it fill up.
// Appends are timed in groups; p50 and p99 per append are reported as counters.
// Steady traffic (appends and 30 Hz drains taking turns) reports the heap
// allocations per drain cycle, which should be none once the lists have grown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Quorvane/midi/MIDIMessageRingBuffer.h"
#include "bench/support/CountingAllocator.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace {

std::vector<qv::MessagePtr> batchOf(std::size_t n) {
    std::vector<qv::MessagePtr> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(qv::VoiceMessage::create(i + 1, 0x90, i % 128, 100, "Keys"));
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// range(0): messages per append (one packet list's worth).
void BM_AppendIntoFullBuffer(benchmark::State& state) {
    const auto perAppend = static_cast<std::size_t>(state.range(0));
    constexpr int kAppendsPerSample = 16;
    qv::MIDIMessageRingBuffer buffer;
    buffer.append(batchOf(static_cast<std::size_t>(buffer.highWaterMark())));
    const auto batch = batchOf(perAppend);
    std::vector<double> nanosPerAppend;
    nanosPerAppend.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kAppendsPerSample; ++i) buffer.append(batch);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        nanosPerAppend.push_back(elapsed * 1e9 / kAppendsPerSample);
    }
    benchmark::DoNotOptimize(buffer.count());
    state.SetItemsProcessed(state.iterations() * kAppendsPerSample * static_cast<std::int64_t>(perAppend));
    state.counters["p50_ns"] = percentile(nanosPerAppend, 0.50);
    state.counters["p99_ns"] = percentile(nanosPerAppend, 0.99);
    state.counters["max_ns"] = *std::max_element(nanosPerAppend.begin(), nanosPerAppend.end());
}
BENCHMARK(BM_AppendIntoFullBuffer)->Arg(1)->Arg(64)->UseManualTime();

// The main thread's side: draining a full buffer, refilled off the clock.
void BM_DrainFullBuffer(benchmark::State& state) {
    qv::MIDIMessageRingBuffer buffer;
    const auto full = batchOf(static_cast<std::size_t>(buffer.highWaterMark()));
    for (auto _ : state) {
        state.PauseTiming();
        buffer.append(full);
        buffer.append(batchOf(10));  // a trimmed front, the slower drain
        state.ResumeTiming();
        benchmark::DoNotOptimize(buffer.drain());
    }
}
BENCHMARK(BM_DrainFullBuffer)->Unit(benchmark::kMicrosecond);

// range(0): packet lists of one message between two drains. Each cycle is
// what one 1/30 s drain period sees: the MIDI thread's appends, then the
// main thread's drain into its reused batch. The messages themselves are made
// beforehand (the parser's share is not the buffer's).
void BM_SteadyTrafficAllocations(benchmark::State& state) {
    const auto appendsPerDrain = static_cast<std::size_t>(state.range(0));
    qv::MIDIMessageRingBuffer buffer;
    const auto one = batchOf(1);
    std::vector<qv::MessagePtr> batch;
    const auto cycle = [&] {
        for (std::size_t i = 0; i < appendsPerDrain; ++i) buffer.append(one);
        batch.clear();
        buffer.drainInto(batch);
    };
    for (int warm = 0; warm < 3; ++warm) cycle();  // the lists grow to the traffic once
    const qv::bench::AllocationMark mark;
    for (auto _ : state) cycle();
    const auto cycles = static_cast<double>(state.iterations());
    state.counters["allocsPerDrain"] = static_cast<double>(mark.countSince()) / cycles;
    state.counters["bytesPerDrain"] = static_cast<double>(mark.bytesSince()) / cycles;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(appendsPerDrain));
}
BENCHMARK(BM_SteadyTrafficAllocations)->Arg(1)->Arg(100)->Arg(3000);

}  // namespace
