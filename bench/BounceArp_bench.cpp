// Cost of one clock tick through the bounce arpeggiator with a full surface
// (one ball in each of the 16 columns), driven through a real chain with a
// display ring. Reports time and heap allocations per tick.
#include <benchmark/benchmark.h>

#include <string>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "bench/support/ChainBench.h"
#include "platform/base/UUID.h"

namespace {

// Lanes per column: 0 lands every ball on every tick (the most work a tick
// can do); 1 spreads the balls over the lane table (a typical pattern).
std::string fullSurface(bool everyTick, bool armed) {
    std::string balls;
    for (int column = 0; column < 16; ++column) {
        const int lane = everyTick ? 0 : (column * 5) % 26;
        if (!balls.empty()) balls += ",";
        balls += R"({"id":")" + qv::UUID::random().string() + R"(","column":)" + std::to_string(column) +
                 R"(,"lane":)" + std::to_string(lane) + "}";
    }
    return R"({"balls":[)" + balls + R"(],"channel":0,"baseNote":36,"scaleIndex":1,"velocity":96,)" +
           R"("gatePercent":100,"isArmed":)" + (armed ? "true" : "false") +
           R"(,"resetOnStart":true,"forwardClock":true,"forwardInput":true})";
}

void runTicks(benchmark::State& state, bool everyTick, bool armed) {
    auto arp = std::make_shared<qv::BounceArpProcessor>();
    const std::string config = fullSurface(everyTick, armed);
    arp->importConfig(qv::ConfigData(config.begin(), config.end()));
    arp->setValue(2.0, "channel");  // live values read on every tick
    qv::bench::ChainedTool bench(arp);
    const auto& chain = bench.chain;
    arp->setEngineChain(chain);

    const auto start = qv::MIDIEvent::shortMessage(0xFA, 0, 0, 1, 1, true);
    const auto tick = qv::MIDIEvent::shortMessage(0xF8, 0, 0, 1, 1, true);
    chain->receive(start);
    for (int i = 0; i < 200; ++i) chain->receive(tick);  // warm up: buffers reach their working size

    bench.timeReceives(state, tick, "tick", "events/tick", 201);
}

void BM_BounceArpTickAllLanding(benchmark::State& state) {
    runTicks(state, true, true);
}
BENCHMARK(BM_BounceArpTickAllLanding);

void BM_BounceArpTickSpreadLanes(benchmark::State& state) {
    runTicks(state, false, true);
}
BENCHMARK(BM_BounceArpTickSpreadLanes);

void BM_BounceArpTickDisarmed(benchmark::State& state) {
    runTicks(state, true, false);
}
BENCHMARK(BM_BounceArpTickDisarmed);

}  // namespace
