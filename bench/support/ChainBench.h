// Benchmarks only: one tool in a real chain (with or without a display ring)
// on a thread that counts as the engine thread, counting what leaves it; and
// the timed loop of one message received per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Quorvane/engine/ProcessorChain.h"
#include "bench/support/CountingAllocator.h"
#include "platform/base/UUID.h"

namespace qv::bench {

class ChainedTool {
public:
    explicit ChainedTool(std::shared_ptr<ToolProcessor> tool, bool withDisplay = true)
        : chain(ProcessorChain::create(
              UUID::random(), std::move(tool), withDisplay ? DisplayBuffer::create(kDisplayBufferCapacity) : nullptr,
              [] { return true; }, [](std::function<void()>) {})) {
        chain->setMessageDidExit([this](const MIDIEvent&) { ++delivered; });
    }
    ChainedTool(const ChainedTool&) = delete;
    ChainedTool& operator=(const ChainedTool&) = delete;

    // Times receiving `event` once per iteration. Sets "allocs/<unit>" and
    // "<outKey>": what left the chain per message, counting `alreadySent`
    // messages sent before the loop whose output is still counted.
    void timeReceives(benchmark::State& state, const MIDIEvent& event, const std::string& unit,
                      const std::string& outKey, double alreadySent = 0) {
        const auto before = gAllocations.load();
        for (auto _ : state) {
            chain->receive(event);
            benchmark::DoNotOptimize(delivered);
        }
        const double messages = static_cast<double>(state.iterations());
        state.counters["allocs/" + unit] = static_cast<double>(gAllocations.load() - before) / messages;
        state.counters[outKey] = static_cast<double>(delivered) / (messages + alreadySent);
    }

    std::shared_ptr<ProcessorChain> chain;
    std::int64_t delivered = 0;
};

}  // namespace qv::bench
