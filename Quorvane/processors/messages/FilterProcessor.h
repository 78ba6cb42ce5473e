// FilterProcessor: passes or drops messages of every kind, by channel, voice
// kind, SysEx, system common and real-time masks.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct FilterProcessorConfig {
    std::int64_t channelFilter = 0;        // MIDI channel 1-16; 0 every channel
    std::uint8_t voiceMessageMask = 0x3F;  // voice kinds that pass
    std::uint8_t systemCommonMask = 0x0F;  // system common kinds that pass
    bool allowSysEx = true;
    std::uint8_t realTimeMask = 0x3F;  // real-time kinds that pass
    bool operator==(const FilterProcessorConfig&) const = default;
};

class FilterProcessor final : public ConfiguredProcessor<FilterProcessorConfig> {
public:
    FilterProcessor() : ConfiguredProcessor(ToolType::filter) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything, remembering the notes that pass.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override {
        passed_.passes(event, true);
        chain.emit(event);
    }
    void reset() override { passed_.clear(); }

protected:
    Result<ConfigData> encodeConfig(const FilterProcessorConfig& config) const override;
    Result<FilterProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // A note-off of a note that passed passes too, whatever the filter says now.
    SoundingNotes passed_;  // engine thread only
};

}  // namespace qv
