/*
 * Moves note-ons that lie outside the chosen scale to a note inside it and passes everything but
 * note messages unchanged. A scale is a 12-bit set of distances above the root; the note's own
 * distance is looked up there and, if absent, the nearest member is searched in both directions.
 * The note sent is filed in held_ under the incoming channel and note, and note-offs are answered
 * from that record without reading the settings. A change of key or scale while a note sounds
 * therefore cannot leave it hanging.
 */
#include "Quorvane/processors/notes/ScaleProcessor.h"

#include <algorithm>
#include <initializer_list>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {
const std::array<ValuePort, 2> kScaleValuePorts{{
    {"rootKey", "Key", {0, 11}},
    {"scaleType", "Scale", {0, 9}},
}};

// Sets bit i for interval i: {0, 2, 4} gives 1 + 4 + 16 = 21. Intervals must stay within 0..15 to
// fit the mask.
constexpr std::uint16_t bits(std::initializer_list<int> intervals) {
    std::uint16_t mask = 0;
    for (int i : intervals) mask = static_cast<std::uint16_t>(mask | (1u << i));
    return mask;
}

// The nine fixed scales as pitch-class sets above the root, by scale type.
constexpr std::array<std::uint16_t, 9> kScaleSets{
    bits({0, 2, 4, 5, 7, 9, 11}),     // Major
    bits({0, 2, 3, 5, 7, 8, 10}),     // Natural Minor
    bits({0, 2, 3, 5, 7, 8, 11}),     // Harmonic Minor
    bits({0, 2, 4, 7, 9}),            // Pent. Major
    bits({0, 3, 5, 7, 10}),           // Pent. Minor
    bits({0, 3, 5, 6, 7, 10}),        // Blues
    0x0FFF,                           // Chromatic
    bits({0, 2, 4, 6, 8, 10}),        // Whole Tone
    bits({0, 2, 3, 5, 6, 8, 9, 11}),  // Diminished
};

bool contains(std::uint16_t set, int pitchClass) {
    return (set >> pitchClass) & 1u;
}
}  // namespace

ScaleProcessor::ScaleProcessor() : ConfiguredProcessor(ToolType::scale) {}

std::span<const ValuePort> ScaleProcessor::valuePorts() const {
    return kScaleValuePorts;
}

void ScaleProcessor::reset() {
    held_.clear();
}

// Shares held_ with process, so a note moved before the bypass still ends on the note that was
// sent.
void ScaleProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    notetools::bypassThroughMemory(held_, event, chain);
}

void ScaleProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID != "rootKey" && portID != "scaleType") return;
    liveValues_.set(value, portID);
}

// A custom mask keeps its low 12 bits and may come out empty, which snap handles. Other types are
// limited to the table: -3 acts as 0 and 50 as 8.
std::uint16_t ScaleProcessor::scaleSet(std::int64_t scaleType, std::uint16_t customMask) {
    if (scaleType == ScaleProcessorConfig::kCustomScale) return customMask & 0x0FFF;
    return kScaleSets[static_cast<std::size_t>(std::clamp<std::int64_t>(scaleType, 0, 8))];
}

std::uint8_t ScaleProcessor::snap(std::uint8_t k, int root, std::uint16_t set, std::int64_t direction) {
    // Must come first: with an empty set the searches below would not end.
    if (set == 0) return k;
    // The remainder of a negative number is negative in C++, hence the second step: note 0 with
    // root 11 gives -11, then 1.
    const int pc = ((k - root) % 12 + 12) % 12;
    if (contains(set, pc)) return k;
    // The set has a member among 0..11 and pc is not one, so both searches stop within 11 steps.
    // That bound also keeps pc - down + 12 above 0, so no negative remainder reaches contains.
    int up = 1;
    while (!contains(set, (pc + up) % 12)) ++up;
    int down = 1;
    while (!contains(set, (pc - down + 12) % 12)) ++down;
    // Example for root 0 and Pent. Major: note 65 has pc 5, two below 7 and one above 4, so the
    // nearest choice is 64. Note 61 in Major is one step from both 60 and 62 and goes to 62.
    int offset;
    if (direction == ScaleProcessorConfig::alwaysUp)
        offset = up;
    else if (direction == ScaleProcessorConfig::alwaysDown)
        offset = -down;
    else
        offset = down < up ? -down : up;  // a tie goes up
    // The offset can lead past either end of the note range; 128 becomes 127, so the data byte
    // stays valid.
    return static_cast<std::uint8_t>(std::clamp(k + offset, 0, 127));
}

void ScaleProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    using notetools::LiveOverrides;
    if (!notetools::isNoteMessage(event)) {
        chain.emit(event);
        return;
    }
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t note = event.bytes[1];
    const auto key = notetools::noteKey(status, note);
    if (notetools::isNoteOn(event)) {
        const auto config = configSnapshot();
        const auto live = liveValues_.snapshot();
        // Overrides are rounded and clamped to the port ranges; NaN counts as absent.
        std::int64_t root = ((config->rootKey % 12) + 12) % 12;
        // Left as stored, since scaleSet limits it.
        std::int64_t type = config->scaleType;
        // Stored and live roots differ outside 0..11: a stored 14 wraps to 2, a live 14 is limited
        // to 11. The last argument is the fallback for NaN.
        if (auto r = LiveOverrides::raw(*live, "rootKey")) root = safe::roundInto(*r, 0, 11, root);
        if (auto t = LiveOverrides::raw(*live, "scaleType")) type = safe::roundInto(*t, 0, 9, type);
        const std::uint8_t snapped =
            snap(note, static_cast<int>(root), scaleSet(type, config->customMask), config->direction);
        notetools::StartedNotes<1> press;
        press.add(status & 0x0F, snapped);
        // The key is the incoming note: 61 and 62 in C Major both sound 62 yet have records of
        // their own.
        held_.pressed(key, press, [&](const auto& old) { notetools::emitNoteOffsNow(old, event.timeStamp, chain); });
        chain.emit(notetools::noteMessage(status, snapped, event.bytes[2], event, event.isLast));
        return;
    }
    // Without a record, as after a reset, the note-off keeps its own note number.
    if (auto press = held_.released(key)) return notetools::emitNoteOffs(*press, event, chain);
    chain.emit(event);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ScaleProcessorConfig>& scaleCodec() {
    static const ConfigCodec<ScaleProcessorConfig> codec{
        configField<&ScaleProcessorConfig::rootKey>("rootKey").required(),
        configField<&ScaleProcessorConfig::scaleType>("scaleType").required(),
        configField<&ScaleProcessorConfig::direction>("direction").required(),
        configField<&ScaleProcessorConfig::customMask>("customMask").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ScaleProcessor::encodeConfig(const ScaleProcessorConfig& config) const {
    return scaleCodec().encode(config);
}

Result<ScaleProcessorConfig> ScaleProcessor::decodeConfig(const ConfigData& data) const {
    return scaleCodec().decode(data);
}

}  // namespace qv
