// Cost of reading a chains studio: every redraw of the chains screen resolves
// each row's chain again from a fresh graph snapshot, with no cache. Measured
// on 20 chains of 10 tools each (240 nodes, 220 wires): resolving them all
// over one snapshot, the same after taking the snapshot from the canvas (a
// whole redraw's reading), and the auto-layout of the same studio, which
// converting to the modular canvas runs once. Reported as us_per_pass.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Quorvane/session/ChainSnapshotView.h"
#include "Quorvane/session/ChainsLayout.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/testing/ChainGraphBuilder.h"

namespace {

using namespace qv;

constexpr int kChains = 20;
constexpr int kTools = 10;

struct Studio {
    Studio() {
        const std::vector<ToolType> tools = {
            ToolType::channelFilter, ToolType::transpose,    ToolType::arp,      ToolType::chord,
            ToolType::scale,         ToolType::delay,        ToolType::humanize, ToolType::velocityModifier,
            ToolType::latch,         ToolType::channelRouter};
        static_assert(kTools == 10);
        for (int i = 0; i < kChains; ++i) anchors.push_back(graph.chain(tools)[0]);
        modular->attach(graph.canvas(), std::make_shared<testing::FakeStudioEngine>());
        modular->setDisplayMode(Modular::DisplayMode::chains);
        modular->setChainOrder(anchors);
    }
    testing::ChainGraphBuilder graph;
    std::vector<UUID> anchors;
    std::shared_ptr<Modular> modular = Modular::make(testing::fixedID(60000), "Bench");
};

void report(benchmark::State& state) {
    state.counters["us_per_pass"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ResolveAllChains(benchmark::State& state) {
    Studio s;
    const auto snapshot = s.graph.snapshot();
    for (auto _ : state) {
        for (const auto& a : s.anchors) benchmark::DoNotOptimize(resolveChain(a, snapshot));
    }
    report(state);
}
BENCHMARK(BM_ResolveAllChains);

void BM_RedrawReading(benchmark::State& state) {
    Studio s;
    for (auto _ : state) {
        const auto snapshot = graphSnapshot(*s.modular);
        for (const auto& a : s.modular->chainOrder()) benchmark::DoNotOptimize(resolveChain(a, snapshot));
    }
    report(state);
}
BENCHMARK(BM_RedrawReading);

void BM_ComputeLayout(benchmark::State& state) {
    Studio s;
    ChainsLayoutParameters p;
    p.viewportSize = CanvasSize{1000, 600};
    for (auto _ : state) benchmark::DoNotOptimize(computeChainsLayout(*s.modular, p));
    report(state);
}
BENCHMARK(BM_ComputeLayout);

}  // namespace
