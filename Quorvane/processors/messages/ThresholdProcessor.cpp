/*
 * Lets control changes through by comparing their value with a low and a high limit, and can
 * spread the passing range over a new output range. Limits and output ends come from the
 * configuration unless a live value replaces them. Rejected messages become placeholders, and
 * anything but a three-byte control change passes untouched.
 */
#include "Quorvane/processors/messages/ThresholdProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

const std::array<ValuePort, 4> kThresholdPorts{{
    {"lowThreshold", "Low", {0, 127}},
    {"highThreshold", "High", {0, 127}},
    {"remapMin", "Remap Min", {0, 127}},
    {"remapMax", "Remap Max", {0, 127}},
}};

}  // namespace

std::span<const ValuePort> ThresholdProcessor::valuePorts() const {
    return kThresholdPorts;
}

void ThresholdProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues, portID, value);
}

void ThresholdProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues.snapshot();
    const ThresholdProcessorConfig& c = *config;
    const std::int64_t low = live::rounded(*live, "lowThreshold", c.lowThreshold);
    const std::int64_t high = live::rounded(*live, "highThreshold", c.highThreshold);
    const std::int64_t v = event.bytes[2];

    bool passes;
    // Both limits are inclusive for passing. If low lies above high, mode 2 passes nothing and
    // mode 3 everything. An unknown mode passes all values.
    switch (c.mode) {
        case 0:
            passes = v >= low;
            break;
        case 1:
            passes = v <= high;
            break;
        case 2:
            passes = low <= v && v <= high;
            break;
        case 3:
            passes = v < low || v > high;
            break;
        default:
            passes = true;
            break;
    }
    if (!passes) {
        // The placeholder keeps the time stamp and isLast, so dropping the last message of a group
        // does not lose its end.
        chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
        return;
    }
    if (!c.remapOutput) {
        chain.emit(event);
        return;
    }
    // Doubles throughout: live ends may be far outside 0..127.
    const double outLow = static_cast<double>(live::rounded(*live, "remapMin", c.remapMin));
    const double outHigh = static_cast<double>(live::rounded(*live, "remapMax", c.remapMax));
    const double dv = static_cast<double>(v), dl = static_cast<double>(low), dh = static_cast<double>(high);
    double t;
    // t is the value's place in the range that can pass, from 0 to 1. The divisor is at least 1,
    // so a range of a single value does not divide by zero: with low at 127 in mode 0, the value
    // 127 gives 0 and maps to outLow.
    switch (c.mode) {
        case 0:
            t = (dv - dl) / std::max(127.0 - dl, 1.0);
            break;
        case 1:
            t = dv / std::max(dh, 1.0);
            break;
        case 2:
            t = (dv - dl) / std::max(dh - dl, 1.0);
            break;
        default:
            // Mode 3 passes two separate ranges, so the place is taken over the full 0..127.
            t = dv / 127.0;
            break;
    }
    t = safe::clamp(t, 0.0, 1.0);
    // With outLow above outHigh the direction is reversed. The clamp comes before the cast because
    // live ends may lie outside a data byte, and the cast drops the fraction: in mode 0 with low
    // 64 and outputs 0 to 100, 96 gives 50.79 and sends 50.
    const double out = safe::clamp(outLow + (outHigh - outLow) * t, 0.0, 127.0);
    chain.emit(MIDIEvent::shortMessage(event.bytes[0], event.bytes[1], static_cast<std::uint8_t>(out), 3,
                                       event.timeStamp, event.isLast));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ThresholdProcessorConfig>& thresholdCodec() {
    // All six keys are required, the remap ends included, even when remapOutput is false.
    static const ConfigCodec<ThresholdProcessorConfig> codec{
        configField<&ThresholdProcessorConfig::mode>("mode").required(),
        configField<&ThresholdProcessorConfig::lowThreshold>("lowThreshold").required(),
        configField<&ThresholdProcessorConfig::highThreshold>("highThreshold").required(),
        configField<&ThresholdProcessorConfig::remapOutput>("remapOutput").required(),
        configField<&ThresholdProcessorConfig::remapMin>("remapMin").required(),
        configField<&ThresholdProcessorConfig::remapMax>("remapMax").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ThresholdProcessor::encodeConfig(const ThresholdProcessorConfig& config) const {
    return thresholdCodec().encode(config);
}

Result<ThresholdProcessorConfig> ThresholdProcessor::decodeConfig(const ConfigData& data) const {
    return thresholdCodec().decode(data);
}

}  // namespace qv
