// Writes the tool configuration seeds into <folder>: for every tool kind,
// its index (the fuzz program's first byte) and the configuration the
// factory lays down for it, as the tests check them.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

using namespace qv;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const DefaultProcessorFactory factory;
    const auto kinds = allToolTypes();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const auto processor = factory.makeProcessor(kinds[i]);
        std::vector<std::uint8_t> input{static_cast<std::uint8_t>(i)};
        if (auto config = processor ? processor->exportConfig() : std::nullopt)
            input.insert(input.end(), config->begin(), config->end());
        std::ofstream(dir / std::string(rawValue(kinds[i])), std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }

    return 0;
}
