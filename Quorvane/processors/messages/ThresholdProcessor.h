// ThresholdProcessor: lets a control change through only when its value lies
// above, below, inside or outside a window, optionally re-mapping passing
// values into an output range.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/ToolConversions.h"

namespace qv {

struct ThresholdProcessorConfig {
    std::int64_t mode = 2;  // 0 above, 1 below, 2 between, 3 outside; other: all pass
    std::uint8_t lowThreshold = 32;
    std::uint8_t highThreshold = 95;
    bool remapOutput = false;
    std::uint8_t remapMin = 0;
    std::uint8_t remapMax = 127;
    bool operator==(const ThresholdProcessorConfig&) const = default;
};

class ThresholdProcessor final : public ConfiguredProcessor<ThresholdProcessorConfig> {
public:
    ThresholdProcessor() : ConfiguredProcessor(ToolType::threshold) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

protected:
    Result<ConfigData> encodeConfig(const ThresholdProcessorConfig& config) const override;
    Result<ThresholdProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
};

}  // namespace qv
