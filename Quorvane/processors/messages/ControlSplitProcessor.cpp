/*
 * Takes three-byte control changes that match the source controller, and the source channel if
 * asked, through a fixed sequence: copy the original, invert, gate, scale, re-target. Everything
 * else passes unchanged. Live port values stand in for their configured counterparts, and both are
 * read from snapshots taken once per event, so one event sees one consistent set of settings.
 */
#include "Quorvane/processors/messages/ControlSplitProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

// The identifiers double as the keys under which process() looks up live values, so the two must
// stay in step.
const std::array<ValuePort, 7> kControlSplitPorts{{
    {"sourceCC", "Source CC", {0, 127}},
    {"limitMin", "Limit Min", {0, 127}},
    {"limitMax", "Limit Max", {0, 127}},
    {"scaleMin", "Scale Min", {0, 127}},
    {"scaleMax", "Scale Max", {0, 127}},
    {"destCC", "Dest CC", {0, 127}},
    {"channelValue", "Channel", {0, 15}},
}};

}  // namespace

std::span<const ValuePort> ControlSplitProcessor::valuePorts() const {
    return kControlSplitPorts;
}

void ControlSplitProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // "channel" is accepted as another name for the "channelValue" port; stored under its own name
    // it would not be found by process().
    storeLiveValue(liveValues, portID == "channel" ? std::string_view("channelValue") : portID, value);
}

void ControlSplitProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues.snapshot();
    const ControlSplitProcessorConfig& c = *config;
    const std::uint8_t s = event.bytes[0];
    const std::uint8_t controller = event.bytes[1];

    if (live::clampedByte(*live, "sourceCC", 127, c.sourceCC) != controller ||
        (c.fromChannelOnly && (s & 0x0F) != c.fromChannel)) {
        chain.emit(event);
        return;
    }
    // Sent ahead of the gate, so the original goes out even when its converted copy is dropped. It
    // never ends the batch, because a converted message or a placeholder always follows.
    if (c.duplicateOriginal)
        chain.emit(MIDIEvent::shortMessage(s, controller, event.bytes[2], 3, event.timeStamp, false));

    // Inversion comes first, so the limits apply to the inverted value: an incoming 20 is gated
    // and scaled as 107.
    std::int64_t v = c.inverse ? 127 - std::int64_t{event.bytes[2]} : event.bytes[2];
    // The limits are read even with the gate off, since scaling uses them as its input range.
    const std::int64_t limitMin = live::rounded(*live, "limitMin", c.limitMin);
    const std::int64_t limitMax = live::rounded(*live, "limitMax", c.limitMax);
    if (c.limitEnabled && (v < limitMin || v > limitMax)) {
        chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
        return;
    }
    if (c.scaleEnabled) {
        const std::int64_t outLow = live::rounded(*live, "scaleMin", c.scaleMin);
        const std::int64_t outHigh = live::rounded(*live, "scaleMax", c.scaleMax);
        // Limits 20 to 100 onto 0 to 127 turn 60 into 40 * 127 / 80 = 63, the fraction being cut
        // off. A reversed output range works too: onto 127 to 0, the same input gives 127 - 63 =
        // 64. With the gate off, v may lie outside the limits and the line is extended, so the
        // result still has to pass through safe::dataByte below.
        if (limitMin < limitMax) {
            const std::int64_t span = std::max<std::int64_t>(safe::subtract(limitMax, limitMin), 1);
            const std::int64_t rise = safe::multiply(safe::subtract(v, limitMin), safe::subtract(outHigh, outLow));
            v = safe::add(outLow, rise / span);
        } else {
            // An empty or reversed input range has no slope to follow, so each value lands on the
            // low output and no division by zero can occur.
            v = outLow;
        }
    }
    const std::uint8_t data1 =
        c.setController ? static_cast<std::uint8_t>(live::clampedByte(*live, "destCC", 127, safe::dataByte(c.destCC)))
                        : controller;
    // Without setChannel the incoming status is reused, which keeps the source channel.
    const std::uint8_t status =
        c.setChannel ? safe::channelStatus(
                           0xB0, live::clampedByte(*live, "channelValue", 15, safe::channelNibble(c.channelValue)))
                     : s;
    chain.emit(MIDIEvent::shortMessage(status, data1, safe::dataByte(v), 3, event.timeStamp, event.isLast));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ControlSplitProcessorConfig>& controlSplitCodec() {
    static const ConfigCodec<ControlSplitProcessorConfig> codec{
        configField<&ControlSplitProcessorConfig::sourceCC>("sourceCC").required(),
        configField<&ControlSplitProcessorConfig::fromChannelOnly>("fromChannelOnly").required(),
        configField<&ControlSplitProcessorConfig::fromChannel>("fromChannel").required(),
        configField<&ControlSplitProcessorConfig::inverse>("inverse").required(),
        configField<&ControlSplitProcessorConfig::limitEnabled>("limitEnabled").required(),
        configField<&ControlSplitProcessorConfig::limitMin>("limitMin").required(),
        configField<&ControlSplitProcessorConfig::limitMax>("limitMax").required(),
        configField<&ControlSplitProcessorConfig::scaleEnabled>("scaleEnabled").required(),
        configField<&ControlSplitProcessorConfig::scaleMin>("scaleMin").required(),
        configField<&ControlSplitProcessorConfig::scaleMax>("scaleMax").required(),
        configField<&ControlSplitProcessorConfig::setController>("setController").required(),
        configField<&ControlSplitProcessorConfig::destCC>("destCC").required(),
        configField<&ControlSplitProcessorConfig::setChannel>("setChannel").required(),
        configField<&ControlSplitProcessorConfig::channelValue>("channelValue").required(),
        configField<&ControlSplitProcessorConfig::duplicateOriginal>("duplicateOriginal").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ControlSplitProcessor::encodeConfig(const ControlSplitProcessorConfig& config) const {
    return controlSplitCodec().encode(config);
}

Result<ControlSplitProcessorConfig> ControlSplitProcessor::decodeConfig(const ConfigData& data) const {
    return controlSplitCodec().decode(data);
}

}  // namespace qv
