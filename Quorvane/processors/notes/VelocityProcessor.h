// VelocityProcessor: reshapes note velocities. Scales by a percentage, adds a
// shift, then clips, rescales or gates against a minimum and a maximum.
// Release velocities are reshaped only on request. Each press is remembered
// as passed or dropped, so its release does the same.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct VelocityProcessorConfig {
    enum ClipMode : std::int64_t { clip = 0, scale = 1, pass = 2 };

    std::int64_t scalePercent = 100;
    std::int64_t shiftValue = 0;
    std::int64_t clipMode = clip;  // other values limit only to 0..127
    std::int64_t minValue = 0;
    std::int64_t maxValue = 127;
    bool affectOffVelocity = false;  // also reshape note-off (8n) release velocities
    bool operator==(const VelocityProcessorConfig&) const = default;
};

class VelocityProcessor final : public ConfiguredProcessor<VelocityProcessorConfig> {
public:
    VelocityProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything, and remembers the presses as passed.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    // Stores any port's number; only the four listed ports are read. Any thread.
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

    // Direct write of the record, as templates and panels do.
    void setConfiguration(VelocityProcessorConfig config) { configRef.replace(std::move(config)); }

protected:
    Result<ConfigData> encodeConfig(const VelocityProcessorConfig& config) const override;
    Result<VelocityProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    void pressed(std::size_t key, bool passed, const MIDIEvent& noteOn, ProcessorChain& chain);

    notetools::LiveOverrides liveValues_;
    // Per held key, whether each press passed the gate. Engine thread only.
    notetools::HeldInputNotes<bool> presses_;
};

}  // namespace qv
