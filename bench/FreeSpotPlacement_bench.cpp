// Adding a tool at a free spot in a 200-node studio, as one click in the
// sidebar's tool list runs it on the main thread: the anchor rings and the
// grid over the visible area, every candidate tested against every node. At
// zoom 0.01 the visible area spans the whole studio many times over and the
// grid reaches its cap. The node is added (no session file: the bench has
// none) and taken out again untimed. Reported as ms per call.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <string>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/StudioEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"

namespace qv {
namespace {

void BM_AddToolAtFreeSpot200(benchmark::State& state, double zoom) {
    testing::useScratchConfigHome();
    char pattern[] = "/tmp/qv-freespot-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    DiagnosticLog diag{std::nullopt};
    ActivityViewModel::Services s;
    s.backend = midi::MidiServer::create();
    s.diagnosticLog = &diag;
    s.defaults = std::make_shared<Defaults>(dir, "standard.json");
    s.stateFileURL = [] { return std::optional<std::string>(); };
    s.traceFilePath = dir + "/trace.log";
    const auto model = ActivityViewModel::create(std::move(s));

    const auto studio = model->modularEngine().addModular("Studio 1");
    const auto canvas = CanvasState::create();
    canvas->setModularID(studio->id());
    const auto engine = testing::idleEngine();
    canvas->attach(engine);
    studio->attach(canvas, std::make_shared<StudioEngine>(engine));
    canvas->setZoom(zoom);
    const ToolType kinds[] = {ToolType::midiIn, ToolType::transpose, ToolType::arp, ToolType::midiOut};
    UUID previous{};
    for (int i = 0; i < 200; ++i) {
        const UUID id = canvas->addNode(kinds[i % 4], {double(i % 20) * 260.0, double(i / 20) * 170.0});
        if (i % 4 != 0) (void)canvas->addConnection(previous, id);
        previous = id;
    }
    canvas->undoManager().clearHistory();
    (void)engine->drainCommandQueueForTesting();

    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        model->addToolAtFreeSpot(ToolType::transpose, studio);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const UUID added = canvas->nodeOrderRef().back();  // a copy: removal edits the order
        canvas->removeNode(added);
        canvas->undoManager().clearHistory();
        (void)engine->drainCommandQueueForTesting();
        state.ResumeTiming();
    }
    state.counters["ms_per_call"] = state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
    canvas->detach();
}
BENCHMARK_CAPTURE(BM_AddToolAtFreeSpot200, zoom_1, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddToolAtFreeSpot200, zoom_0_01, 0.01)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
