// ToggleProcessor: turns a trigger (a note, a controller crossing a threshold,
// any program change) into a latched or momentary on/off state, sending a
// configurable on or off message at each change.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/ToolConversions.h"

namespace qv {

struct ToggleProcessorConfig {
    std::int64_t mode = 0;         // 0 toggle, 1 momentary
    std::int64_t triggerType = 0;  // 0 note, 1 controller, 2 program change
    std::uint8_t triggerNote = 60;
    std::uint8_t triggerCC = 64;
    std::uint8_t triggerThreshold = 64;  // controller value at or above which a press counts
    std::uint8_t onStatus = 0xB0;        // channel nibble 0
    std::uint8_t onData1 = 64;
    std::uint8_t onData2 = 127;
    std::int64_t onSize = 3;  // 2: a two-byte message; otherwise three bytes
    std::uint8_t offStatus = 0xB0;
    std::uint8_t offData1 = 64;
    std::uint8_t offData2 = 0;
    std::int64_t offSize = 3;
    bool changeChannel = false;  // send on outputChannel, not the trigger's channel
    std::uint8_t outputChannel = 0;
    bool forwardOriginal = true;  // pass the trigger on after the generated message
    bool operator==(const ToggleProcessorConfig&) const = default;
};

class ToggleProcessor final : public ConfiguredProcessor<ToggleProcessorConfig> {
public:
    ToggleProcessor() : ConfiguredProcessor(ToolType::toggle) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // A disabled node is off: the first event it sees while bypassed clears
    // the state too, in case the switch was not reported.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    void reset() override { isOn_ = false; }

    // Switching the node off clears the state. Engine thread only.
    void enabledDidChange(bool enabled) override {
        if (!enabled) isOn_ = false;
    }
    bool isOn() const { return isOn_; }

protected:
    Result<ConfigData> encodeConfig(const ToggleProcessorConfig& config) const override;
    Result<ToggleProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
    bool isOn_ = false;  // engine thread only
};

}  // namespace qv
