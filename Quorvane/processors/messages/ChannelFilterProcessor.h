// ChannelFilterProcessor: passes or drops channel messages by a 16-bit channel
// mask; system messages always pass.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct ChannelFilterProcessorConfig {
    std::uint16_t channelMask = 0xFFFF;  // bit n passes channel index n
    bool operator==(const ChannelFilterProcessorConfig&) const = default;
};

class ChannelFilterProcessor final : public ConfiguredProcessor<ChannelFilterProcessorConfig> {
public:
    ChannelFilterProcessor() : ConfiguredProcessor(ToolType::channelFilter) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const ChannelFilterProcessorConfig& config) const override;
    Result<ChannelFilterProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
