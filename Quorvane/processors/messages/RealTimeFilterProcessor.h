// RealTimeFilterProcessor: passes or drops real-time messages by kind;
// everything else passes.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct RealTimeFilterProcessorConfig {
    std::uint8_t realTimeMask = 0x3F;  // real-time kinds that pass
    bool operator==(const RealTimeFilterProcessorConfig&) const = default;
};

class RealTimeFilterProcessor final : public ConfiguredProcessor<RealTimeFilterProcessorConfig> {
public:
    RealTimeFilterProcessor() : ConfiguredProcessor(ToolType::realTimeFilter) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const RealTimeFilterProcessorConfig& config) const override;
    Result<RealTimeFilterProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
