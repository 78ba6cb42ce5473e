// Snapshot-based undo on a large studio: 200 nodes of configured kinds wired
// in a line. Measures capturing and comparing the whole canvas, which each
// compound edit does twice (most of it is the processors' own configuration
// export); undoing a whole-canvas replacement, which re-creates every node;
// and what 100 compound edits keep: one copy of each distinct configuration,
// not one per snapshot.
#include <benchmark/benchmark.h>

#include <array>
#include <unordered_set>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/EngineThread.h"
#include "bench/support/SmokeRun.h"

namespace qv {
namespace {

constexpr int kNodes = 200;

struct LargeStudio {
    LargeStudio() {
        testing::useScratchConfigHome();
        canvas->attach(engine);
        constexpr std::array kinds{ToolType::arp,   ToolType::transpose, ToolType::lfo,    ToolType::chord,
                                   ToolType::scale, ToolType::ccMap,     ToolType::looper, ToolType::filter};
        UUID previous;
        for (int i = 0; i < kNodes; ++i) {
            const UUID id = canvas->addNode(kinds[static_cast<std::size_t>(i) % kinds.size()],
                                            {double(i % 20) * 250.0, double(i / 20) * 300.0});
            if (i > 0) (void)canvas->addConnection(previous, id);
            previous = id;
        }
        canvas->undoManager().clearHistory();
        (void)engine->drainCommandQueueForTesting();
    }
    ~LargeStudio() { canvas->detach(); }

    std::shared_ptr<EngineThread> engine = testing::idleEngine();
    std::shared_ptr<CanvasState> canvas = CanvasState::create();
};

void BM_CaptureAndCompare200Nodes(benchmark::State& state) {
    LargeStudio studio;
    auto& history = studio.canvas->undoManager();
    const CanvasSnapshot before = history.captureSnapshot(*studio.canvas);
    for (auto _ : state) {
        const CanvasSnapshot after = history.captureSnapshot(*studio.canvas);
        benchmark::DoNotOptimize(CanvasUndoManager::snapshotsDiffer(before, after));
    }
}
BENCHMARK(BM_CaptureAndCompare200Nodes)->Iterations(qv::bench::iterations(2000))->Unit(benchmark::kMicrosecond);

void BM_UndoBulkReplace200Nodes(benchmark::State& state) {
    LargeStudio studio;
    auto& canvas = *studio.canvas;
    auto& history = canvas.undoManager();
    history.beginGroup(canvas, "Insert Arp");
    (void)canvas.addNode(ToolType::arp, {0, 0});
    history.endGroup(canvas);
    for (auto _ : state) {
        history.undo(canvas, studio.engine.get());
        state.PauseTiming();
        (void)studio.engine->drainCommandQueueForTesting();
        history.redo(canvas, studio.engine.get());
        (void)studio.engine->drainCommandQueueForTesting();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UndoBulkReplace200Nodes)->Iterations(qv::bench::iterations(200))->Unit(benchmark::kMillisecond);

// 100 compound edits that each move one node: the bytes the history points
// at, and the bytes it holds once shared copies count once.
void BM_HundredCompoundEditsHistoryBytes(benchmark::State& state) {
    std::size_t referenced = 0, held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LargeStudio studio;
        auto& canvas = *studio.canvas;
        auto& history = canvas.undoManager();
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) {
            history.beginGroup(canvas, "Move");
            const auto node = canvas.node(canvas.nodeOrderRef()[static_cast<std::size_t>(i)]);
            node->setPosition({node->position().x + 1, node->position().y});
            history.endGroup(canvas);
        }
        state.PauseTiming();
        referenced = held = 0;
        std::unordered_set<const ConfigData*> seen;
        for (const auto& group : history.undoStack())
            for (const auto& command : group.commands)
                if (const auto* bulk = command.as<CanvasUndoCommand::BulkReplace>())
                    for (const auto* snapshot : {&bulk->before, &bulk->after})
                        for (const auto& node : snapshot->nodes) {
                            if (!node.configData) continue;
                            referenced += node.configData->size();
                            if (seen.insert(node.configData.get()).second) held += node.configData->size();
                        }
        state.ResumeTiming();
    }
    state.counters["referenced_KiB"] = double(referenced) / 1024.0;
    state.counters["held_KiB"] = double(held) / 1024.0;
}
BENCHMARK(BM_HundredCompoundEditsHistoryBytes)->Iterations(qv::bench::iterations(10))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
