/*
 * Shifts notes by a configured number of semitones, parts of which live overrides can replace, and
 * passes other messages on. What a note-on sent is stored in held_ under its key, and a note-off
 * looks there first, so it ends the pitch that sounded whatever changed in between. Only a
 * note-off with nothing stored is worked out from the current settings.
 */
#include "Quorvane/processors/notes/TransposeProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {
// setValue does not clamp to these ranges, so transposed has to cope with any number.
const std::array<ValuePort, 2> kTransposeValuePorts{{
    {"semitones", "Semitones", {-24, 24}},
    {"octaves", "Octaves", {-10, 10}},
}};
const std::array<TriggerPort, 2> kTransposeTriggerPorts{{
    {"semitonesDown", "Semitones -", MIDILearnTriggerMode::momentary},
    {"semitonesUp", "Semitones +", MIDILearnTriggerMode::momentary},
}};
// A shift of 127 still takes note 0 to note 127; a larger one would push every note out of range.
constexpr std::int64_t kStepBound = 127;
}  // namespace

TransposeProcessor::TransposeProcessor() : ConfiguredProcessor(ToolType::transpose) {}

std::span<const ValuePort> TransposeProcessor::valuePorts() const {
    return kTransposeValuePorts;
}
std::span<const TriggerPort> TransposeProcessor::triggerPorts() const {
    return kTransposeTriggerPorts;
}

// Emits nothing: a note still sounding loses its stored pitch, and its note-off is then mapped by
// the current settings. Configuration and overrides stay.
void TransposeProcessor::reset() {
    held_.clear();
}

void TransposeProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    // The memory goes along because a note struck while the tool was active may be released while
    // it is bypassed; passing that note-off on unchanged would miss the shifted pitch.
    notetools::bypassThroughMemory(held_, event, chain);
}

void TransposeProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID != "semitones" && portID != "octaves") return;
    liveValues_.set(value, portID);
}

void TransposeProcessor::trigger(std::string_view portID) {
    const bool down = portID == "semitonesDown";
    if (!down && portID != "semitonesUp") return;
    configRef.modify([down](TransposeProcessorConfig& c) {
        // Only the bound in the direction of the step applies: from -200, up gives -199 but down
        // gives -127. The addition saturates, so the smallest integer cannot wrap round to a large
        // one.
        c.semitones =
            down ? std::max(safe::add(c.semitones, -1), -kStepBound) : std::min(safe::add(c.semitones, 1), kStepBound);
    });
    // Released before this lock is taken: the two locks are never held together.
    liveValues_.clear();
}

std::optional<std::uint8_t> TransposeProcessor::transposed(std::uint8_t note, std::int64_t semitones) const {
    using notetools::LiveOverrides;
    // One snapshot serves both ports, so the two overrides belong to the same moment.
    const auto live = liveValues_.snapshot();
    // Overrides replace the octave or the within-octave part of the setting;
    // a NaN override counts as absent, infinities saturate (and so leave the range).
    const auto octaves = LiveOverrides::rounded(*live, "octaves");
    const auto steps = LiveOverrides::rounded(*live, "semitones");
    // Division truncates toward zero, so both parts carry the sign of the setting: -14 splits into
    // -12 and -2. With an octave override of 1 the sum is 12 - 2 = 10, and note 60 becomes 70.
    const std::int64_t octavePart = octaves ? safe::multiply(*octaves, 12) : semitones / 12 * 12;
    const std::int64_t semitonePart = steps ? *steps : semitones % 12;
    // The additions saturate, so an extreme setting cannot wrap back into 0..127.
    return notetools::noteInRange(safe::add(note, safe::add(octavePart, semitonePart)));
}

void TransposeProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (!notetools::isNoteMessage(event)) {
        chain.emit(event);
        return;
    }
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t note = event.bytes[1];
    const std::uint8_t velocity = event.bytes[2];
    const auto key = notetools::noteKey(status, note);
    // A note-off ends what its note-on started, whatever the channel filter
    // or the transposition say now.
    if (!notetools::isNoteOn(event)) {
        // Taking the entry out makes repeated presses of a key end one by one, oldest first.
        if (auto press = held_.released(key)) return notetools::emitNoteOffs(*press, event, chain);
    }
    const auto config = configSnapshot();
    notetools::StartedNotes<1> press;
    if (config->fromChannelOnly && (status & 0x0F) != config->fromChannel) {
        if (!notetools::isNoteOn(event)) return chain.emit(event);
        // Stored at its own pitch: if the filter is lifted before the release, the note-off still
        // ends this pitch and not a shifted one.
        press.add(status & 0x0F, note);
        // The callback ends a press the memory gives up, before the new note-on goes out; its own
        // note-off would no longer find it.
        held_.pressed(key, press, [&](const auto& old) { notetools::emitNoteOffsNow(old, event.timeStamp, chain); });
        return chain.emit(event);
    }
    const auto target = transposed(note, config->semitones);
    if (!notetools::isNoteOn(event)) {
        // A note-off of a note this tool never saw start: mapped as it stands now.
        chain.emit(target ? notetools::noteMessage(status, *target, velocity, event, event.isLast)
                          : notetools::endOfBatch(event));
        return;
    }
    // Without a target the press is stored empty, so the later note-off knows that nothing sounds,
    // even if the setting has since brought the note back into range.
    if (target) press.add(status & 0x0F, *target);
    held_.pressed(key, press, [&](const auto& old) { notetools::emitNoteOffsNow(old, event.timeStamp, chain); });
    chain.emit(target ? notetools::noteMessage(status, *target, velocity, event, event.isLast)
                      : notetools::endOfBatch(event));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<TransposeProcessorConfig>& transposeCodec() {
    // Built on the first call and shared by encoding and decoding, so both use the same keys. A
    // record that lacks one of them does not decode.
    static const ConfigCodec<TransposeProcessorConfig> codec{
        configField<&TransposeProcessorConfig::semitones>("semitones").required(),
        configField<&TransposeProcessorConfig::fromChannelOnly>("fromChannelOnly").required(),
        configField<&TransposeProcessorConfig::fromChannel>("fromChannel").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> TransposeProcessor::encodeConfig(const TransposeProcessorConfig& config) const {
    return transposeCodec().encode(config);
}

Result<TransposeProcessorConfig> TransposeProcessor::decodeConfig(const ConfigData& data) const {
    return transposeCodec().decode(data);
}

}  // namespace qv
