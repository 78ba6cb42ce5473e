// The dispatcher's two hot paths. BM_RefreshUnchanged is one canvas
// synchronisation's refresh of 500 nodes whose configuration did not change
// (a mix of every kind, the eight configuration-dependent ones among them,
// with MIDI generators of 64 steps), reported as us_per_sync.
// BM_MakeNodeControls builds the largest panel of the table with its
// MIDI-learn pass, and BM_LearnPass18 binds an 18-row panel to a processor's
// ports, both reported as us_per_build. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "bench/BenchApplication.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/engine/EngineThread.h"

namespace {

using namespace qv;

void ensureApplication() {
    (void)qv::bench::benchApplication("NodeControls_bench");
}

class BenchLayer final : public NodeControlLayer {
public:
    NodeControlHost* controlHost() const override { return host_.get(); }
    std::optional<std::int64_t> dynamicInlineControlSignature() const override { return signature_; }
    void setDynamicInlineControlSignature(std::optional<std::int64_t> s) override { signature_ = s; }
    bool isResizable() const override { return false; }
    void installControlHost(NodeControlList controls, std::optional<std::int64_t> signature) override {
        host_ = std::make_unique<NodeControlHost>();
        host_->setControls(std::move(controls));
        signature_ = signature;
    }

private:
    std::unique_ptr<NodeControlHost> host_;
    std::optional<std::int64_t> signature_;
};

std::shared_ptr<CanvasNode> benchNode(ToolType type, std::shared_ptr<ToolProcessor> processor) {
    return CanvasNode::make(UUID::random(), type, "n", {0, 0}, {160, 100}, true, true, false, {}, std::move(processor));
}

void report(benchmark::State& state, const char* name) {
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RefreshUnchanged(benchmark::State& state) {
    ensureApplication();
    const DefaultProcessorFactory factory;
    std::vector<std::shared_ptr<CanvasNode>> nodes;
    std::vector<std::unique_ptr<BenchLayer>> layers;
    const auto types = allToolTypes();
    for (int i = 0; i < 500; ++i) {
        // Every fifth node a generator of 64 steps; the rest cycle through every kind.
        const ToolType type = i % 5 == 0 ? ToolType::midiGenerator : types[static_cast<std::size_t>(i) % types.size()];
        auto processor = factory.makeProcessor(type);
        if (auto* generator = dynamic_cast<MidiGeneratorProcessor*>(processor.get())) {
            generator->modifyConfiguration([](MidiGeneratorProcessorConfig& c) {
                c.steps.assign(64, GeneratorStepConfig{});
                for (auto& step : c.steps) step.id = UUID::random();
            });
        }
        nodes.push_back(benchNode(type, processor));
        layers.push_back(std::make_unique<BenchLayer>());
        refreshDynamicInlineControls(nodes.back(), *layers.back(), nullptr);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < nodes.size(); ++i) refreshDynamicInlineControls(nodes[i], *layers[i], nullptr);
    }
    report(state, "us_per_sync");
}
BENCHMARK(BM_RefreshUnchanged);

void BM_MakeNodeControls(benchmark::State& state) {
    ensureApplication();
    const DefaultProcessorFactory factory;
    const auto engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    // The largest panel of the table.
    std::shared_ptr<CanvasNode> largest;
    std::size_t rows = 0;
    for (const auto type : allToolTypes()) {
        auto node = benchNode(type, factory.makeProcessor(type));
        const auto size = makeNodeControls(node, engine).size();
        if (size > rows) {
            rows = size;
            largest = node;
        }
    }
    for (auto _ : state) {
        auto controls = makeNodeControls(largest, engine);
        benchmark::DoNotOptimize(controls.data());
        for (const auto& c : controls) c->teardown();
    }
    state.counters["rows"] = static_cast<double>(rows);
    report(state, "us_per_build");
}
BENCHMARK(BM_MakeNodeControls);

void BM_LearnPass18(benchmark::State& state) {
    ensureApplication();
    const auto engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    const auto node = benchNode(ToolType::velocityModifier, std::make_shared<VelocityProcessor>());
    NodeControlList rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back(SliderControl::make(i == 0 ? "Min" : "Slider " + std::to_string(i), {0, 127}, 64, 1, "%.0f",
                                           [](double) {}));
        rows.push_back(PickerControl::make(i == 0 ? "Max" : "Picker " + std::to_string(i), {"A", "B"}, 0, [](int) {}));
        rows.push_back(ToggleControl::make("Toggle " + std::to_string(i), false, [](bool) {}));
    }
    for (auto _ : state) attachMIDILearnDescriptors(rows, node, engine);
    state.counters["rows"] = static_cast<double>(rows.size());
    report(state, "us_per_build");
}
BENCHMARK(BM_LearnPass18);

}  // namespace
