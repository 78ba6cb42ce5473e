// The canvas's pointer work in a big studio: 200 nodes (a quarter of them
// resizable notes), 300 MIDI wires. BM_HitTestPort, BM_HitTestConnection and
// BM_HitTestResizeHandle are one call each at points spread over the canvas
// (ns per call); BM_MouseMoveOverControls is one pointer move over a node
// with 12 rows, its hover sent to every row (µs). Qt's offscreen platform,
// virtual time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/CanvasHitTesting.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "bench/BenchApplication.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

// Qt needs its application object before any widget is made. Repeated calls are harmless, as the
// object is made once and the name counts only on the first call.
void ensureInputBenchApplication() {
    (void)qv::bench::benchApplication("CanvasInput_bench");
}

// The scene the four benchmarks share in form, though each run builds its own before its timed
// loop. The view holds a pointer to the scheduler, so the scheduler is declared first and thus
// destroyed after the view.
struct InputStudio {
    qv::ui::VirtualScheduler scheduler;
    std::shared_ptr<qv::testing::FixedRowFactory> factory = std::make_shared<qv::testing::FixedRowFactory>();
    std::shared_ptr<qv::CanvasState> state;
    std::unique_ptr<qv::ModularCanvasNSView> view;
    std::vector<qv::UUID> nodes;
    // 997 fixed points that step over a 4600 by 1400 area, which covers the node grid. Point 200,
    // for example, is (7400 % 4600 + 0.5, 10600 % 1400 + 0.25), or (2800.5, 800.25).
    std::vector<qv::ui::Point> probes;
    qv::UUID rowsNode;

    InputStudio() {
        ensureInputBenchApplication();
        qv::testing::useScratchConfigHome();
        factory->heights[qv::ToolType::transpose] = {24, 24};
        // Twelve rows of height 24, used by the single lfo node that the mouse benchmark moves
        // over.
        factory->heights[qv::ToolType::lfo] = std::vector<double>(12, 24);
        state = qv::CanvasState::create();
        for (int i = 0; i < 200; ++i) {
            // Twenty columns by ten rows: node 45 is in column 5, row 2, at (1270, 360).
            const double x = 120 + 230 * (i % 20), y = 80 + 140 * (i / 20);
            // Node 0 takes the lfo; the indexes with remainder 1 become notes, 50 of the 200.
            const auto kind = i == 0 ? qv::ToolType::lfo : (i % 4 == 1 ? qv::ToolType::notes : qv::ToolType::transpose);
            nodes.push_back(qv::testing::placeNode(*state, kind, {x, y}, {180, 80})->id());
        }
        rowsNode = nodes[0];
        int wires = 0;
        // Wires go to the right neighbour and to the node below. A full row adds 19 + 20 = 39, so
        // seven rows give 273 and thirteen more nodes 299. Node 153 then adds the 300th, and the
        // second check keeps its downward wire out.
        for (int i = 0; i < 200 && wires < 300; ++i) {
            if (i % 20 != 19 && wires < 300) {
                qv::testing::placeWire(*state, nodes[i], nodes[i + 1]);
                ++wires;
            }
            if (i + 20 < 200 && wires < 300) {
                qv::testing::placeWire(*state, nodes[i], nodes[i + 20]);
                ++wires;
            }
        }
        // The clock passed in always returns 1000.0, so the view sees no time pass between calls.
        view = std::make_unique<qv::ModularCanvasNSView>(
            nullptr, qv::ModularCanvasNSView::Services{&scheduler, [] { return 1000.0; }, factory});
        view->resize(1440, 900);
        view->show();
        view->bind(state);
        // A pass makes a bounded number of new node layers: pass until all are made.
        do view->renderTick();
        while (view->nodeLayersPending);
        // Points over nodes, ports, wires and empty canvas alike.
        for (int k = 0; k < 997; ++k) probes.push_back({(k * 37) % 4600 + 0.5, (k * 53) % 1400 + 0.25});
    }
};

void BM_HitTestPort(benchmark::State& s) {
    InputStudio studio;
    std::size_t k = 0, hits = 0;
    for (auto _ : s) {
        // k counts the calls and, by the remainder, walks the probes in a circle, so each run
        // tests the same points in the same order.
        const auto port = qv::canvasinput::hitTestPort(*studio.state, studio.probes[k++ % studio.probes.size()]);
        hits += port.has_value();
        benchmark::DoNotOptimize(port);
    }
    // The share of calls that found something, which shows how far the time reflects hits or
    // misses. The lower bound of 1 avoids dividing by zero when the loop never ran.
    s.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(std::max<std::size_t>(k, 1));
}
BENCHMARK(BM_HitTestPort)->Unit(benchmark::kNanosecond);

void BM_HitTestConnection(benchmark::State& s) {
    InputStudio studio;
    std::size_t k = 0, hits = 0;
    for (auto _ : s) {
        const auto wire = qv::canvasinput::hitTestConnection(*studio.state, studio.probes[k++ % studio.probes.size()]);
        hits += wire.has_value();
        benchmark::DoNotOptimize(wire);
    }
    s.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(std::max<std::size_t>(k, 1));
}
BENCHMARK(BM_HitTestConnection)->Unit(benchmark::kNanosecond);

void BM_HitTestResizeHandle(benchmark::State& s) {
    InputStudio studio;
    std::size_t k = 0, hits = 0;
    for (auto _ : s) {
        // Unlike the other two tests this one also reads the view's node layers, so it depends on
        // the constructor having rendered until none were pending.
        const auto hit = qv::canvasinput::hitTestResizeHandle(*studio.state, studio.view->nodeLayers,
                                                              studio.probes[k++ % studio.probes.size()]);
        hits += hit.has_value();
        benchmark::DoNotOptimize(hit);
    }
    s.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(std::max<std::size_t>(k, 1));
}
BENCHMARK(BM_HitTestResizeHandle)->Unit(benchmark::kNanosecond);

void BM_MouseMoveOverControls(benchmark::State& s) {
    InputStudio studio;
    const auto node = studio.state->node(studio.rowsNode);
    const double x = node->position().x;
    // The position is taken as the node's centre, so half the height leads up to its top edge.
    const double top = node->position().y - node->size().height / 2;
    qv::ui::MouseEvent move;
    move.kind = qv::ui::MouseEvent::Kind::moved;
    // Switches between two points, 14 apart sideways and 100 apart in height. With rows 24 high
    // that is more than one row, so successive moves do not stay on the same row.
    bool flip = false;
    for (auto _ : s) {
        // View points equal canvas points at zoom 1 and no pan.
        move.location = {x + (flip ? 7 : -7), top + 60 + (flip ? 100 : 0)};
        flip = !flip;
        studio.view->mouseMoved(move);
    }
}
BENCHMARK(BM_MouseMoveOverControls)->Unit(benchmark::kMicrosecond);

}  // namespace
