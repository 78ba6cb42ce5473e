// One display-drain tick of a studio canvas at its worst: a full display ring
// (4095 events of every kind) and eight message-list nodes whose engine
// histories changed, all copied in the same tick. Goal: p99 under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "bench/support/SmokeRun.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

using E = DisplayEvent;

// Builds the canvas once, then for each iteration refills the ring with the timer paused and times
// a single displayTick. The percentiles come from a stopwatch of its own around that call, because
// the library's timer yields a mean, not single samples.
void BM_DisplayDrainTick(benchmark::State& state) {
    testing::useScratchConfigHome();
    clock::TestClock testClock;  // the refresh interval passes by hand, not by waiting
    auto engine = testing::idleEngine();
    auto canvas = CanvasState::create();
    std::vector<UUID> lists;
    std::vector<std::shared_ptr<MessageListProcessor>> processors;
    for (int i = 0; i < 8; ++i) {
        const UUID id = UUID::random();
        auto processor = std::make_shared<MessageListProcessor>();
        canvas->setNode(CanvasNode::make(id, ToolType::messageList, "Monitor", {}, {495, 195}, true, true, false,
                                         {ValuePort{"value", "Value", {0, 127}}}, processor));
        engine->registerMessageListProcessor(id, processor);
        const std::uint8_t note[] = {0x90, 60, 100};
        // Each list starts with 200 captured notes, so the copy in a tick works on a filled
        // history.
        for (int m = 0; m < 200; ++m) processor->capture(note, testClock.hostTime(), "Keys");
        lists.push_back(id);
        processors.push_back(processor);
    }
    // These ids are never added to the canvas; they only give the pushed events varied targets.
    std::vector<UUID> others(64), wires(64);
    for (auto& id : others) id = UUID::random();
    for (auto& id : wires) id = UUID::random();
    canvas->attach(engine);

    auto& ring = *engine->displayBuffer();
    const std::uint8_t cc[] = {0xB0, 1, 64};
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        // One new capture per list changes its history before every tick; otherwise later ticks
        // would find the same contents as the first.
        for (auto& p : processors) p->capture(cc, testClock.hostTime(), "Keys");
        // Stops early to leave room for the eight list events pushed below. With a capacity of
        // 4096, i runs from 0 to 4086, which is 4087 events, and the eight bring the ring to 4095.
        for (std::size_t i = 0; i + 8 < ring.capacity() - 1; ++i) {
            switch (i % 4) {
                case 0:
                    // Here i is a multiple of 4, so i % 8 is 0 or 4 and the values go to two of
                    // the eight lists.
                    ring.push(E::CCValue{lists[i % 8], "value", double(i % 128), "LFO"});
                    break;
                case 1:
                    ring.push(E::ParticleSpawn{wires[i % 64], E::ParticleKind::noteOn});
                    break;
                case 2:
                    ring.push(E::ToolDisplayUpdate{others[i % 64], "isRunning", 1});
                    break;
                default:
                    ring.push(E::RuntimeRefresh{others[i % 64]});
                    break;
            }
        }
        for (const auto& id : lists) ring.push(E::MessageListUpdated{id});
        // The test clock moves only when told to, so without this step no refresh interval would
        // pass between ticks.
        testClock.advanceSeconds(0.25);
        state.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        canvas->displayTick();
        const auto t1 = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());

        state.PauseTiming();
        // No view is bound here, so both collections are emptied by hand, off the clock, and one
        // tick's output is not carried into the next.
        canvas->runtime().pendingParticles.clear();  // as the view takes them
        canvas->runtime().dirtyVisualNodeIDs.clear();
        state.ResumeTiming();
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        // The samples are sorted by now, so a percentile is an index: of 2000 samples, p50 is
        // number 1000 and p99 number 1980, counted from 0.
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    canvas->detach();
}
BENCHMARK(BM_DisplayDrainTick)->Iterations(qv::bench::iterations(2000))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv
