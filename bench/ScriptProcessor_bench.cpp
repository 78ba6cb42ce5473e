// Cost of one message through a Lua Script node: an empty onMessage, a
// script that replaces the message (block and send), and the worst case of
// a script injecting itself up to the 1024-message limit. Reports time and
// heap allocations per incoming message.
#include <benchmark/benchmark.h>

#include <string>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "bench/support/ChainBench.h"
#include "platform/keys/KeyPoster.h"

namespace {

void runScript(benchmark::State& state, const std::string& source) {
    auto script = std::make_shared<qv::ScriptProcessor>(std::make_shared<qv::keys::RecordingKeyPoster>());
    const std::string config = R"({"language":1,"scriptSource":")" + source + R"(","isInstalled":false})";
    script->importConfig(qv::ConfigData(config.begin(), config.end()));
    qv::bench::ChainedTool bench(script, false);
    const auto& chain = bench.chain;
    const auto message = qv::MIDIEvent::shortMessage(0x90, 60, 100, 3, 1, true);
    for (int i = 0; i < 100; ++i) chain->receive(message);

    bench.timeReceives(state, message, "msg", "out/msg", 100);
}

void BM_ScriptLuaPassThrough(benchmark::State& state) {
    runScript(state, "function onMessage(m) end");
}
BENCHMARK(BM_ScriptLuaPassThrough);

void BM_ScriptLuaBlockAndSend(benchmark::State& state) {
    runScript(state, "function onMessage(m) block() send({m.status, m.data1 + 1, m.data2}) end");
}
BENCHMARK(BM_ScriptLuaBlockAndSend);

void BM_ScriptLuaInjectFlood(benchmark::State& state) {
    runScript(state, "function onMessage(m) inject(m.bytes) end");
}
BENCHMARK(BM_ScriptLuaInjectFlood);

}  // namespace
