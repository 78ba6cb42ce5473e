// The canvas of a big studio while value messages flow: 200 nodes with two
// rows each, 300 MIDI wires, live values on 50 nodes every tick and one
// pending particle on each of 40 wires. BM_CanvasFrame is one render tick
// plus the paint of what changed into the host's image (p50/p99 in ms as
// counters, after eight warm-up frames whose slowest is warmup_max_ms; goal
// under 8 ms on one core); BM_CanvasFullNodePass is the full
// node pass after a change of every node's position. Runs on Qt's offscreen
// platform, on virtual time.
#include <benchmark/benchmark.h>

#include <QRegion>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "bench/BenchApplication.h"
#include "platform/ui/LayerCompositor.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

void ensureApplication() {
    (void)qv::bench::benchApplication("CanvasView_bench");
}

struct BigStudio {
    qv::ui::VirtualScheduler scheduler;
    double now = 1000;
    std::shared_ptr<qv::testing::FixedRowFactory> factory = std::make_shared<qv::testing::FixedRowFactory>();
    std::shared_ptr<qv::CanvasState> state;
    std::unique_ptr<qv::ModularCanvasNSView> view;
    std::vector<qv::UUID> nodes;
    std::vector<qv::UUID> wires;
    std::size_t turn = 0;

    BigStudio() {
        ensureApplication();
        qv::testing::useScratchConfigHome();
        factory->heights[qv::ToolType::transpose] = {24, 24};
        state = qv::CanvasState::create();
        for (int i = 0; i < 200; ++i) {
            const double x = 120 + 230 * (i % 20), y = 80 + 140 * (i / 20);
            nodes.push_back(qv::testing::placeNode(*state, qv::ToolType::transpose, {x, y}, {180, 80})->id());
        }
        // Each node feeds its right neighbour; a third of them also the one below.
        for (int i = 0; i < 200 && wires.size() < 300; ++i) {
            if (i % 20 != 19) wires.push_back(qv::testing::placeWire(*state, nodes[i], nodes[i + 1]));
            if (i + 20 < 200 && i % 2 == 0) wires.push_back(qv::testing::placeWire(*state, nodes[i], nodes[i + 20]));
        }
        wires.resize(std::min<std::size_t>(wires.size(), 300));
        state->setZoom(0.3);
        view = std::make_unique<qv::ModularCanvasNSView>(
            nullptr, qv::ModularCanvasNSView::Services{&scheduler, [this] { return now; }, factory});
        view->resize(1440, 900);
        view->show();
        view->bind(state);
        // A pass makes a bounded number of new node layers: pass until all are made.
        do view->renderTick();
        while (view->nodeLayersPending);
        paint();
    }
    // The region repainted, in pixels of its bounding box.
    double paint() {
        const QRegion& r = view->compositor().update(view->rootLayer(), {1440, 900}, 1.0, true);
        double area = 0;
        for (const QRect& rect : r) area += static_cast<double>(rect.width()) * rect.height();
        return area;
    }
    // What one drain tick leaves behind while values flow.
    bool values = true, particles = true;
    void feed() {
        auto& runtime = state->runtime();
        for (int k = 0; k < (values ? 50 : 0); ++k) {
            const qv::UUID& id = nodes[(turn * 7 + static_cast<std::size_t>(k) * 4) % nodes.size()];
            runtime.nodeStates[id].liveValues["amount"] = static_cast<double>((turn * 13 + k) % 128);
            runtime.dirtyVisualNodeIDs.insert(id);
        }
        for (int k = 0; k < (particles ? 40 : 0); ++k)
            runtime.pendingParticles.push_back(
                {wires[(turn * 11 + static_cast<std::size_t>(k)) % wires.size()], qv::DisplayEvent::ParticleKind::cc});
        ++turn;
        now += 1.0 / 60;
    }
};

void reportPercentiles(benchmark::State& s, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    s.counters["p50_ms"] = ms[ms.size() / 2];
    s.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_CanvasFrame(benchmark::State& s) {
    BigStudio studio;
    // 0: values and particles; 1: values only; 2: particles only.
    studio.values = s.range(0) != 2;
    studio.particles = s.range(0) != 1;
    // The first frames after values start flowing make each node's cached
    // images; they are reported apart so p99 shows the steady state.
    double warmupMax = 0;
    for (int i = 0; i < 8; ++i) {
        studio.feed();
        const auto start = std::chrono::steady_clock::now();
        studio.view->renderTick();
        studio.paint();
        warmupMax = std::max(
            warmupMax, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    s.counters["warmup_max_ms"] = warmupMax;
    std::vector<double> ms;
    double tickTotal = 0, areaTotal = 0, drawn = 0;
    for (auto _ : s) {
        s.PauseTiming();
        studio.feed();
        s.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        studio.view->renderTick();
        const auto ticked = std::chrono::steady_clock::now();
        const double area = studio.paint();
        const auto end = std::chrono::steady_clock::now();
        areaTotal += area;
        drawn += static_cast<double>(studio.view->compositor().lastStats().drawnLayers.size());
        tickTotal += std::chrono::duration<double, std::milli>(ticked - start).count();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    reportPercentiles(s, ms);
    const double frames = static_cast<double>(std::max<std::size_t>(ms.size(), 1));
    s.counters["tick_ms"] = tickTotal / frames;
    s.counters["repainted_px"] = areaTotal / frames;
    s.counters["drawn_layers"] = drawn / frames;
    s.counters["particles"] = static_cast<double>(studio.view->liveParticles.size());
}
BENCHMARK(BM_CanvasFrame)->Unit(benchmark::kMillisecond)->Iterations(300)->Arg(0)->Arg(1)->Arg(2);

void BM_CanvasFullNodePass(benchmark::State& s) {
    BigStudio studio;
    std::vector<double> ms;
    double dx = 0;
    for (auto _ : s) {
        s.PauseTiming();
        dx = dx == 0 ? 1 : 0;
        for (const auto& [id, node] : studio.state->nodes())
            node->setPosition({node->position().x + (dx == 0 ? -1 : 1), node->position().y});
        s.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        studio.view->syncNodeLayers(*studio.state);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(s, ms);
}
BENCHMARK(BM_CanvasFullNodePass)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
