// Cost of the JavaScript side of a Script node: one onMessage call for a
// typical transposing script (the engine thread waits for it with every
// message), and one install (context set-up, host functions, evaluation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Quorvane/scripting/JavaScriptEngine.h"

namespace {

constexpr const char* kTransposeScript = R"(
    const transpose = (note) => Math.min(127, note + 12);
    function onMessage(m) {
        if (m.type === 0x90 || m.type === 0x80) {
            block();
            send([m.status, transpose(m.data1), m.data2]);
        }
    }
)";

qv::ScriptHostFunctions countingHost(std::int64_t& sent) {
    qv::ScriptHostFunctions host;
    host.send = [&sent](const std::vector<std::uint8_t>&) { ++sent; };
    host.block = [] {};
    return host;
}

void BM_OnMessage(benchmark::State& state) {
    std::int64_t sent = 0;
    auto outcome = qv::JavaScriptEngine::install(kTransposeScript, countingHost(sent), nullptr);
    if (!outcome.engine) {
        state.SkipWithError("install failed");
        return;
    }
    std::uint8_t bytes[3] = {0x90, 60, 100};
    for (auto _ : state) {
        bytes[1] = static_cast<std::uint8_t>((bytes[1] + 1) & 0x7F);
        outcome.engine->callOnMessage(bytes, 3);
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_OnMessage);

void BM_Install(benchmark::State& state) {
    std::int64_t sent = 0;
    for (auto _ : state) {
        auto outcome = qv::JavaScriptEngine::install(kTransposeScript, countingHost(sent), nullptr);
        benchmark::DoNotOptimize(outcome.engine);
    }
}
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond);

}  // namespace
