// The cost of one routing tool on the per-event path: ns per event through
// the filter, channel router, CC map and curve, each inside its chain.
#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/messages/CCMapProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"
#include "Quorvane/processors/messages/FilterProcessor.h"

namespace {

// Events go straight to the tool's process() and not through the chain's receive(), so the time
// covers the tool and what it sends on through the chain, without the chain's input side.
template <typename Tool>
void runTool(benchmark::State& state, std::string_view config, qv::MIDIEvent event) {
    auto tool = std::make_shared<Tool>();
    // The JSON is read once before the loop, so parsing is not part of the time per event.
    tool->importConfig(qv::ConfigData(config.begin(), config.end()));
    auto chain = qv::ProcessorChain::create(qv::UUID::random(), tool, nullptr, nullptr, nullptr);
    std::int64_t delivered = 0;
    // The count is captured by reference and is declared after the chain, so nothing may send
    // through the chain once this function has returned.
    chain->setMessageDidExit([&](const qv::MIDIEvent&) { ++delivered; });
    for (auto _ : state) {
        tool->process(event, *chain);
        benchmark::DoNotOptimize(delivered);
    }
    state.SetItemsProcessed(state.iterations());
    // This shows whether the configuration had the intended effect: 2,000 deliveries from 1,000
    // events give 2, and a tool that swallows its input gives 0.
    state.counters["outPerEvent"] = benchmark::Counter(static_cast<double>(delivered) / state.iterations());
}

// The low four bits of a MIDI status byte hold the channel, counted from zero, so 0x91 is a
// note-on with channel bits 1. Changing an event here means checking the configurations below that
// have to match it.
const qv::MIDIEvent kNote = qv::MIDIEvent::shortMessage(0x91, 60, 100, 3, 0, true);
const qv::MIDIEvent kCC = qv::MIDIEvent::shortMessage(0xB2, 7, 100, 3, 0, true);

void BM_Filter(benchmark::State& state) {
    runTool<qv::FilterProcessor>(state, R"({"channelFilter":2,"voiceMessageMask":63})", kNote);
}
void BM_ChannelRouterRewrite(benchmark::State& state) {
    runTool<qv::ChannelRouterProcessor>(
        state, R"({"routes":[{"from":1,"destination":{"kind":"channel","channel":4}}]})", kNote);
}
// Both routes start from the same channel, so a single note matches twice. The event is the same
// as in the rewrite case, which leaves the second route as the difference between the two figures.
void BM_ChannelRouterFanOut(benchmark::State& state) {
    runTool<qv::ChannelRouterProcessor>(state,
                                        R"({"routes":[{"from":1,"destination":{"kind":"channel","channel":4}},)"
                                        R"({"from":1,"destination":{"kind":"channel","channel":5}}]})",
                                        kNote);
}
// The source controller equals the 7 carried by kCC; with any other number the mapping would not
// apply to the event.
void BM_CCMap(benchmark::State& state) {
    runTool<qv::CCMapProcessor>(
        state, R"({"sourceCC":7,"destCC":1,"scalePercent":50,"outputMin":0,"outputMax":127,"passOriginal":false})",
        kCC);
}
// The settings arrive through setValue instead of an imported configuration, which is why runTool
// is not used. Parameters not set here keep the tool's defaults.
void BM_CCMapWithLiveValues(benchmark::State& state) {
    auto tool = std::make_shared<qv::CCMapProcessor>();
    tool->setValue(50, "scalePercent");
    tool->setValue(7, "sourceCC");
    auto chain = qv::ProcessorChain::create(qv::UUID::random(), tool, nullptr, nullptr, nullptr);
    chain->setMessageDidExit([](const qv::MIDIEvent&) {});
    for (auto _ : state) tool->process(kCC, *chain);
    state.SetItemsProcessed(state.iterations());
}
void BM_CurveExponential(benchmark::State& state) {
    runTool<qv::CurveTransformerProcessor>(state, R"({"curveType":2,"intensity":1.0,"applyTo":2})", kNote);
}
// This case uses the control change while the exponential one uses the note, so their figures
// differ by event type as well as by curve.
void BM_CurveSCurve(benchmark::State& state) {
    runTool<qv::CurveTransformerProcessor>(state, R"({"curveType":3,"intensity":0.5,"applyTo":2})", kCC);
}

}  // namespace

BENCHMARK(BM_Filter);
BENCHMARK(BM_ChannelRouterRewrite);
BENCHMARK(BM_ChannelRouterFanOut);
BENCHMARK(BM_CCMap);
BENCHMARK(BM_CCMapWithLiveValues);
BENCHMARK(BM_CurveExponential);
BENCHMARK(BM_CurveSCurve);
