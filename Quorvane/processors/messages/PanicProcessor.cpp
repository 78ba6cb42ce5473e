/*
 * Watches control changes for a trigger and, when one matches, sends the burst of 32 events in its
 * place. The trigger controller and threshold come from live port values where set, otherwise from
 * the stored configuration, and are worked out anew for each control change. The live values are
 * held apart from the configuration record, so encoding does not include them.
 */
#include "Quorvane/processors/messages/PanicProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ValuePort kPanicValuePorts[] = {
    {"triggerCC", "Trigger CC", {0.0, 127.0}},
    {"triggerValue", "Trigger Value", {0.0, 127.0}},
};
const TriggerPort kPanicTriggerPorts[] = {{"panic", "Send Panic Now", MIDILearnTriggerMode::momentary}};

// A live value rounded half away from zero overrides the stored one; NaN
// counts as unset.
std::int64_t effective(const std::optional<double>& live, std::int64_t stored) {
    // For example 19.5 gives 20, while a NaN leaves the stored number in force.
    if (!live) return stored;
    return safe::roundToInt(*live).value_or(stored);
}

}  // namespace

PanicProcessor::PanicProcessor() : ConfiguredProcessor(ToolType::panic) {}

std::span<const ValuePort> PanicProcessor::valuePorts() const {
    return kPanicValuePorts;
}
std::span<const TriggerPort> PanicProcessor::triggerPorts() const {
    return kPanicTriggerPorts;
}

// An empty value clears the override and brings the stored number back; an unknown port ID is
// ignored.
void PanicProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "triggerCC")
        liveTriggerCC_.set(value);
    else if (portID == "triggerValue")
        liveTriggerValue_.set(value);
}

// Does nothing while the processor has no chain. The burst answers no incoming event, so it is
// stamped 0.
void PanicProcessor::trigger(std::string_view portID) {
    if (portID != "panic") return;
    if (auto chain = engineChain()) sendPanic(0, *chain);
}

void PanicProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::int64_t cc = effective(liveTriggerCC_.get(), config->triggerCC);
    const std::int64_t threshold = effective(liveTriggerValue_.get(), config->triggerValue);
    // The channel is not compared, so the trigger works on all sixteen. With controller 20 and
    // threshold 64, a value of 64 fires and 63 passes through. The default of -1 can equal no data
    // byte, so nothing fires until a controller is chosen.
    if (cc >= 0 && cc == event.bytes[1] && event.bytes[2] >= threshold) {
        sendPanic(event.timeStamp, chain);
        // The triggering controller itself is swallowed.
        return;
    }
    chain.emit(event);
}

void PanicProcessor::sendPanic(std::uint64_t timeStamp, ProcessorChain& chain) {
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const auto status = static_cast<std::uint8_t>(0xB0 | channel);
        chain.emit(MIDIEvent::shortMessage(status, 123, 0, 3, timeStamp, false));
        // The pedal release follows the notes-off on each channel because a held pedal can keep
        // notes sounding. Only the very last event has isLast set, which makes the burst one
        // group.
        chain.emit(MIDIEvent::shortMessage(status, 64, 0, 3, timeStamp, channel == 15));
    }
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<PanicProcessorConfig>& panicCodec() {
    static const ConfigCodec<PanicProcessorConfig> codec{
        configField<&PanicProcessorConfig::triggerCC>("triggerCC").required(),
        configField<&PanicProcessorConfig::triggerValue>("triggerValue").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> PanicProcessor::encodeConfig(const PanicProcessorConfig& config) const {
    return panicCodec().encode(config);
}

Result<PanicProcessorConfig> PanicProcessor::decodeConfig(const ConfigData& data) const {
    return panicCodec().decode(data);
}

}  // namespace qv
