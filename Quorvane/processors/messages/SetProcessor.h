// SetProcessor: replaces chosen fields of passing channel messages (note,
// velocities, one controller's value, program, pressure, pitch bend, channel)
// with fixed values or with live values from its value ports.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/ToolConversions.h"

namespace qv {

struct SetProcessorConfig {
    bool overrideNote = false;
    std::uint8_t noteValue = 60;
    bool overrideOnVelocity = false;
    std::uint8_t onVelocityValue = 100;
    bool overrideOffVelocity = false;  // note-off (0x8n) only
    std::uint8_t offVelocityValue = 64;
    bool overrideCCValue = false;
    std::uint8_t ccController = 0;  // the controller whose value is replaced
    std::uint8_t ccValue = 0;
    bool overrideProgram = false;
    std::uint8_t programValue = 0;
    bool overridePressure = false;  // channel and polyphonic pressure
    std::uint8_t pressureValue = 0;
    bool overridePitchWheel = false;
    std::uint16_t pitchWheelValue = 8192;  // 14-bit bend, 8192 the centre
    bool overrideChannel = false;
    std::uint8_t channelValue = 0;  // channel index; its low nibble is used
    bool duplicate = false;         // emit the unchanged message first
    bool operator==(const SetProcessorConfig&) const = default;
};

class SetProcessor final : public ConfiguredProcessor<SetProcessorConfig> {
public:
    SetProcessor() : ConfiguredProcessor(ToolType::set) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

protected:
    Result<ConfigData> encodeConfig(const SetProcessorConfig& config) const override;
    Result<SetProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
};

}  // namespace qv
