/*
 * Puts a pitch bend in front of a note-on whose pitch class has a cent offset, and passes other
 * events on unchanged. process() takes the offset from the configuration snapshot, while the bend
 * range may come from a live value that setValue() stored. bendValue() turns the two into the
 * 14-bit number that is sent.
 */
#include "Quorvane/processors/notes/MicroTunerProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const std::array<ValuePort, 1> kMicroTunerPorts{ValuePort{"bendRange", "Bend Range", {1.0, 24.0}}};

}  // namespace

MicroTunerProcessor::MicroTunerProcessor() : ConfiguredProcessor(ToolType::microTuner) {}

std::span<const ValuePort> MicroTunerProcessor::valuePorts() const {
    return kMicroTunerPorts;
}

void MicroTunerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "bendRange") storeLiveValue(liveValues_, value, portID);
}

// The centre is 8192 and the full range spans 8192 steps: 50 cents over 2 semitones give 50 * 8192
// / 200 + 8192 = 10240. An offset equal to the range would reach 16384, one too many for 14 bits,
// so it is clamped to 16383.
int MicroTunerProcessor::bendValue(double cents, double rangeSemitones) {
    const double b = cents * (8192.0 / (std::max(rangeSemitones, 1.0) * 100.0)) + 8192.0;
    // Clamping before truncation gives the same result and keeps the cast defined.
    return static_cast<int>(safe::clamp(b, 0.0, 16383.0));
}

void MicroTunerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (!isNoteOnEvent(event)) return chain.emit(event);
    const auto config = configSnapshot();
    const std::size_t pitchClass = (event.bytes[1] & 0x7F) % 12;
    // The table can be shorter than twelve entries, so the size is checked before indexing.
    const std::int64_t cents = pitchClass < config->tuningCents.size() ? config->tuningCents[pitchClass] : 0;
    // No bend to the centre is sent here, so the channel keeps whatever bend an earlier note left.
    if (cents == 0) return chain.emit(event);

    const auto live = finiteLiveValue(*liveValues_.snapshot(), "bendRange");
    // A stored range of 0 (or below) would divide by zero; it counts as 1, as a live value does.
    const double range =
        live ? std::max(*live, 1.0) : static_cast<double>(std::max<std::int64_t>(config->bendRange, 1));
    const int bend = bendValue(static_cast<double>(cents), range);
    // The low seven bits go first: 10240 is sent as 0, 80. The batch mark stays false because the
    // note follows.
    chain.emit(MIDIEvent::shortMessage(safe::channelStatus(0xE0, event.bytes[0]),
                                       static_cast<std::uint8_t>(bend & 0x7F), static_cast<std::uint8_t>(bend >> 7), 3,
                                       event.timeStamp, false));
    chain.emit(event);
}

namespace {

// The record's keys, in the order they are written; both required.
const ConfigCodec<MicroTunerProcessorConfig>& microTunerCodec() {
    using C = MicroTunerProcessorConfig;
    static const ConfigCodec<C> codec{
        numberListConfigField<&C::tuningCents>("tuningCents").required(),
        configField<&C::bendRange>("bendRange").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MicroTunerProcessor::encodeConfig(const MicroTunerProcessorConfig& config) const {
    return microTunerCodec().encode(config);
}

Result<MicroTunerProcessorConfig> MicroTunerProcessor::decodeConfig(const ConfigData& data) const {
    return microTunerCodec().decode(data);
}

}  // namespace qv
