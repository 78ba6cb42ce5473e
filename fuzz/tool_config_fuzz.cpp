// Every tool kind's configuration import through the factory: the first byte
// picks the kind, the rest is the configuration. An import that is taken
// exports a configuration that imports again to the same export.
#include <memory>

#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "fuzz/FuzzInput.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto kinds = allToolTypes();
    const ToolType type = kinds[in.byte() % kinds.size()];
    const auto rest = in.rest();
    static const DefaultProcessorFactory factory;
    const auto processor = factory.makeProcessor(type);
    if (!processor) return 0;
    const auto before = processor->exportConfig();
    processor->importConfig(ConfigData(rest.begin(), rest.end()));
    const auto after = processor->exportConfig();
    if (after && after != before) {
        const auto again = factory.makeProcessor(type);
        again->importConfig(*after);
        fuzz::check(again->exportConfig() == after, "an exported configuration imports to another");
    }
    return 0;
}
