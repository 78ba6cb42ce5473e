// Compiling a 200-node studio written as graph text (chains, parallel groups,
// value sources), as the assistant does with every answer it turns into a
// proposed studio; and writing a 200-node studio as graph text, as it does
// for every request.
#include <benchmark/benchmark.h>

#include <string>

#include "Quorvane/assistant/AnswerToStudio.h"
#include "Quorvane/assistant/DSLCompiler.h"
#include "Quorvane/assistant/ModularDSLSerializer.h"

namespace {

// Lines of five or six nodes each, counting the value readers and
// transforms that the "$" parameters add.
std::string studioText(std::size_t nodes) {
    static const char* const kLines[] = {
        "in -> transpose(+12) -> velmod(80%) -> arp(up, 1/16) -> out",
        "in -> [transpose(-12) -> out, velmod(scale: 120) -> out]",
        "in -> transpose($CC(1), range: -12..12) -> out",
        "in(virtual: true) -> velmod($vel * 0.5 + 10, min: 20, max: 100) -> out(noteOffVel: true)",
        "in -> transpose($note > 60 ? 12 : 0) -> velmod(127 - $CC(7)) -> out",
    };
    static const std::size_t kNodesPerLine[] = {5, 5, 6, 6, 5};
    std::string text;
    std::size_t count = 0;
    for (std::size_t i = 0; count < nodes; ++i) {
        text += kLines[i % 5];
        text += '\n';
        count += kNodesPerLine[i % 5];
    }
    return text;
}

void BM_CompileStudio200(benchmark::State& state) {
    const std::string text = studioText(200);
    std::size_t nodes = 0;
    for (auto _ : state) {
        qv::DSLCompiler compiler;
        auto outcome = compiler.compile(text);
        if (!outcome.ok()) {
            state.SkipWithError("compile failed");
            return;
        }
        nodes = outcome.value().nodes.size();
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_CompileStudio200)->Unit(benchmark::kMillisecond);

// The compiled studio as a graph snapshot, configurations as compiled.
qv::ModularGraphSnapshot studioGraph(std::size_t nodes) {
    qv::DSLCompiler compiler;
    const auto compiled = compiler.compile(studioText(nodes));
    std::vector<qv::ModularGraphNodeSnapshot> graphNodes;
    std::vector<qv::ModularGraphConnectionSnapshot> wires;
    std::vector<qv::ModularGraphValueConnectionSnapshot> valueWires;
    if (!compiled.ok()) return {};
    const auto document = qv::documentFromCompiled(compiled.value(), "Bench");
    if (!document.ok()) return {};
    const auto& studio = document->modulars.front();
    for (const auto& saved : studio.nodes) {
        qv::ModularGraphNodeSnapshot node;
        node.id = saved.id;
        node.toolType = qv::toolTypeFromRawValue(saved.toolType).value_or(qv::ToolType::midiIn);
        node.name = saved.name;
        node.configData = saved.configData;
        graphNodes.push_back(std::move(node));
    }
    for (const auto& c : studio.connections) wires.push_back({c.id, c.sourceNodeID, c.targetNodeID});
    for (const auto& v : studio.valueConnections)
        valueWires.push_back({v.id, v.sourceNodeID, v.targetNodeID, v.targetPortID});
    return qv::ModularGraphSnapshot(std::move(graphNodes), std::move(wires), std::move(valueWires));
}

void BM_SerializeStudio200(benchmark::State& state) {
    const auto graph = studioGraph(200);
    std::size_t bytes = 0;
    for (auto _ : state) {
        qv::ModularDSLSerializer serializer(graph);
        auto text = serializer.serialize();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["nodes"] = static_cast<double>(graph.nodes().size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerializeStudio200)->Unit(benchmark::kMicrosecond);

}  // namespace
