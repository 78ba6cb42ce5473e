// Cost of one looper clock step while it plays loops of 1k, 10k and 100k
// notes (a 16-bar loop, notes spread evenly, so every tick plays some), driven
// through a real chain; and the throughput of writing and reading a 16 MiB
// standard MIDI file of a loop.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/sequencers/LooperMidiFile.h"
#include "Quorvane/processors/sequencers/LooperProcessor.h"
#include "bench/support/ChainBench.h"
#include "bench/support/SmokeRun.h"

namespace smf = qv::ProcessorLooperMIDIFile;

namespace {

// Clicks go nowhere: the benchmark measures the engine side only.
class SilentMetronome final : public qv::LooperMetronome {
public:
    void applyMetronomeSettings(float, std::optional<std::string>) override {}
    void setMetronomeEnabled(bool) override {}
    void releaseMetronome() override {}
    void playClick(bool, float, std::optional<std::string>) override {}
};

std::vector<qv::ProcessorNoteEvent> spreadNotes(std::size_t count, std::uint32_t length) {
    std::vector<qv::ProcessorNoteEvent> notes;
    notes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        notes.push_back({static_cast<std::uint32_t>(i * length / count), static_cast<std::uint8_t>(36 + i % 48),
                         static_cast<std::uint8_t>(1 + i % 127), static_cast<std::uint8_t>(i % 16), 6});
    return notes;
}

void BM_LooperClockStepPlaying(benchmark::State& state) {
    constexpr std::uint32_t kLength = 16 * 96;
    qv::ToolTimers timers("bench.looper");
    auto looper = std::make_shared<qv::LooperProcessor>(&timers, std::make_shared<SilentMetronome>(), 1);
    if (!looper->importMIDIFile(
            smf::write(spreadNotes(static_cast<std::size_t>(state.range(0)), kLength), {}, kLength)))
        state.SkipWithError("loop did not load");
    qv::bench::ChainedTool bench(looper);
    const auto& chain = bench.chain;
    looper->setEngineChain(chain);
    looper->setValue(80.0, "probability");  // a draw per matching event, as a live value would
    looper->requestTransition(static_cast<std::int64_t>(qv::LooperAction::play));

    const auto tick = qv::MIDIEvent::shortMessage(0xF8, 0, 0, 1, 1, true);
    for (std::uint32_t i = 0; i < kLength; ++i) chain->receive(tick);  // one pass to warm up

    bench.timeReceives(state, tick, "tick", "events/tick", kLength);
}
BENCHMARK(BM_LooperClockStepPlaying)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(qv::bench::seconds(0.5));

// About 16 MiB of track data (1 MiB in a smoke run): each note writes two
// 3-byte messages and two one-byte deltas.
const std::size_t kFileNotes = (qv::bench::isSmokeRun() ? (1u << 20) : (16u << 20)) / 8;

void BM_LooperMidiFileWrite(benchmark::State& state) {
    const auto notes = spreadNotes(kFileNotes, static_cast<std::uint32_t>(kFileNotes / 4));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto file = smf::write(notes, {}, static_cast<std::uint32_t>(kFileNotes / 4));
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_LooperMidiFileWrite)->Unit(benchmark::kMillisecond)->Iterations(qv::bench::isSmokeRun() ? 1 : 10);

void BM_LooperMidiFileRead(benchmark::State& state) {
    const auto file = smf::write(spreadNotes(kFileNotes, static_cast<std::uint32_t>(kFileNotes / 4)), {},
                                 static_cast<std::uint32_t>(kFileNotes / 4));
    for (auto _ : state) {
        auto loop = smf::read(file);
        if (!loop) state.SkipWithError("file did not read");
        benchmark::DoNotOptimize(loop);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(file.size()) * state.iterations());
    state.counters["MiB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_LooperMidiFileRead)->Unit(benchmark::kMillisecond)->Iterations(qv::bench::isSmokeRun() ? 1 : 10);

}  // namespace
