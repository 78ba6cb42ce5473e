#include "Quorvane/processors/notes/MicroTunerProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv {
namespace {

const std::array<ValuePort, 1> kPorts{ValuePort{"bendRange", "Bend Range", {1.0, 24.0}}};

}  // namespace

MicroTunerProcessor::MicroTunerProcessor() : ConfiguredProcessor(ToolType::microTuner) {}

std::span<const ValuePort> MicroTunerProcessor::valuePorts() const {
    return kPorts;
}

void MicroTunerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "bendRange") storeLiveValue(liveValues_, value, portID);
}

int MicroTunerProcessor::bendValue(double cents, double rangeSemitones) {
    const double b = cents * (8192.0 / (std::max(rangeSemitones, 1.0) * 100.0)) + 8192.0;
    // Clamping before truncation gives the same result and keeps the cast defined.
    return static_cast<int>(safe::clamp(b, 0.0, 16383.0));
}

void MicroTunerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (!isNoteOnEvent(event)) return chain.emit(event);
    const auto config = configSnapshot();
    const std::size_t pitchClass = (event.bytes[1] & 0x7F) % 12;
    const std::int64_t cents = pitchClass < config->tuningCents.size() ? config->tuningCents[pitchClass] : 0;
    if (cents == 0) return chain.emit(event);

    const auto live = finiteLiveValue(*liveValues_.snapshot(), "bendRange");
    // A stored range of 0 (or below) would divide by zero; it counts as 1, as a live value does.
    const double range =
        live ? std::max(*live, 1.0) : static_cast<double>(std::max<std::int64_t>(config->bendRange, 1));
    const int bend = bendValue(static_cast<double>(cents), range);
    chain.emit(MIDIEvent::shortMessage(safe::channelStatus(0xE0, event.bytes[0]),
                                       static_cast<std::uint8_t>(bend & 0x7F), static_cast<std::uint8_t>(bend >> 7), 3,
                                       event.timeStamp, false));
    chain.emit(event);
}

Result<ConfigData> MicroTunerProcessor::encodeConfig(const MicroTunerProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["tuningCents"] = c.tuningCents;
    j["bendRange"] = c.bendRange;
    return encodeConfigJson(j);
}

Result<MicroTunerProcessorConfig> MicroTunerProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto list = json::require<json::Json>(*j, "tuningCents");
    auto bendRange = json::require<std::int64_t>(*j, "bendRange");
    if (!list) return list.error();
    if (!bendRange) return bendRange.error();
    if (!list->is_array()) return Result<MicroTunerProcessorConfig>::failure("tuningCents is not a list");
    MicroTunerProcessorConfig c;
    c.tuningCents.clear();
    for (const auto& entry : *list) {
        auto cents = json::as<std::int64_t>(entry);
        if (!cents) return Result<MicroTunerProcessorConfig>::failure("tuningCents holds a non-integer");
        c.tuningCents.push_back(*cents);
    }
    c.bendRange = *bendRange;
    return c;
}

}  // namespace qv
