// VoiceFilterProcessor: passes or drops channel messages by channel and voice
// kind, and SysEx; other system messages always pass.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct VoiceFilterProcessorConfig {
    std::int64_t channel = 0;              // MIDI channel 1-16; 0 every channel
    std::uint8_t voiceMessageMask = 0x3F;  // voice kinds that pass
    bool allowSysEx = true;
    bool operator==(const VoiceFilterProcessorConfig&) const = default;
};

class VoiceFilterProcessor final : public ConfiguredProcessor<VoiceFilterProcessorConfig> {
public:
    VoiceFilterProcessor() : ConfiguredProcessor(ToolType::voiceFilter) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const VoiceFilterProcessorConfig& config) const override;
    Result<VoiceFilterProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
