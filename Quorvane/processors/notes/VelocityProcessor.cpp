#include "Quorvane/processors/notes/VelocityProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {
const std::array<ValuePort, 4> kVelocityValuePorts{{
    {"scalePercent", "Scale %", {0, 200}},
    {"shiftValue", "Shift", {-127, 127}},
    {"minValue", "Min", {0, 127}},
    {"maxValue", "Max", {0, 127}},
}};

std::int64_t limit7(std::int64_t v) {
    return std::clamp<std::int64_t>(v, 0, 127);
}
}  // namespace

VelocityProcessor::VelocityProcessor() : ConfiguredProcessor(ToolType::velocityModifier) {}

std::span<const ValuePort> VelocityProcessor::valuePorts() const {
    return kVelocityValuePorts;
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
    const auto key = notetools::noteKey(event.bytes[0], event.bytes[1]);
    // A release ends its own press: the release of a press the gate dropped
    // goes no further, whichever press of the key still sounds.
    if (!noteOn)
        if (const auto passed = presses_.released(key); passed && !*passed)
            return chain.emit(notetools::endOfBatch(event));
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
    const std::int64_t y = limit7(safe::add(shift, safe::multiply(percent, v) / 100));
    std::int64_t out = y;
    switch (config->clipMode) {
        case VelocityProcessorConfig::clip:
            out = limit7(std::max(std::min(y, hi), lo));
            break;
        case VelocityProcessorConfig::scale:
            out = limit7(safe::add(lo, safe::multiply(notetools::subtract(hi, lo), y) / 127));
            break;
        case VelocityProcessorConfig::pass:
            // The gate drops only note-ons: a release outside the window still
            // passes (reshaped), or the note it ends would hang.
            if (noteOn && (y < lo || y > hi)) {
                pressed(key, false, event, chain);
                chain.emit(notetools::endOfBatch(event));
                return;
            }
            break;
        default:
            break;
    }
    // A note-on that leaves with velocity 0 ends rather than sounds: its
    // release goes no further either. While another press of its key
    // sounds it would end that one, so it goes no further itself.
    if (noteOn && out == 0 && presses_.anyHeld(key, [](bool passed) { return passed; })) {
        pressed(key, false, event, chain);
        return chain.emit(notetools::endOfBatch(event));
    }
    if (noteOn) pressed(key, out > 0, event, chain);
    chain.emit(
        notetools::noteMessage(event.bytes[0], event.bytes[1], static_cast<std::uint8_t>(out), event, event.isLast));
}

void VelocityProcessor::pressed(std::size_t key, bool passed, const MIDIEvent& noteOn, ProcessorChain& chain) {
    // A key struck more often than the memory holds ends its oldest press.
    presses_.pressed(key, passed, [&](bool oldPassed) {
        if (oldPassed)
            chain.emit(notetools::noteMessage(static_cast<std::uint8_t>(0x80 | (noteOn.bytes[0] & 0x0F)),
                                              noteOn.bytes[1], 0, noteOn, false));
    });
}

void VelocityProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    // Disabled, every note passes, and is remembered as passed.
    if (notetools::isNoteMessage(event)) {
        const auto key = notetools::noteKey(event.bytes[0], event.bytes[1]);
        if (notetools::isNoteOn(event))
            pressed(key, true, event, chain);
        else
            (void)presses_.released(key);
    }
    chain.emit(event);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<VelocityProcessorConfig>& velocityCodec() {
    static const ConfigCodec<VelocityProcessorConfig> codec{
        configField<&VelocityProcessorConfig::scalePercent>("scalePercent").required(),
        configField<&VelocityProcessorConfig::shiftValue>("shiftValue").required(),
        configField<&VelocityProcessorConfig::clipMode>("clipMode").required(),
        configField<&VelocityProcessorConfig::minValue>("minValue").required(),
        configField<&VelocityProcessorConfig::maxValue>("maxValue").required(),
        configField<&VelocityProcessorConfig::affectOffVelocity>("affectOffVelocity").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> VelocityProcessor::encodeConfig(const VelocityProcessorConfig& config) const {
    return velocityCodec().encode(config);
}

Result<VelocityProcessorConfig> VelocityProcessor::decodeConfig(const ConfigData& data) const {
    return velocityCodec().decode(data);
}

}  // namespace qv
