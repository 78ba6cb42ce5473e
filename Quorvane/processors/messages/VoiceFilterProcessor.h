// VoiceFilterProcessor: passes or drops channel messages by channel and voice
// kind, and SysEx; other system messages always pass.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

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
    // Passes everything, remembering the notes that pass.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override {
        passed_.passes(event, true);
        chain.emit(event);
    }
    void reset() override { passed_.clear(); }

protected:
    Result<ConfigData> encodeConfig(const VoiceFilterProcessorConfig& config) const override;
    Result<VoiceFilterProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // A note-off of a note that passed passes too, whatever the filter says now.
    SoundingNotes passed_;  // engine thread only
};

}  // namespace qv
