// CCMapProcessor: re-targets one controller number, or every one, to a
// destination controller, scaling the value by a percentage into an output
// window. Other messages pass untouched.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/ToolConversions.h"

namespace qv {

struct CCMapProcessorConfig {
    std::int64_t sourceCC = 128;  // controller taken; 128 every controller
    std::uint8_t destCC = 1;
    std::int64_t scalePercent = 100;
    std::uint8_t outputMin = 0;
    std::uint8_t outputMax = 127;
    bool passOriginal = false;  // send the incoming message first
    bool operator==(const CCMapProcessorConfig&) const = default;
};

class CCMapProcessor final : public ConfiguredProcessor<CCMapProcessorConfig> {
public:
    CCMapProcessor() : ConfiguredProcessor(ToolType::ccMap) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

protected:
    Result<ConfigData> encodeConfig(const CCMapProcessorConfig& config) const override;
    Result<CCMapProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
};

}  // namespace qv
