/*
 * Sends notes on one side of a split key to another channel, optionally transposed, and passes
 * other events on. A note-on is judged by one snapshot of the record and one of the live
 * overrides, and what it turned into is stored in held_ before it is emitted. A note-off looks
 * only at held_, so a change of settings between press and release can't leave a note sounding.
 */
#include "Quorvane/processors/notes/SplitProcessor.h"

#include <array>
#include <cmath>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {
// These ranges are not enforced on overrides: an infinite transposeSteps drops the note instead of
// acting as 24.
const std::array<ValuePort, 3> kSplitValuePorts{{
    {"splitKey", "Split Key", {0, 127}},
    {"transposeSteps", "Transpose", {-24, 24}},
    {"outputChannel", "Channel", {0, 15}},
}};

// The live channel override: clamped to 0..15, then truncated; NaN is 15.
std::uint8_t liveChannel(double value) {
    // This test must come before the cast, since converting NaN to an integer is undefined.
    if (std::isnan(value)) return 15;
    return static_cast<std::uint8_t>(safe::clamp(value, 0, 15));
}
}  // namespace

SplitProcessor::SplitProcessor() : ConfiguredProcessor(ToolType::split) {}

std::span<const ValuePort> SplitProcessor::valuePorts() const {
    return kSplitValuePorts;
}

void SplitProcessor::reset() {
    // Nothing is emitted here; a later note-off of a forgotten key passes unchanged.
    held_.clear();
}

void SplitProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    notetools::bypassThroughMemory(held_, event, chain);
}

void SplitProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // Mapping the alias on writing lets process look up one name, and either name clears the same
    // value.
    liveValues_.set(value, portID == "transpose" ? std::string_view("transposeSteps") : portID);
}

void SplitProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    using notetools::LiveOverrides;
    if (!notetools::isNoteMessage(event)) {
        chain.emit(event);
        return;
    }
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t channel = status & 0x0F;
    const std::uint8_t note = event.bytes[1];
    const std::uint8_t velocity = event.bytes[2];
    const auto key = notetools::noteKey(status, note);
    // Note-off, or note-on with velocity 0: keeps its kind, goes where the
    // note went, whatever the channel filter or the split say now.
    if (!notetools::isNoteOn(event)) {
        // A dropped note-on left an empty entry, so its note-off is found here and ends nothing,
        // instead of passing below as a stray.
        if (auto press = held_.released(key)) return notetools::emitNoteOffs(*press, event, chain);
        return chain.emit(event);
    }
    const auto config = configSnapshot();
    const auto live = liveValues_.snapshot();
    // Called before the new note is emitted, so note-offs for an entry handed back as old go out
    // ahead of it.
    const auto remember = [&](std::uint8_t outChannel, std::optional<std::uint8_t> outNote) {
        notetools::StartedNotes<1> press;
        if (outNote) press.add(outChannel, *outNote);
        held_.pressed(key, press, [&](const auto& old) { notetools::emitNoteOffsNow(old, event.timeStamp, chain); });
    };
    if (config->fromChannelOnly && channel != config->fromChannel) {
        // Passed notes are recorded too; otherwise a release after a settings change would have no
        // record of where they went.
        remember(channel, note);
        chain.emit(event);
        return;
    }
    {
        // A NaN split-key override counts as absent.
        const std::int64_t splitKey = LiveOverrides::rounded(*live, "splitKey").value_or(config->splitKey);
        // The split key itself belongs to the high side: at 60, high moves 60 and low moves 59.
        const bool moved = config->isHigh ? note >= splitKey : note < splitKey;
        if (!moved) {
            remember(channel, note);
            chain.emit(event);
            return;
        }
        // A hand-edited channel above 15 keeps only its low nibble, so the
        // status byte is always a note-on.
        const auto liveOut = LiveOverrides::raw(*live, "outputChannel");
        // The two sources differ above 15: an override of 20 becomes 15, a stored 20 becomes 4.
        const std::uint8_t outChannel = liveOut ? liveChannel(*liveOut) : safe::channelNibble(config->outputChannel);
        std::int64_t target = note;
        // The flag also gates the live override, which has no effect while it is off.
        if (config->transposeMoved)
            target =
                safe::add(target, LiveOverrides::rounded(*live, "transposeSteps").value_or(config->transposeSteps));
        // Notes leaving 0..127 are dropped, not clamped: 120 + 12 = 132 sends no note.
        const auto outNote = notetools::noteInRange(target);
        if (!outNote) {
            remember(outChannel, std::nullopt);
            chain.emit(notetools::endOfBatch(event));
            return;
        }
        remember(outChannel, outNote);
        chain.emit(
            notetools::noteMessage(safe::channelStatus(0x90, outChannel), *outNote, velocity, event, event.isLast));
        return;
    }
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<SplitProcessorConfig>& splitCodec() {
    // Built once, on first use. Because each key is required, a record lacking one fails to
    // decode.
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
