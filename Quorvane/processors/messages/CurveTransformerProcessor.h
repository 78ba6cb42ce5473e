// CurveTransformerProcessor: bends note-on velocities, controller values and
// aftertouch through a response curve, blended with the straight line by an
// intensity.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/ToolConversions.h"

namespace qv {

struct CurveTransformerProcessorConfig {
    std::int64_t curveType = 0;  // 0 linear, 1 log, 2 exponential, 3 S-curve, 4 reverse
    double intensity = 0.5;      // blend amount; steepness for the S-curve
    std::int64_t applyTo = 2;    // 0 velocity, 1 CC and aftertouch, 2 both, 3 aftertouch
    bool operator==(const CurveTransformerProcessorConfig&) const = default;
};

class CurveTransformerProcessor final : public ConfiguredProcessor<CurveTransformerProcessorConfig> {
public:
    CurveTransformerProcessor() : ConfiguredProcessor(ToolType::curveTransformer) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

    // The byte bent by a curve at intensity k, before any clamping.
    static std::int64_t bend(std::int64_t curveType, double k, std::uint8_t byte);

protected:
    Result<ConfigData> encodeConfig(const CurveTransformerProcessorConfig& config) const override;
    Result<CurveTransformerProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
};

}  // namespace qv
