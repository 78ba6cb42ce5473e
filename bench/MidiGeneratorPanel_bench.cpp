// The MIDI generator panel's two repeated costs. BM_StepListScroll is one
// wheel step of a 64-step list, which redraws the list from scratch (never
// more than 33 layers), reported as us_per_scroll. BM_BuildPanel64 builds the
// panel of a generator of 64 steps, as the dispatcher does after every edit,
// reported as us_per_build. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "bench/BenchApplication.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/MidiGeneratorStepListControl.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_Generator.h"
#include "Quorvane/engine/EngineThread.h"
#include "platform/ui/Layer.h"

namespace {

using namespace qv;

void ensureGeneratorBenchApplication() {
    (void)qv::bench::benchApplication("MidiGeneratorPanel_bench");
}

void reportPer(benchmark::State& state, const char* name) {
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StepListScroll(benchmark::State& state) {
    ensureGeneratorBenchApplication();
    std::vector<MidiGeneratorStepListControl::Row> rows;
    for (int i = 0; i < 64; ++i)
        rows.push_back({UUID::random(), std::to_string(i + 1), "Note", "1", "C4 v100", "500ms"});
    const auto list = MidiGeneratorStepListControl::make(rows, rows[3].id, [](const UUID&) {});
    list->layout(0, 320);
    double direction = -1;
    for (auto _ : state) {
        if (list->scrollOffset() >= list->maximumOffset()) direction = 1;
        if (list->scrollOffset() <= 0) direction = -1;
        list->scrollWheel(0, direction, false);
    }
    state.counters["layers"] = static_cast<double>(list->layer()->sublayers().size());
    reportPer(state, "us_per_scroll");
}
BENCHMARK(BM_StepListScroll);

void BM_BuildPanel64(benchmark::State& state) {
    ensureGeneratorBenchApplication();
    const auto engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    const auto generator = std::make_shared<MidiGeneratorProcessor>();
    generator->modifyConfiguration([](MidiGeneratorProcessorConfig& c) {
        c.steps.assign(64, GeneratorStepConfig{});
        for (auto& step : c.steps) step.id = UUID::random();
    });
    const UUID node = UUID::random();
    for (auto _ : state) {
        auto controls = makeMidiGeneratorControls(generator, node, engine);
        for (const auto& c : controls) c->layout(0, 320);
        benchmark::DoNotOptimize(controls.data());
        for (const auto& c : controls) c->teardown();
    }
    reportPer(state, "us_per_build");
}
BENCHMARK(BM_BuildPanel64);

}  // namespace
