// SplitProcessor: divides the keyboard at a split key. Notes on the moved side
// go to another channel, optionally transposed; the rest pass. Every held
// note remembers where it went, so its note-off follows it there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct SplitProcessorConfig {
    bool isHigh = true;              // move notes at or above the split key (false: below it)
    std::int64_t splitKey = 60;      // a note number; not clamped
    std::uint8_t outputChannel = 0;  // 0-based; only its low nibble reaches a message
    bool fromChannelOnly = false;    // split only notes on fromChannel
    std::uint8_t fromChannel = 0;
    bool transposeMoved = false;
    std::int64_t transposeSteps = 0;  // added to moved notes when transposeMoved
    bool operator==(const SplitProcessorConfig&) const = default;
};

class SplitProcessor final : public ConfiguredProcessor<SplitProcessorConfig> {
public:
    SplitProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    // Stores any port's number; "transpose" is an alias of "transposeSteps". Any thread.
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    void reset() override;

    // Direct write of the record, as templates and panels do.
    void setConfiguration(SplitProcessorConfig config) { configRef.replace(std::move(config)); }

protected:
    Result<ConfigData> encodeConfig(const SplitProcessorConfig& config) const override;
    Result<SplitProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    notetools::LiveOverrides liveValues_;
    notetools::HeldInputNotes<notetools::StartedNotes<1>> held_;  // what each held note sent; engine thread only
};

}  // namespace qv
