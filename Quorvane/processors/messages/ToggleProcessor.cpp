/*
 * Recognises presses and releases in the incoming events, keeps a single on/off state from them
 * and answers with the configured on or off message. For each event, process() takes the saved
 * configuration and the live port values, classifies the event by trigger type, updates the state,
 * then builds the message from the side now in force. Events that change nothing pass through
 * unaltered. The state is shared by the 16 channels and is touched without a lock, so processing,
 * reset and bypass belong on the engine thread.
 */
#include "Quorvane/processors/messages/ToggleProcessor.h"

#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

// The ids must match the names process() looks up among the live values, or a wired value would
// have no effect.
const std::array<ValuePort, 5> kTogglePorts{{
    {"triggerNote", "Note", {0, 127}},
    {"triggerCC", "CC #", {0, 127}},
    {"triggerThreshold", "Threshold", {0, 127}},
    {"onData2", "On Value", {0, 127}},
    {"offData2", "Off Value", {0, 127}},
}};

enum class Press { none, press, release };

}  // namespace

std::span<const ValuePort> ToggleProcessor::valuePorts() const {
    return kTogglePorts;
}

void ToggleProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues, portID, value);
}

void ToggleProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    // Cleared without sending the off message; the event itself is left to the base class.
    isOn_ = false;
    ToolProcessor::processBypassed(event, chain);
}

void ToggleProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // One-byte messages such as Timing Clock have no data byte to compare with a trigger.
    if (event.size < 2) {
        chain.emit(event);
        return;
    }
    // Both are taken once, so a change from another thread cannot mix old and new settings within
    // one event.
    const auto config = configSnapshot();
    const auto live = liveValues.snapshot();
    const ToggleProcessorConfig& c = *config;
    const std::uint8_t s = event.bytes[0];
    const std::uint8_t high = s & 0xF0;
    const std::uint8_t d1 = event.bytes[1];
    const std::uint8_t d2 = event.size > 2 ? event.bytes[2] : 0;

    Press kind = Press::none;
    switch (c.triggerType) {
        case 0: {
            const auto note = live::clampedByte(*live, "triggerNote", 127, c.triggerNote);
            if (d1 != note) break;
            // In MIDI a note-on with velocity 0 means note-off, so it counts as a release.
            if (high == 0x90 && event.size >= 3 && d2 > 0)
                kind = Press::press;
            else if (high == 0x80 || (high == 0x90 && d2 == 0))
                kind = Press::release;
            break;
        }
        case 1: {
            const auto cc = live::clampedByte(*live, "triggerCC", 127, c.triggerCC);
            const auto threshold = live::clampedByte(*live, "triggerThreshold", 127, c.triggerThreshold);
            // The comparison is inclusive and looks at each value alone: in toggle mode 100
            // followed by 110, with a threshold of 64, is two presses.
            if (high == 0xB0 && event.size >= 3 && d1 == cc) kind = d2 >= threshold ? Press::press : Press::release;
            break;
        }
        case 2:
            // Program changes have no release, so in momentary mode the state stays on until a
            // reset, a bypassed event or disabling.
            if (high == 0xC0) kind = Press::press;
            break;
        default:
            break;
    }

    if (kind == Press::press) {
        // In momentary mode a repeated press keeps the state on and sends the on message again.
        isOn_ = c.mode == 0 ? !isOn_ : true;
    } else if (kind == Press::release && c.mode == 1) {
        // Sends the off message even when the state is already off.
        isOn_ = false;
    } else {
        // Reached by events that are no trigger and by releases in toggle mode. They pass whatever
        // forwardOriginal says, since that covers only events that produced a message.
        chain.emit(event);
        return;
    }

    const std::uint8_t channel = c.changeChannel ? safe::channelNibble(c.outputChannel) : (s & 0x0F);
    // Stored statuses are forced into the channel-voice range: the channel
    // nibble is always replaced, so the message must be a channel message.
    const std::uint8_t status = safe::channelStatus(isOn_ ? c.onStatus : c.offStatus, channel);
    // Stored bytes can be up to 255, but a MIDI data byte must stay below 128.
    const std::uint8_t data1 = safe::dataByte(isOn_ ? c.onData1 : c.offData1);
    const auto data2 =
        static_cast<std::uint8_t>(isOn_ ? live::clampedByte(*live, "onData2", 127, safe::dataByte(c.onData2))
                                        : live::clampedByte(*live, "offData2", 127, safe::dataByte(c.offData2)));
    // Sizes other than 2 become 3, so a stray stored value cannot yield an odd length.
    const std::int64_t size = (isOn_ ? c.onSize : c.offSize) == 2 ? 2 : 3;
    // Takes over the trigger's time stamp and goes out ahead of the trigger itself.
    chain.emit(MIDIEvent::shortMessage(status, data1, data2, size, event.timeStamp, event.isLast));
    if (c.forwardOriginal) chain.emit(event);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ToggleProcessorConfig>& toggleCodec() {
    // Built on the first call and reused. With each key required, a record that lacks one is
    // refused instead of being filled with defaults.
    static const ConfigCodec<ToggleProcessorConfig> codec{
        configField<&ToggleProcessorConfig::mode>("mode").required(),
        configField<&ToggleProcessorConfig::triggerType>("triggerType").required(),
        configField<&ToggleProcessorConfig::triggerNote>("triggerNote").required(),
        configField<&ToggleProcessorConfig::triggerCC>("triggerCC").required(),
        configField<&ToggleProcessorConfig::triggerThreshold>("triggerThreshold").required(),
        configField<&ToggleProcessorConfig::onStatus>("onStatus").required(),
        configField<&ToggleProcessorConfig::onData1>("onData1").required(),
        configField<&ToggleProcessorConfig::onData2>("onData2").required(),
        configField<&ToggleProcessorConfig::onSize>("onSize").required(),
        configField<&ToggleProcessorConfig::offStatus>("offStatus").required(),
        configField<&ToggleProcessorConfig::offData1>("offData1").required(),
        configField<&ToggleProcessorConfig::offData2>("offData2").required(),
        configField<&ToggleProcessorConfig::offSize>("offSize").required(),
        configField<&ToggleProcessorConfig::changeChannel>("changeChannel").required(),
        configField<&ToggleProcessorConfig::outputChannel>("outputChannel").required(),
        configField<&ToggleProcessorConfig::forwardOriginal>("forwardOriginal").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ToggleProcessor::encodeConfig(const ToggleProcessorConfig& config) const {
    return toggleCodec().encode(config);
}

Result<ToggleProcessorConfig> ToggleProcessor::decodeConfig(const ConfigData& data) const {
    return toggleCodec().decode(data);
}

}  // namespace qv
