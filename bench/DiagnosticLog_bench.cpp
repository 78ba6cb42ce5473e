// Cost of one diagnostic record call on the caller's side: nanoseconds per
// logMidiInMessage from 1 and 4 threads at once, and heap allocations made by
// the calling threads per call (the engine's per-event path needs 0). Note-ons
// are used so that no record is lost to the per-second budget.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "Quorvane/midi/DiagnosticLog.h"

namespace {
// Per thread, so that the log's own queue thread is not charged to callers.
thread_local std::uint64_t tAllocations = 0;
}  // namespace

namespace {
void* countedAlloc(std::size_t size) {
    ++tAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return countedAlloc(size);
}
void* operator new[](std::size_t size) {
    return countedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++tAllocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

qv::DiagnosticLog& benchLog() {
    static qv::DiagnosticLog log(std::nullopt);  // in memory: no flush to disk
    return log;
}

template <typename Log>
double droppedSoFar(Log& log) {
    if constexpr (requires { log.droppedRecordCount(); })
        return static_cast<double>(log.droppedRecordCount());
    else
        return 0;
}

void BM_LogMidiInMessage(benchmark::State& state) {
    auto& log = benchLog();
    const auto node = static_cast<std::uint8_t>(state.thread_index());
    const double droppedBefore = state.thread_index() == 0 ? droppedSoFar(log) : 0;
    const std::uint64_t allocationsBefore = tAllocations;
    std::uint8_t note = 0;
    for (auto _ : state) {
        log.logMidiInMessage(0x90, node, true, false, note, 100);
        note = static_cast<std::uint8_t>((note + 1) & 0x7F);
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["allocsPerCall"] = benchmark::Counter(
        calls > 0 ? static_cast<double>(tAllocations - allocationsBefore) / calls : 0, benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        // Let the queue catch up so the next case starts from an empty backlog.
        (void)log.imageCopy();
        state.counters["dropped"] = droppedSoFar(log) - droppedBefore;
    }
}
BENCHMARK(BM_LogMidiInMessage)->Threads(1)->Threads(4)->UseRealTime();

// The same without overflow: every 4,096 calls per thread the clock stops
// while the queue catches up, so every call stores its record.
void BM_LogMidiInMessageWithinCapacity(benchmark::State& state) {
    auto& log = benchLog();
    const auto node = static_cast<std::uint8_t>(state.thread_index());
    const double droppedBefore = state.thread_index() == 0 ? droppedSoFar(log) : 0;
    const std::uint64_t allocationsBefore = tAllocations;
    std::uint8_t note = 0;
    std::uint32_t sinceDrain = 0;
    std::uint64_t ownAllocations = 0;
    for (auto _ : state) {
        log.logMidiInMessage(0x90, node, true, false, note, 100);
        note = static_cast<std::uint8_t>((note + 1) & 0x7F);
        if (++sinceDrain == 4096) {
            sinceDrain = 0;
            state.PauseTiming();
            const std::uint64_t before = tAllocations;
            (void)log.imageCopy();
            ownAllocations += tAllocations - before;  // the copy is the benchmark's, not the call's
            state.ResumeTiming();
        }
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["allocsPerCall"] = benchmark::Counter(
        calls > 0 ? static_cast<double>(tAllocations - allocationsBefore - ownAllocations) / calls : 0,
        benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        (void)log.imageCopy();
        state.counters["dropped"] = droppedSoFar(log) - droppedBefore;
    }
}
BENCHMARK(BM_LogMidiInMessageWithinCapacity)->Threads(1)->Threads(4);

}  // namespace
