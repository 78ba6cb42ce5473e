/*
 * Rewrites the fields of a MIDI message that the configuration marks for override and emits the
 * result with its size, time stamp and isLast flag kept. Port values enter liveValues through
 * setValue; process then takes one snapshot of them and one of the configuration, so a message is
 * built from a single state even if either changes meanwhile. A live value stands in for a stored
 * one but does not switch an override on, since the configuration's flags decide that. The codec
 * near the end turns the configuration into its record and back.
 */
#include "Quorvane/processors/messages/SetProcessor.h"

#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

// The ids are the keys process looks up among the live values. Channel is offered as 1 to 16,
// while the stored channelValue counts from 0.
const std::array<ValuePort, 6> kSetPorts{{
    {"noteValue", "Note", {0, 127}},
    {"onVelocityValue", "On Velocity", {0, 127}},
    {"offVelocityValue", "Off Velocity", {0, 127}},
    {"ccController", "CC #", {0, 127}},
    {"ccValue", "CC Value", {0, 127}},
    {"channelValue", "Channel", {1, 16}},
}};

// The live value under `key` as a data byte, else the stored byte limited to
// 0..127 (a document may hold any byte).
std::uint8_t byteOf(const LiveValues& live, std::string_view key, std::uint8_t stored) {
    // A stored 200 comes out as 127, and a live 10.6 as 10.
    return static_cast<std::uint8_t>(live::clampedByte(live, key, 127, safe::dataByte(stored)));
}

}  // namespace

std::span<const ValuePort> SetProcessor::valuePorts() const {
    return kSetPorts;
}

void SetProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // The short names are turned into the full ids before storing, because process reads only the
    // full ones. Both spellings therefore set and clear the same value.
    if (portID == "note")
        portID = "noteValue";
    else if (portID == "onVelocity")
        portID = "onVelocityValue";
    else if (portID == "offVelocity")
        portID = "offVelocityValue";
    else if (portID == "channel")
        portID = "channelValue";
    storeLiveValue(liveValues, portID, value);
}

void SetProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // Without a data byte there is nothing to replace. This exit comes before the duplicate step,
    // so a one-byte message goes out once even with duplicate set.
    if (event.size < 2) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues.snapshot();
    const SetProcessorConfig& c = *config;

    if (c.duplicate) {
        // The copy gives up isLast because another message follows it; that second one carries the
        // event's own flag.
        MIDIEvent copy = event;
        copy.isLast = false;
        chain.emit(copy);
    }
    if (event.size > 3) {
        // SysEx and longer messages pass whole.
        chain.emit(event);
        return;
    }

    const std::uint8_t s = event.bytes[0];
    std::uint8_t status = s;
    // From 0xF0 up the low nibble is part of the message type, not a channel, so it must stay as
    // it is.
    if (c.overrideChannel && s < 0xF0) {
        // A stored 200 keeps its low four bits and means index 8. A live 16 becomes 15, and live
        // values of 1 or less become 0.
        std::uint8_t channel = safe::channelNibble(c.channelValue);
        // The port speaks MIDI channels 1-16.
        if (auto v = live::number(*live, "channelValue"))
            channel = static_cast<std::uint8_t>(safe::clamp(*v - 1.0, 0.0, 15.0));
        status = static_cast<std::uint8_t>((s & 0xF0) | channel);
    }

    std::uint8_t d1 = event.bytes[1];
    std::uint8_t d2 = event.size > 2 ? event.bytes[2] : 0;
    // A live note counts only while overrideNote is set; otherwise the incoming note in d1 comes
    // back unchanged.
    const auto note = [&] { return c.overrideNote ? byteOf(*live, "noteValue", c.noteValue) : d1; };
    switch (s & 0xF0) {
        case 0x80:
            d1 = note();
            if (c.overrideOffVelocity) d2 = byteOf(*live, "offVelocityValue", c.offVelocityValue);
            break;
        case 0x90:
            d1 = note();
            // A note-on of velocity 0 is a release: it keeps its zero.
            if (c.overrideOnVelocity && d2 > 0) d2 = byteOf(*live, "onVelocityValue", c.onVelocityValue);
            break;
        case 0xA0:
            d1 = note();
            // Pressure, program and pitch bend have no value port, so only their stored values are
            // used.
            if (c.overridePressure) d2 = safe::dataByte(c.pressureValue);
            break;
        case 0xB0:
            // The controller number is compared but not replaced. With controller 7 and value 100,
            // B0 07 20 becomes B0 07 64, while B0 0A 20 keeps its value.
            if (c.overrideCCValue && d1 == byteOf(*live, "ccController", c.ccController))
                d2 = byteOf(*live, "ccValue", c.ccValue);
            break;
        case 0xC0:
            if (c.overrideProgram) d1 = safe::dataByte(c.programValue);
            break;
        case 0xD0:
            if (c.overridePressure) d1 = safe::dataByte(c.pressureValue);
            break;
        case 0xE0:
            if (c.overridePitchWheel) {
                // The bend is sent low seven bits first: 8192 gives 0 and 64. Bits above the
                // fourteenth are dropped.
                d1 = static_cast<std::uint8_t>(c.pitchWheelValue & 0x7F);
                d2 = static_cast<std::uint8_t>((c.pitchWheelValue >> 7) & 0x7F);
            }
            break;
        default:
            break;
    }
    // Passing event.size keeps a two-byte message at two bytes, so the zero put in d2 for it is
    // not sent.
    chain.emit(MIDIEvent::shortMessage(status, d1, d2, event.size, event.timeStamp, event.isLast));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<SetProcessorConfig>& setCodec() {
    // Built once, on first use, and shared by encoding and decoding. As each key is required, a
    // record that lacks one is refused instead of being filled from the struct's defaults.
    static const ConfigCodec<SetProcessorConfig> codec{
        configField<&SetProcessorConfig::overrideNote>("overrideNote").required(),
        configField<&SetProcessorConfig::noteValue>("noteValue").required(),
        configField<&SetProcessorConfig::overrideOnVelocity>("overrideOnVelocity").required(),
        configField<&SetProcessorConfig::onVelocityValue>("onVelocityValue").required(),
        configField<&SetProcessorConfig::overrideOffVelocity>("overrideOffVelocity").required(),
        configField<&SetProcessorConfig::offVelocityValue>("offVelocityValue").required(),
        configField<&SetProcessorConfig::overrideCCValue>("overrideCCValue").required(),
        configField<&SetProcessorConfig::ccController>("ccController").required(),
        configField<&SetProcessorConfig::ccValue>("ccValue").required(),
        configField<&SetProcessorConfig::overrideProgram>("overrideProgram").required(),
        configField<&SetProcessorConfig::programValue>("programValue").required(),
        configField<&SetProcessorConfig::overridePressure>("overridePressure").required(),
        configField<&SetProcessorConfig::pressureValue>("pressureValue").required(),
        configField<&SetProcessorConfig::overridePitchWheel>("overridePitchWheel").required(),
        configField<&SetProcessorConfig::pitchWheelValue>("pitchWheelValue").required(),
        configField<&SetProcessorConfig::overrideChannel>("overrideChannel").required(),
        configField<&SetProcessorConfig::channelValue>("channelValue").required(),
        configField<&SetProcessorConfig::duplicate>("duplicate").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> SetProcessor::encodeConfig(const SetProcessorConfig& config) const {
    return setCodec().encode(config);
}

Result<SetProcessorConfig> SetProcessor::decodeConfig(const ConfigData& data) const {
    return setCodec().decode(data);
}

}  // namespace qv
