/*
 * Sends the value byte of note-ons, controllers and aftertouch through a response curve and emits
 * one event for each one received. process takes one snapshot of the config and one of the live
 * values, so an event is handled with settings that cannot change halfway. The status byte and
 * targeted decide whether the event is bent; bend computes the new byte and process clamps it
 * before emitting. setValue only stores a live intensity, which process prefers to the configured
 * one.
 */
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"

#include <array>
#include <cmath>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

// The port works in percent while the stored intensity is a fraction; process divides the live
// number by 100.
const std::array<ValuePort, 1> kCurveTransformerPorts{{{"intensity", "Intensity", {0, 100}}}};

enum class Target { velocity, controller, aftertouch };

// A code outside 0 to 3 targets nothing, so such a config passes events unchanged.
bool targeted(std::int64_t applyTo, Target target) {
    switch (applyTo) {
        case 0:
            return target == Target::velocity;
        case 1:
            return target != Target::velocity;
        case 2:
            return true;
        case 3:
            return target == Target::aftertouch;
        default:
            return false;
    }
}

}  // namespace

// For curves 1, 2 and 4, k blends from the straight line at 0 to the full curve at 1. Curve 4 at k
// 0.5 sends each byte to the middle: 0.5 * 127 = 63.5, rounded to 64. Larger k can leave the byte
// range: curve 4 at k 2 turns 0 into 254, so the caller has to clamp.
std::int64_t CurveTransformerProcessor::bend(std::int64_t curveType, double k, std::uint8_t byte) {
    const double x = byte / 127.0;
    double result;
    switch (curveType) {
        case 1:
            result = x + (std::log10(1.0 + 9.0 * x) - x) * k;
            break;
        case 2:
            result = x + ((std::pow(10.0, x) - 1.0) / 9.0 - x) * k;
            break;
        case 3:
            // Here k sets the steepness, so 0 does not give the straight line, and the ends are
            // not fixed: at k 0.5 the slope is 6 and byte 0 becomes 127 / (1 + e^3), about 6.
            result = 1.0 / (1.0 + std::exp(-(10.0 * k + 1.0) * (x - 0.5)));
            break;
        case 4:
            result = x + ((1.0 - x) - x) * k;
            break;
        default:
            result = x;
            break;
    }
    // An infinite intensity times a zero bend has no value: leave the byte.
    if (std::isnan(result)) result = x;
    return *safe::roundToInt(result * 127.0);
}

std::span<const ValuePort> CurveTransformerProcessor::valuePorts() const {
    return kCurveTransformerPorts;
}

void CurveTransformerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID != "intensity") return;
    storeLiveValue(liveValues, portID, value);
}

void CurveTransformerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    const std::uint8_t s = event.bytes[0];
    // Lets 0x90 to 0xDF on, which leaves out note-offs, pitch bend and system messages. The size
    // test also protects the read of byte 1 further down.
    if (event.size < 2 || s < 0x90 || s > 0xDF) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues.snapshot();
    double k = config->intensity;
    if (auto v = live::number(*live, "intensity")) k = *v / 100.0;
    // Clamps while the value is still 64 bits wide; narrowing first would wrap 300 to 44.
    const auto bent = [&](std::uint8_t byte, std::int64_t lo) {
        const auto out = bend(config->curveType, k, byte);
        return static_cast<std::uint8_t>(out < lo ? lo : (out > 127 ? 127 : out));
    };

    const std::uint8_t high = s & 0xF0;
    const std::int64_t applyTo = config->applyTo;
    // A velocity of 0 marks a release and must stay 0; the reverse curve at full intensity would
    // make it 127.
    if (high == 0x90 && event.size == 3 && event.bytes[2] != 0 && targeted(applyTo, Target::velocity)) {
        // Never down to 0: a bent note-on must not turn into a release.
        chain.emit(
            MIDIEvent::shortMessage(s, event.bytes[1], bent(event.bytes[2], 1), 3, event.timeStamp, event.isLast));
    } else if (high == 0xB0 && event.size == 3 && targeted(applyTo, Target::controller)) {
        chain.emit(
            MIDIEvent::shortMessage(s, event.bytes[1], bent(event.bytes[2], 0), 3, event.timeStamp, event.isLast));
    } else if (high == 0xA0 && event.size == 3 && targeted(applyTo, Target::aftertouch)) {
        chain.emit(
            MIDIEvent::shortMessage(s, event.bytes[1], bent(event.bytes[2], 0), 3, event.timeStamp, event.isLast));
    } else if (high == 0xD0 && targeted(applyTo, Target::aftertouch)) {
        // Channel pressure has a single data byte, so byte 1 is the one bent and the message stays
        // two bytes long.
        chain.emit(MIDIEvent::shortMessage(s, bent(event.bytes[1], 0), 0, 2, event.timeStamp, event.isLast));
    } else {
        // Takes program changes, releases sent as note-ons, and message kinds the config does not
        // target.
        chain.emit(event);
    }
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<CurveTransformerProcessorConfig>& curveTransformerCodec() {
    // Built once on first use and shared by encodeConfig and decodeConfig, so both use the same
    // key names.
    static const ConfigCodec<CurveTransformerProcessorConfig> codec{
        configField<&CurveTransformerProcessorConfig::curveType>("curveType").required(),
        configField<&CurveTransformerProcessorConfig::intensity>("intensity").required(),
        configField<&CurveTransformerProcessorConfig::applyTo>("applyTo").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> CurveTransformerProcessor::encodeConfig(const CurveTransformerProcessorConfig& config) const {
    return curveTransformerCodec().encode(config);
}

Result<CurveTransformerProcessorConfig> CurveTransformerProcessor::decodeConfig(const ConfigData& data) const {
    return curveTransformerCodec().decode(data);
}

}  // namespace qv
