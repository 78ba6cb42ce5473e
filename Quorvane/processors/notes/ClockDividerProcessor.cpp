/*
 * Counts timing clocks modulo the division and lets through the one whose count equals the phase.
 * For each message with bytes, process() takes one configuration snapshot; on a clock it works out
 * the division, then the phase, which depends on it, and steps the counter that start, continue
 * and a new configuration set back to 0. A value set on the port overrides the configured division
 * without touching the count.
 */
#include "Quorvane/processors/notes/ClockDividerProcessor.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

// Also the upper end of the port's range below; the two are written separately and have to change
// together.
constexpr std::int64_t kMaxDivision = 32;

const ValuePort kClockDividerPorts[] = {{"division", "Division", {1.0, 32.0}}};

}  // namespace

ClockDividerProcessor::ClockDividerProcessor() : ConfiguredProcessor(ToolType::clockDivider) {}

std::span<const ValuePort> ClockDividerProcessor::valuePorts() const {
    return kClockDividerPorts;
}

void ClockDividerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "division") liveDivision_.set(value);
}

std::int64_t ClockDividerProcessor::effectiveDivision(const ClockDividerProcessorConfig& config) const {
    std::int64_t division = config.division;
    // NaN on a value wire counts as no override.
    if (const auto live = liveDivision_.get())
        if (const auto rounded = safe::roundToInt(*live)) division = *rounded;
    // At least 1, because process() takes a remainder by the division and effectivePhase() uses
    // division - 1 as its upper limit.
    return std::clamp<std::int64_t>(division, 1, kMaxDivision);
}

// A phase past the group would never equal the count and no clock would pass; with division 4,
// phase 7 becomes 3, the last clock of the group.
std::int64_t ClockDividerProcessor::effectivePhase(const ClockDividerProcessorConfig& config, std::int64_t division) {
    return std::clamp<std::int64_t>(config.phaseOffset, 0, division - 1);
}

void ClockDividerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // An event without bytes has no status to switch on, so it passes before bytes[0] is read.
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    // A held-back message leaves a placeholder, so its end-of-batch flag still goes down the
    // chain.
    const auto swallow = [&] { chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast)); };
    switch (event.bytes[0]) {
        case 0xFA:
        case 0xFB:
            // Happens whether or not the message itself is forwarded; the next clock then has
            // count 0. Stop enters below this and leaves the count alone.
            if (config->resetOnStart) counter_.set(0);
            [[fallthrough]];
        case 0xFC:
            if (config->forwardTransport)
                chain.emit(event);
            else
                swallow();
            return;
        case 0xF8: {
            const std::int64_t division = effectiveDivision(*config);
            const std::int64_t phase = effectivePhase(*config, division);
            // Reading and stepping happen in one with() call, so a reset to 0 cannot fall between
            // them and be overwritten.
            const std::int64_t count = counter_.with([&](std::int64_t& c) {
                const std::int64_t current = c;
                // With division 3 the counts run 0, 1, 2, 0. A count left beyond a lowered
                // division matches no phase, and the remainder brings it back into range at once.
                c = (current + 1) % division;
                return current;
            });
            if (count == phase)
                chain.emit(event);
            else
                swallow();
            return;
        }
        default:
            chain.emit(event);
    }
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ClockDividerProcessorConfig>& clockDividerCodec() {
    static const ConfigCodec<ClockDividerProcessorConfig> codec{
        configField<&ClockDividerProcessorConfig::division>("division").required(),
        configField<&ClockDividerProcessorConfig::phaseOffset>("phaseOffset").required(),
        configField<&ClockDividerProcessorConfig::forwardTransport>("forwardTransport").required(),
        configField<&ClockDividerProcessorConfig::resetOnStart>("resetOnStart").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ClockDividerProcessor::encodeConfig(const ClockDividerProcessorConfig& config) const {
    return clockDividerCodec().encode(config);
}

Result<ClockDividerProcessorConfig> ClockDividerProcessor::decodeConfig(const ConfigData& data) const {
    return clockDividerCodec().decode(data);
}

}  // namespace qv
