// ChannelFilterProcessor: passes or drops channel messages by a 16-bit channel
// mask; system messages always pass.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct ChannelFilterProcessorConfig {
    std::uint16_t channelMask = 0xFFFF;  // bit n passes channel index n
    bool operator==(const ChannelFilterProcessorConfig&) const = default;
};

class ChannelFilterProcessor final : public ConfiguredProcessor<ChannelFilterProcessorConfig> {
public:
    ChannelFilterProcessor() : ConfiguredProcessor(ToolType::channelFilter) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything, remembering the notes that pass.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override {
        passed_.passes(event, true);
        chain.emit(event);
    }
    void reset() override { passed_.clear(); }

protected:
    Result<ConfigData> encodeConfig(const ChannelFilterProcessorConfig& config) const override;
    Result<ChannelFilterProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // A note-off of a note that passed passes too, whatever the filter says now.
    SoundingNotes passed_;  // engine thread only
};

}  // namespace qv
