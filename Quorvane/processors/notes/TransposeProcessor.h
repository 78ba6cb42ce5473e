// TransposeProcessor: shifts note-ons and note-offs by a number of semitones.
// Each sounding note remembers the pitch it left with, so its note-off finds
// that pitch even after the transposition changed while it was held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct TransposeProcessorConfig {
    std::int64_t semitones = 0;    // any value; only the trigger steps bound it to ±127
    bool fromChannelOnly = false;  // transpose only notes on fromChannel
    std::uint8_t fromChannel = 0;  // 0-based; a stored value above 15 matches no channel
    bool operator==(const TransposeProcessorConfig&) const = default;
};

class TransposeProcessor final : public ConfiguredProcessor<TransposeProcessorConfig> {
public:
    TransposeProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    // Ports "semitones" and "octaves"; stored unrounded. Any thread.
    void setValue(std::optional<double> value, std::string_view portID) override;
    // "semitonesDown" / "semitonesUp": one step within ±127, dropping both overrides. Any thread.
    void trigger(std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    std::span<const TriggerPort> triggerPorts() const override;
    void reset() override;

    // Direct write of the record, as templates and panels do.
    void setConfiguration(TransposeProcessorConfig config) { configRef.replace(std::move(config)); }

protected:
    Result<ConfigData> encodeConfig(const TransposeProcessorConfig& config) const override;
    Result<TransposeProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // The pitch a note reaches now, or none when it leaves 0..127.
    std::optional<std::uint8_t> transposed(std::uint8_t note, std::int64_t semitones) const;

    notetools::LiveOverrides liveValues_;
    // What each held note sent. Engine thread only.
    notetools::HeldInputNotes<notetools::StartedNotes<1>> held_;
};

}  // namespace qv
