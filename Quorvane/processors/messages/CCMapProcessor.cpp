/*
 * Turns control changes from the chosen controller into ones for another controller, with the
 * value scaled and held in an output window. setValue records overrides under their port ids, and
 * process prefers them to the stored configuration. Messages that do not match leave as they came,
 * batch flag included. One codec table serves both reading and writing the configuration.
 */
#include "Quorvane/processors/messages/CCMapProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

const std::array<ValuePort, 5> kCCMapPorts{{
    {"sourceCC", "Source CC", {0, 128}},
    {"destCC", "Dest CC", {0, 127}},
    {"scalePercent", "Scale %", {0, 200}},
    {"outputMin", "Out Min", {0, 127}},
    {"outputMax", "Out Max", {0, 127}},
}};

}  // namespace

std::span<const ValuePort> CCMapProcessor::valuePorts() const {
    return kCCMapPorts;
}

void CCMapProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues, portID, value);
}

void CCMapProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The size test comes first so the data bytes read below exist; the mask drops the channel, so
    // 0xB3 matches as well as 0xB0.
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues.snapshot();
    const CCMapProcessorConfig& c = *config;
    const std::uint8_t controller = event.bytes[1];

    const std::int64_t source = live::rounded(*live, "sourceCC", c.sourceCC);
    // Compared as a 64-bit number: a live source of 300 matches no controller instead of wrapping
    // onto 44.
    if (source != 128 && source != controller) {
        chain.emit(event);
        return;
    }
    // The copy has its batch flag off because the mapped message follows and takes over the
    // event's flag.
    if (c.passOriginal)
        chain.emit(MIDIEvent::shortMessage(event.bytes[0], event.bytes[1], event.bytes[2], 3, event.timeStamp, false));

    const std::int64_t factor = live::rounded(*live, "scalePercent", c.scalePercent);
    const std::int64_t low = live::rounded(*live, "outputMin", c.outputMin);
    const std::int64_t high = live::rounded(*live, "outputMax", c.outputMax);
    // A live destination is truncated, not rounded: 3.7 means controller 3. Clamping first keeps
    // the cast in range.
    const auto dest = static_cast<std::uint8_t>(live::clampedByte(*live, "destCC", 127, safe::dataByte(c.destCC)));

    // Upper bound first, so a lower bound above the upper one wins.
    std::int64_t v = safe::multiply(event.bytes[2], factor) / 100;
    v = std::min(v, high);
    v = std::max(v, low);
    // Live values can put the window itself outside 0..127, so the byte is limited once more.
    chain.emit(MIDIEvent::shortMessage(event.bytes[0], dest, safe::dataByte(v), 3, event.timeStamp, event.isLast));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<CCMapProcessorConfig>& cCMapCodec() {
    static const ConfigCodec<CCMapProcessorConfig> codec{
        configField<&CCMapProcessorConfig::sourceCC>("sourceCC").required(),
        configField<&CCMapProcessorConfig::destCC>("destCC").required(),
        configField<&CCMapProcessorConfig::scalePercent>("scalePercent").required(),
        configField<&CCMapProcessorConfig::outputMin>("outputMin").required(),
        configField<&CCMapProcessorConfig::outputMax>("outputMax").required(),
        configField<&CCMapProcessorConfig::passOriginal>("passOriginal").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> CCMapProcessor::encodeConfig(const CCMapProcessorConfig& config) const {
    return cCMapCodec().encode(config);
}

Result<CCMapProcessorConfig> CCMapProcessor::decodeConfig(const ConfigData& data) const {
    return cCMapCodec().decode(data);
}

}  // namespace qv
