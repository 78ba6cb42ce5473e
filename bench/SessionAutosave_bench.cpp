// The root model's automatic session save with one live 200-node studio, as
// every structural edit runs it on the main thread: each node's configuration
// exported, the session document built and encoded, the file replaced
// atomically. Reported as per-call p50 and p99 in milliseconds, to read beside
// BM_EncodeAndWriteSession200 (the same size of document, already built).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/StudioEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "bench/support/SmokeRun.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"

namespace qv {
namespace {

void BM_MarkDirtyLiveStudio200(benchmark::State& state) {
    testing::useScratchConfigHome();
    char pattern[] = "/tmp/qv-autosave-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    DiagnosticLog diag{std::nullopt};
    const auto server = midi::MidiServer::create();
    ActivityViewModel::Services s;
    s.backend = server;
    s.diagnosticLog = &diag;
    s.defaults = std::make_shared<Defaults>(dir, "standard.json");
    s.stateFileURL = [path = dir + "/state.quorvane"] { return std::optional<std::string>(path); };
    s.traceFilePath = dir + "/trace.log";
    const auto model = ActivityViewModel::create(std::move(s));

    // One live studio: a canvas on an engine whose queue the bench empties.
    const auto studio = model->modularEngine().addModular("Studio 1");
    const auto canvas = CanvasState::create();
    canvas->setModularID(studio->id());
    const auto engine = testing::idleEngine();
    canvas->attach(engine);
    studio->attach(canvas, std::make_shared<StudioEngine>(engine));
    model->createActivityTab(false);
    const ToolType kinds[] = {
        ToolType::midiIn,           ToolType::transpose, ToolType::channelFilter, ToolType::midiOut,
        ToolType::velocityModifier, ToolType::delay,     ToolType::chord,         ToolType::arp};
    UUID previous{};
    for (int i = 0; i < 200; ++i) {
        const UUID id = canvas->addNode(kinds[i % 8], {double(i % 20) * 220.0, double(i / 20) * 120.0});
        if (i % 8 != 0) (void)canvas->addConnection(previous, id);
        previous = id;
    }
    (void)engine->drainCommandQueueForTesting();

    std::vector<double> millis;
    millis.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        model->markDirty();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(millis.begin(), millis.end());
    if (!millis.empty()) {
        state.counters["p50_ms"] = millis[millis.size() / 2];
        state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    }
    state.counters["file_kB"] = double(std::filesystem::file_size(dir + "/state.quorvane")) / 1024.0;
    canvas->detach();
    studio->detach();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MarkDirtyLiveStudio200)->Iterations(qv::bench::iterations(300))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
