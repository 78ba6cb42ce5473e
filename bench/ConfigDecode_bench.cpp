// Cost of decoding 10,000 tool configurations: every kind's default
// configuration in turn, imported into a processor of that kind (the path a
// loaded document takes), so the figure covers every tool's decoder.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

namespace {

void BM_DecodeTenThousandConfigurations(benchmark::State& state) {
    const qv::DefaultProcessorFactory factory;
    std::vector<std::shared_ptr<qv::ToolProcessor>> processors;
    std::vector<qv::ConfigData> documents;
    for (qv::ToolType type : qv::allToolTypes()) {
        auto processor = factory.makeProcessor(type);
        auto bytes = processor->exportConfig();
        if (!bytes) continue;
        processors.push_back(std::move(processor));
        documents.push_back(std::move(*bytes));
    }
    constexpr std::size_t kDecodes = 10000;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kDecodes; ++i) {
            const std::size_t k = i % processors.size();
            processors[k]->importConfig(documents[k]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kDecodes) * state.iterations());
    state.counters["kinds"] = static_cast<double>(processors.size());
}
BENCHMARK(BM_DecodeTenThousandConfigurations)->Unit(benchmark::kMillisecond);

}  // namespace
