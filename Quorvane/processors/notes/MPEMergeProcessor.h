// MPEMergeProcessor: collapses the member channels of an MPE zone onto one
// output channel.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct MPEMergeProcessorConfig {
    std::int64_t zoneType = 0;       // 0 lower zone, anything else upper
    std::int64_t memberCount = 8;    // member channels; used within 0..15
    std::int64_t targetChannel = 0;  // output channel, 0-based; masked to 4 bits when sent
    bool preservePitchBend = true;
    bool preservePressure = true;
    bool operator==(const MPEMergeProcessorConfig&) const = default;
};

class MPEMergeProcessor final : public ConfiguredProcessor<MPEMergeProcessorConfig> {
public:
    MPEMergeProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void reset() override { held_.clear(); }

protected:
    Result<ConfigData> encodeConfig(const MPEMergeProcessorConfig& config) const override;
    Result<MPEMergeProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // Where each held note went, so its note-off follows it whatever the
    // zone, member count or target became. Engine thread only.
    notetools::HeldInputNotes<notetools::StartedNotes<1>> held_;
};

}  // namespace qv
