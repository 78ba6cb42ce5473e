// Cost of one clock tick through the note sequencer and the CC sequencer at
// their largest patterns (16 steps, every step busy), driven through a real
// chain with a display ring. Reports time and heap allocations per tick.
#include <benchmark/benchmark.h>

#include <string>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "bench/support/ChainBench.h"
#include "bench/support/SmokeRun.h"
#include "platform/base/UUID.h"

namespace {

// Sixteen steps of `perStep` notes each, lengths 1..16 so notes overlap and
// end on many different steps.
std::string notePattern(int perStep, bool armed) {
    std::string notes;
    for (int step = 0; step < 16; ++step)
        for (int k = 0; k < perStep; ++k) {
            if (!notes.empty()) notes += ",";
            notes += R"({"id":")" + qv::UUID::random().string() + R"(","pitch":)" + std::to_string(36 + k * 5 + step) +
                     R"(,"velocity":100,"startStep":)" + std::to_string(step) + R"(,"durationSteps":)" +
                     std::to_string(1 + (step + k) % 16) + "}";
        }
    return R"({"sequence":{"notes":[)" + notes + R"(],"lengthBars":1},"channel":0,"division":3,"length":16,)" +
           R"("isArmed":)" + (armed ? "true" : "false") +
           R"(,"resetOnStart":true,"forwardClock":true,"forwardInput":true})";
}

std::string ccPattern(bool armed) {
    return R"({"steps":[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120],"ccNumber":74,"channel":0,)"
           R"("division":3,"length":16,"isArmed":)" +
           std::string(armed ? "true" : "false") +
           R"(,"resetOnStart":true,"forwardClock":true,"forwardInput":true,"sendChangesOnEdit":false})";
}

template <typename Tool>
void runTicks(benchmark::State& state, const std::string& config) {
    auto tool = std::make_shared<Tool>();
    tool->importConfig(qv::ConfigData(config.begin(), config.end()));
    tool->setValue(2.0, "channel");  // live values read on every tick
    qv::bench::ChainedTool bench(tool);
    const auto& chain = bench.chain;
    tool->setEngineChain(chain);

    const auto start = qv::MIDIEvent::shortMessage(0xFA, 0, 0, 1, 1, true);
    const auto tick = qv::MIDIEvent::shortMessage(0xF8, 0, 0, 1, 1, true);
    chain->receive(start);
    // Warm up over a few passes: buffers reach their working size.
    for (std::int64_t i = 0; i < qv::bench::iterations(400); ++i) chain->receive(tick);

    bench.delivered = 0;
    bench.timeReceives(state, tick, "tick", "events/tick");
}

// Division 3 (a step every 3 ticks): the densest stepping there is.
void BM_NoteSequencerTick16x8Notes(benchmark::State& state) {
    runTicks<qv::NoteSequencerProcessor>(state, notePattern(8, true));
}
BENCHMARK(BM_NoteSequencerTick16x8Notes);

void BM_NoteSequencerTick16x1Note(benchmark::State& state) {
    runTicks<qv::NoteSequencerProcessor>(state, notePattern(1, true));
}
BENCHMARK(BM_NoteSequencerTick16x1Note);

void BM_NoteSequencerTickDisarmed(benchmark::State& state) {
    runTicks<qv::NoteSequencerProcessor>(state, notePattern(8, false));
}
BENCHMARK(BM_NoteSequencerTickDisarmed);

void BM_CCSequencerTick16Steps(benchmark::State& state) {
    runTicks<qv::CCSequencerProcessor>(state, ccPattern(true));
}
BENCHMARK(BM_CCSequencerTick16Steps);

void BM_CCSequencerTickDisarmed(benchmark::State& state) {
    runTicks<qv::CCSequencerProcessor>(state, ccPattern(false));
}
BENCHMARK(BM_CCSequencerTickDisarmed);

}  // namespace
