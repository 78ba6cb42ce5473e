// ScaleProcessor: forces played notes onto a scale. An out-of-scale note-on
// moves to a scale tone above or below it; its note-off releases the note it
// became, even after the scale changed in between.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct ScaleProcessorConfig {
    enum Direction : std::int64_t { nearest = 0, alwaysUp = 1, alwaysDown = 2 };
    static constexpr std::int64_t kCustomScale = 9;

    std::int64_t rootKey = 0;          // pitch class of the root; any integer, taken modulo 12
    std::int64_t scaleType = 0;        // 0..8 the fixed scales (clamped), 9 the custom mask
    std::int64_t direction = nearest;  // other values act as nearest
    std::uint16_t customMask = 2773;   // bit i: i semitones above the root is in the scale
    bool operator==(const ScaleProcessorConfig&) const = default;
};

class ScaleProcessor final : public ConfiguredProcessor<ScaleProcessorConfig> {
public:
    ScaleProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    // Ports "rootKey" and "scaleType"; stored unrounded. Any thread.
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    void reset() override;

    // Note k snapped with root pitch class r (0..11), the 12-bit pitch-class
    // set (bit i: i semitones above the root) and a direction.
    static std::uint8_t snap(std::uint8_t k, int root, std::uint16_t scaleSet, std::int64_t direction);
    // The pitch-class set of a scale type after clamping (9: the custom mask).
    static std::uint16_t scaleSet(std::int64_t scaleType, std::uint16_t customMask);

protected:
    Result<ConfigData> encodeConfig(const ScaleProcessorConfig& config) const override;
    Result<ScaleProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    notetools::LiveOverrides liveValues_;
    notetools::HeldInputNotes<notetools::StartedNotes<1>> held_;  // note sent per held note; engine thread only
};

}  // namespace qv
