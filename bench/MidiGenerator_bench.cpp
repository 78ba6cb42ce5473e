// MIDI generator: the cost of reading its files and of its input path.
// File parsing runs on a worker, once per load; the figures bound how long a
// large file (up to the 16 MiB cap) keeps a new list from landing. The input
// path runs per event on the engine thread and must not allocate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/sequencers/MidiGeneratorFileReaders.h"
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "bench/support/CountingAllocator.h"

namespace {

using qv::bench::gAllocations;
using Bytes = std::vector<std::uint8_t>;

// A format-0 file of `notes` note pairs with running status and a tempo
// change every 64 notes.
Bytes midiFile(std::int64_t notes) {
    Bytes track;
    for (std::int64_t i = 0; i < notes; ++i) {
        if (i % 64 == 0) track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, static_cast<std::uint8_t>(i)});
        const auto note = static_cast<std::uint8_t>(36 + i % 48);
        track.insert(track.end(), {0x00, 0x90, note, 100, 0x30, note, 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    const auto n = static_cast<std::uint32_t>(track.size());
    file.insert(file.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void BM_ParseStandardMIDIFile(benchmark::State& state) {
    const auto file = midiFile(state.range(0));
    std::size_t events = 0;
    for (auto _ : state) {
        auto list = qv::parseStandardMIDIFile(file);
        events = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events));
}
BENCHMARK(BM_ParseStandardMIDIFile)->Arg(1'000)->Arg(100'000);

void BM_ParseSysExFile(benchmark::State& state) {
    Bytes file;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        file.push_back(0xF0);
        for (int b = 0; b < 30; ++b) file.push_back(static_cast<std::uint8_t>(b));
        file.push_back(0xF7);
    }
    for (auto _ : state) {
        auto list = qv::parseSysExFile(file);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ParseSysExFile)->Arg(10'000);

// Events that do not fire the note trigger pass through: per-event cost and
// heap traffic on the engine thread.
void BM_GeneratorInputPath(benchmark::State& state) {
    auto tool = std::make_shared<qv::MidiGeneratorProcessor>();
    const std::string config = R"({"triggerMode":1,"triggerNote":36})";
    tool->importConfig(qv::ConfigData(config.begin(), config.end()));
    auto chain = qv::ProcessorChain::create(
        qv::UUID::random(), tool, nullptr, [] { return true; }, [](std::function<void()>) {});
    std::int64_t delivered = 0;
    chain->setMessageDidExit([&](const qv::MIDIEvent&) { ++delivered; });
    const qv::MIDIEvent events[] = {qv::MIDIEvent::shortMessage(0x90, 60, 100, 3, 1, true),
                                    qv::MIDIEvent::shortMessage(0x80, 60, 0, 3, 1, true),
                                    qv::MIDIEvent::shortMessage(0xB0, 1, 64, 3, 1, true)};
    const auto allocations = gAllocations.load();
    std::size_t i = 0;
    for (auto _ : state) {
        chain->receive(events[i]);
        i = i == 2 ? 0 : i + 1;
        benchmark::DoNotOptimize(delivered);
    }
    state.counters["allocs/event"] =
        static_cast<double>(gAllocations.load() - allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GeneratorInputPath);

}  // namespace
