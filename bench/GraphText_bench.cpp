// Compiling a 200-node studio written as graph text (chains, parallel groups,
// value sources), as the assistant does with every answer it turns into a
// proposed studio.
#include <benchmark/benchmark.h>

#include <string>

#include "Quorvane/assistant/DSLCompiler.h"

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

}  // namespace
