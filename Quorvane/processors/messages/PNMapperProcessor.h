// PNMapperProcessor: remaps program changes through a 128-entry table; all
// other messages pass untouched.
#pragma once

#include <cstdint>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct PNMapperProcessorConfig {
    // Entry i is the program sent for incoming program i; identity by default.
    std::vector<std::uint8_t> mapTable = identityTable();
    bool operator==(const PNMapperProcessorConfig&) const = default;

    static std::vector<std::uint8_t> identityTable();
};

class PNMapperProcessor final : public ConfiguredProcessor<PNMapperProcessorConfig> {
public:
    PNMapperProcessor() : ConfiguredProcessor(ToolType::pnMapper) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const PNMapperProcessorConfig& config) const override;
    Result<PNMapperProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
