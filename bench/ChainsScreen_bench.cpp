// Cost of the chains screen's redraw: 20 chains of 8 user tools each (200
// nodes), every row resolving its chain again from a fresh graph snapshot and
// reconciling its strip (slots, insertion points, chips) with what it shows.
// Also the first build of the same screen, which makes every row. Runs on
// Qt's offscreen platform without showing a window, so the figures are the
// views' own work. Reported as ms_per_refresh and ms_per_build.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/chains/ChainsLayout.h"
#include "Quorvane/chains/testing/RecordingChainsEditing.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/testing/ChainGraphBuilder.h"
#include "bench/BenchApplication.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

using namespace qv;

constexpr int kChains = 20;

void ensureApplication() {
    (void)qv::bench::benchApplication("ChainsScreen_bench");
}

struct Studio {
    Studio() {
        const std::vector<ToolType> tools = {ToolType::transpose, ToolType::arp,       ToolType::chord,
                                             ToolType::scale,     ToolType::delay,     ToolType::humanize,
                                             ToolType::latch,     ToolType::monophonic};
        std::vector<UUID> anchors;
        for (int i = 0; i < kChains; ++i) anchors.push_back(graph.chain(tools)[0]);
        modular->attach(graph.canvas(), std::make_shared<testing::FakeStudioEngine>());
        modular->setDisplayMode(Modular::DisplayMode::chains);
        modular->setChainOrder(anchors);
    }
    std::unique_ptr<ChainsLayout> screen() {
        auto s =
            std::make_unique<ChainsLayout>(std::make_shared<testing::RecordingChainsEditing>(log), nullptr, modular);
        s->resize(1200, 800);
        return s;
    }
    testing::ChainGraphBuilder graph;
    std::shared_ptr<Modular> modular = Modular::make(testing::fixedID(61000), "Bench");
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
};

void report(benchmark::State& state, const char* name) {
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ChainsScreenRefresh(benchmark::State& state) {
    ensureApplication();
    ui::VirtualScheduler queue;
    setNodeControlScheduler(&queue);
    {
        Studio studio;
        auto screen = studio.screen();
        for (auto _ : state) screen->refresh();
        report(state, "ms_per_refresh");
        screen.reset();
        queue.runPending();
        QApplication::processEvents();
    }
    setNodeControlScheduler(nullptr);
}
BENCHMARK(BM_ChainsScreenRefresh)->Unit(benchmark::kMillisecond);

void BM_ChainsScreenBuild(benchmark::State& state) {
    ensureApplication();
    ui::VirtualScheduler queue;
    setNodeControlScheduler(&queue);
    {
        Studio studio;
        for (auto _ : state) {
            auto screen = studio.screen();
            benchmark::DoNotOptimize(screen.get());
            state.PauseTiming();
            screen.reset();
            queue.runPending();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            state.ResumeTiming();
        }
        report(state, "ms_per_build");
    }
    setNodeControlScheduler(nullptr);
}
BENCHMARK(BM_ChainsScreenBuild)->Unit(benchmark::kMillisecond);

}  // namespace
