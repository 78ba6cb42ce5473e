/*
 * Reshapes note velocities and passes other messages on. process scales the velocity by a
 * percentage, adds a shift and limits the result to 0..127, then clips it to a window, maps it
 * onto the window or gates by it, depending on clipMode. Each number comes from a live override
 * handed in through setValue, or else from the configuration. Both are read as snapshots for the
 * event being handled. encodeConfig and decodeConfig share the same six keys.
 */
#include "Quorvane/processors/VelocityProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"

namespace qv {

namespace {
// The ids are the keys process looks up, so both must change together. The ranges do not limit
// what process accepts; it bounds the result itself.
const std::array<ValuePort, 4> kValuePorts{{
    {"scalePercent", "Scale %", {0, 200}},
    {"shiftValue", "Shift", {-127, 127}},
    {"minValue", "Min", {0, 127}},
    {"maxValue", "Max", {0, 127}},
}};

// Keeps results within seven data bits, so the narrowing cast in process cannot wrap.
std::int64_t limit7(std::int64_t v) {
    return std::clamp<std::int64_t>(v, 0, 127);
}
}  // namespace

VelocityProcessor::VelocityProcessor() : ConfiguredProcessor(ToolType::velocityModifier) {}

std::span<const ValuePort> VelocityProcessor::valuePorts() const {
    return kValuePorts;
}

void VelocityProcessor::setValue(std::optional<double> value, std::string_view portID) {
    liveValues_.set(value, portID);
}

void VelocityProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    using notetools::LiveOverrides;
    if (!notetools::isNoteMessage(event)) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const bool noteOn = notetools::isNoteOn(event);
    const bool noteOff = (event.bytes[0] & 0xF0) == 0x80;
    // A note-on with velocity 0 is a release and is never reshaped.
    if (!noteOn && !(noteOff && config->affectOffVelocity)) {
        chain.emit(event);
        return;
    }
    const auto live = liveValues_.snapshot();
    // NaN overrides count as absent; infinities saturate. Arithmetic saturates
    // too, so huge stored values only push the result to a bound.
    const std::int64_t percent = LiveOverrides::rounded(*live, "scalePercent").value_or(config->scalePercent);
    const std::int64_t shift = LiveOverrides::rounded(*live, "shiftValue").value_or(config->shiftValue);
    const std::int64_t lo = LiveOverrides::rounded(*live, "minValue").value_or(config->minValue);
    const std::int64_t hi = LiveOverrides::rounded(*live, "maxValue").value_or(config->maxValue);

    const std::int64_t v = event.bytes[2];
    // Multiplying first keeps precision, and the division truncates toward zero: 50% of 127 is
    // 6350 / 100 = 63, and a shift of -10 then gives 53.
    const std::int64_t y = limit7(safe::add(shift, safe::multiply(percent, v) / 100));
    std::int64_t out = y;
    switch (config->clipMode) {
        case VelocityProcessorConfig::clip:
            // With min above max the lower bound wins, being applied last.
            out = limit7(std::max(std::min(y, hi), lo));
            break;
        case VelocityProcessorConfig::scale:
            // Maps 0..127 linearly onto lo..hi: with 20..100, y = 64 gives 20 + 5120 / 127 = 60. A
            // lo above hi reverses the ramp.
            out = limit7(safe::add(lo, safe::multiply(notetools::subtract(hi, lo), y) / 127));
            break;
        case VelocityProcessorConfig::pass:
            // The gate drops only note-ons: a release outside the window still
            // passes (reshaped), or the note it ends would hang.
            if (noteOn && (y < lo || y > hi)) {
                chain.emit(notetools::endOfBatch(event));
                return;
            }
            break;
        // decodeConfig accepts any integer as clipMode, and an unknown one leaves y as computed.
        default:
            break;
    }
    chain.emit(notetools::noteMessage(event.bytes[0], event.bytes[1], static_cast<std::uint8_t>(out), event,
                                      event.isLast));
}

Result<ConfigData> VelocityProcessor::encodeConfig(const VelocityProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["scalePercent"] = c.scalePercent;
    j["shiftValue"] = c.shiftValue;
    j["clipMode"] = c.clipMode;
    j["minValue"] = c.minValue;
    j["maxValue"] = c.maxValue;
    j["affectOffVelocity"] = c.affectOffVelocity;
    return encodeConfigJson(j);
}

Result<VelocityProcessorConfig> VelocityProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto scalePercent = json::require<std::int64_t>(*j, "scalePercent");
    auto shiftValue = json::require<std::int64_t>(*j, "shiftValue");
    auto clipMode = json::require<std::int64_t>(*j, "clipMode");
    auto minValue = json::require<std::int64_t>(*j, "minValue");
    auto maxValue = json::require<std::int64_t>(*j, "maxValue");
    auto affectOffVelocity = json::require<bool>(*j, "affectOffVelocity");
    // Reports the first failed field in record order. Values are not range-checked here; process
    // limits the outcome.
    if (!scalePercent) return scalePercent.error();
    if (!shiftValue) return shiftValue.error();
    if (!clipMode) return clipMode.error();
    if (!minValue) return minValue.error();
    if (!maxValue) return maxValue.error();
    if (!affectOffVelocity) return affectOffVelocity.error();
    return VelocityProcessorConfig{*scalePercent, *shiftValue, *clipMode, *minValue, *maxValue, *affectOffVelocity};
}

}  // namespace qv
