// ControlSplitProcessor: conditions one controller: optional source-channel
// test, inversion, a range gate, rescaling from the gate range into an output
// range, and re-targeting to another controller, channel or both.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/ToolConversions.h"

namespace qv {

struct ControlSplitProcessorConfig {
    std::uint8_t sourceCC = 0;
    bool fromChannelOnly = false;
    std::uint8_t fromChannel = 0;  // channel index 0-15
    bool inverse = false;          // 127 minus the value
    bool limitEnabled = false;     // drop values outside limitMin..limitMax
    std::int64_t limitMin = 0;
    std::int64_t limitMax = 127;
    bool scaleEnabled = false;  // rescale limitMin..limitMax onto scaleMin..scaleMax
    std::int64_t scaleMin = 0;
    std::int64_t scaleMax = 127;
    bool setController = false;
    std::uint8_t destCC = 0;
    bool setChannel = false;
    std::uint8_t channelValue = 0;  // channel index; its low nibble is used
    bool duplicateOriginal = false;  // send the incoming message first
    bool operator==(const ControlSplitProcessorConfig&) const = default;
};

class ControlSplitProcessor final : public ConfiguredProcessor<ControlSplitProcessorConfig> {
public:
    ControlSplitProcessor() : ConfiguredProcessor(ToolType::controlSplit) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

protected:
    Result<ConfigData> encodeConfig(const ControlSplitProcessorConfig& config) const override;
    Result<ControlSplitProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
};

}  // namespace qv
