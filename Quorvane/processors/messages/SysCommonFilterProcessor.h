// SysCommonFilterProcessor: passes or drops system common messages by kind;
// everything else passes.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct SysCommonFilterProcessorConfig {
    std::uint8_t systemCommonMask = 0x0F;  // system common kinds that pass
    bool operator==(const SysCommonFilterProcessorConfig&) const = default;
};

class SysCommonFilterProcessor final : public ConfiguredProcessor<SysCommonFilterProcessorConfig> {
public:
    SysCommonFilterProcessor() : ConfiguredProcessor(ToolType::sysCommonFilter) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const SysCommonFilterProcessorConfig& config) const override;
    Result<SysCommonFilterProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
