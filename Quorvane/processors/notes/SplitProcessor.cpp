#include "Quorvane/processors/notes/SplitProcessor.h"

#include <array>
#include <cmath>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {
const std::array<ValuePort, 3> kSplitValuePorts{{
    {"splitKey", "Split Key", {0, 127}},
    {"transposeSteps", "Transpose", {-24, 24}},
    {"outputChannel", "Channel", {0, 15}},
}};

// The live channel override: clamped to 0..15, then truncated; NaN is 15.
std::uint8_t liveChannel(double value) {
    if (std::isnan(value)) return 15;
    return static_cast<std::uint8_t>(safe::clamp(value, 0, 15));
}
}  // namespace

SplitProcessor::SplitProcessor() : ConfiguredProcessor(ToolType::split) {}

std::span<const ValuePort> SplitProcessor::valuePorts() const {
    return kSplitValuePorts;
}

void SplitProcessor::reset() {
    noteMap_.fill(Sent{});
}

void SplitProcessor::setValue(std::optional<double> value, std::string_view portID) {
    liveValues_.set(value, portID == "transpose" ? std::string_view("transposeSteps") : portID);
}

void SplitProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    using notetools::LiveOverrides;
    if (!notetools::isNoteMessage(event)) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues_.snapshot();
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t channel = status & 0x0F;
    const std::uint8_t note = event.bytes[1];
    const std::uint8_t velocity = event.bytes[2];
    if (config->fromChannelOnly && channel != config->fromChannel) {
        chain.emit(event);
        return;
    }
    auto& entry = noteMap_[notetools::noteKey(status, note)];

    if (notetools::isNoteOn(event)) {
        // A NaN split-key override counts as absent.
        const std::int64_t splitKey = LiveOverrides::rounded(*live, "splitKey").value_or(config->splitKey);
        const bool moved = config->isHigh ? note >= splitKey : note < splitKey;
        if (!moved) {
            entry = {true, channel, note};
            chain.emit(event);
            return;
        }
        // A hand-edited channel above 15 keeps only its low nibble, so the
        // status byte is always a note-on.
        const auto liveOut = LiveOverrides::raw(*live, "outputChannel");
        const std::uint8_t outChannel = liveOut ? liveChannel(*liveOut) : safe::channelNibble(config->outputChannel);
        std::int64_t target = note;
        if (config->transposeMoved)
            target =
                safe::add(target, LiveOverrides::rounded(*live, "transposeSteps").value_or(config->transposeSteps));
        const auto outNote = notetools::noteInRange(target);
        if (!outNote) {
            chain.emit(notetools::endOfBatch(event));
            return;
        }
        entry = {true, outChannel, *outNote};
        chain.emit(
            notetools::noteMessage(safe::channelStatus(0x90, outChannel), *outNote, velocity, event, event.isLast));
        return;
    }
    // Note-off, or note-on with velocity 0: keeps its kind, goes where the note went.
    if (entry.held) {
        const Sent sent = entry;
        entry = Sent{};
        chain.emit(notetools::noteMessage(static_cast<std::uint8_t>((status & 0xF0) | sent.channel), sent.note,
                                          velocity, event, event.isLast));
        return;
    }
    chain.emit(event);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<SplitProcessorConfig>& splitCodec() {
    static const ConfigCodec<SplitProcessorConfig> codec{
        configField<&SplitProcessorConfig::isHigh>("isHigh").required(),
        configField<&SplitProcessorConfig::splitKey>("splitKey").required(),
        configField<&SplitProcessorConfig::outputChannel>("outputChannel").required(),
        configField<&SplitProcessorConfig::fromChannelOnly>("fromChannelOnly").required(),
        configField<&SplitProcessorConfig::fromChannel>("fromChannel").required(),
        configField<&SplitProcessorConfig::transposeMoved>("transposeMoved").required(),
        configField<&SplitProcessorConfig::transposeSteps>("transposeSteps").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> SplitProcessor::encodeConfig(const SplitProcessorConfig& config) const {
    return splitCodec().encode(config);
}

Result<SplitProcessorConfig> SplitProcessor::decodeConfig(const ConfigData& data) const {
    return splitCodec().decode(data);
}

}  // namespace qv
