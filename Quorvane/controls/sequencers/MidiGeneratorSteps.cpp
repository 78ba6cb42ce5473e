/*
 * Reads and edits the steps of a MIDI generator configuration, each step being raw message bytes
 * with an optional wait and gate. The reading functions derive kind, channel, bend value and list
 * texts from the bytes on each call, so there is no second copy to keep in step. The mutations
 * look the step up by id, return without a change when it is not found, and otherwise write
 * straight into the configuration passed in. Moving, deleting and inserting also set the
 * selection, so that it follows the step concerned.
 */
#include "Quorvane/controls/sequencers/MidiGeneratorSteps.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "QuorvaneCore/ChordData.h"

namespace qv {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A linear search; should two steps share an id, the first one is found.
std::optional<std::size_t> generatorStepIndex(const MidiGeneratorProcessorConfig& config, const UUID& id) {
    for (std::size_t i = 0; i < config.steps.size(); ++i)
        if (config.steps[i].id == id) return i;
    return std::nullopt;
}

// The pointer goes into the steps vector, so it is good only until a step is inserted or erased.
// The callers use it at once and do not keep it.
GeneratorStepConfig* generatorStepWithID(MidiGeneratorProcessorConfig& config, const UUID& id) {
    const auto index = generatorStepIndex(config, id);
    return index ? &config.steps[*index] : nullptr;
}

// The limit is a full byte, not the 0 to 127 of a MIDI data byte: 300 becomes 255 and -4 becomes
// 0.
std::uint8_t clampedByte(std::int64_t v) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// A data byte, or the row's stand-in when the step is too short for it.
int generatorByteOr(const Bytes& bytes, std::size_t index, int fallback) {
    return index < bytes.size() ? bytes[index] : fallback;
}

std::string generatorHexBytes(const Bytes& bytes) {
    std::string text;
    // Room for two hex digits and the terminating null, which is all that %02X writes for one
    // byte.
    char digits[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ' ';
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

}  // namespace

std::string generatorNoteName(std::int64_t n) {
    // Clamping comes before the cast, so a number too large for int becomes 127 instead of being
    // cut down to some other note.
    return ChordData::noteName(static_cast<int>(std::clamp<std::int64_t>(n, 0, 127)));
}

std::vector<std::string> generatorNoteOptions() {
    std::vector<std::string> names;
    names.reserve(128);
    for (int n = 0; n < 128; ++n) names.push_back(generatorNoteName(n));
    return names;
}

void ensureGeneratorSelection(MidiGeneratorProcessorConfig& config) {
    // Any stored id counts as a selection, even one that matches no step, so a stale id is left in
    // place.
    if (config.sourceMode != 0 || config.selectedStepID) return;
    if (!config.steps.empty()) config.selectedStepID = config.steps.front().id;
}

std::optional<UUID> generatorShownSelection(const MidiGeneratorProcessorConfig& config) {
    if (config.selectedStepID) return config.selectedStepID;
    if (config.steps.empty()) return std::nullopt;
    return config.steps.front().id;
}

// A stale selection gives 0 here, although generatorShownSelection still returns the stale id. The
// two therefore disagree on purpose of display: an index into a non-empty list is always usable.
int generatorSelectedIndex(const MidiGeneratorProcessorConfig& config) {
    if (config.steps.empty()) return -1;
    const auto shown = generatorShownSelection(config);
    const auto index = shown ? generatorStepIndex(config, *shown) : std::nullopt;
    return index ? static_cast<int>(*index) : 0;
}

int generatorStepKind(const GeneratorStepConfig& step) {
    const auto& b = step.bytes;
    if (b.empty()) return 0;
    const std::uint8_t status = b[0];
    // 0xF0 has to be tested before the range check and the mask. The other system bytes, 0xF1 to
    // 0xFF, and bytes below 0x80 that are no status give kind 0.
    if (status == 0xF0) return 6;
    if (status < 0x80 || status > 0xF0) return 0;
    switch (status & 0xF0) {
        case 0x80:
            return 1;
        case 0x90:
            // A note-on with velocity 0 means note-off in MIDI, so 90 3C 00 is kind 1. Without a
            // velocity byte the step stays kind 0.
            return b.size() >= 3 && b[2] == 0 ? 1 : 0;
        case 0xB0:
            return 2;
        case 0xC0:
            return 3;
        case 0xD0:
            return 5;
        case 0xE0:
            return 4;
        default:  // An: shown as a note-on to pick another type from
            return 0;
    }
}

// Channels are 0 to 15 here, and generatorStepSummary adds 1 for its text. A first byte below 0x80
// still gives its low nibble, so 0x3C yields 12.
int generatorStepChannel(const GeneratorStepConfig& step) {
    if (step.bytes.empty() || step.bytes[0] >= 0xF0) return 0;
    return step.bytes[0] & 0x0F;
}

int generatorStepBendValue(const GeneratorStepConfig& step) {
    const auto& b = step.bytes;
    if (b.size() < 2) return 8192;
    const int lsb = b[1];
    // A missing high byte counts as 64, the centre: E1 05 gives 64 * 128 + 5 = 8197. The status is
    // not looked at, so any step with data bytes yields a value.
    const int msb = generatorByteOr(b, 2, 64);
    // Bytes above 127 can exceed the 14-bit range: E0 7F FF gives 32767, which is capped to 16383.
    return std::min((msb * 128) | lsb, 16383);
}

Bytes generatorKindDefaultBytes(int kind, int channel) {
    // Only the low four bits are kept, so the channel cannot spill into the status nibble.
    const auto ch = static_cast<std::uint8_t>(channel & 0x0F);
    switch (kind) {
        case 1:
            return {static_cast<std::uint8_t>(0x80 | ch), 0x3C, 0x00};
        case 2:
            return {static_cast<std::uint8_t>(0xB0 | ch), 0x01, 0x7F};
        case 3:
            return {static_cast<std::uint8_t>(0xC0 | ch), 0x00};
        case 4:
            return {static_cast<std::uint8_t>(0xE0 | ch), 0x00, 0x40};
        case 5:
            return {static_cast<std::uint8_t>(0xD0 | ch), 0x40};
        case 6:
            return {0xF0, 0x7D, 0x00, 0xF7};
        default:
            return {static_cast<std::uint8_t>(0x90 | ch), 0x3C, 0x64};
    }
}

// Matches the whole status byte, so 0x91 and 0xD0 both fall through to the note-on. Note-off and
// CC start from other data bytes than in generatorKindDefaultBytes; the two tables are separate
// and are not to be merged.
Bytes generatorNewStepBytes(std::uint8_t status) {
    switch (status) {
        case 0x80:
            return {0x80, 0x3C, 0x40};
        case 0xB0:
            return {0xB0, 0x07, 0x7F};
        case 0xC0:
            return {0xC0, 0x00};
        case 0xE0:
            return {0xE0, 0x00, 0x40};
        case 0xF0:
            return {0xF0, 0x7D, 0x00, 0xF7};
        default:
            return {0x90, 0x3C, 0x64};
    }
}

std::int64_t generatorStepWait(const GeneratorStepConfig& step, std::int64_t delayMs) {
    // The default replaces only a missing wait. A stored -20 is not replaced by it but raised to
    // 0.
    return std::max<std::int64_t>(0, step.delayAfterMs.value_or(delayMs));
}

std::int64_t generatorStepGate(const GeneratorStepConfig& step) {
    return step.noteDurationMs && *step.noteDurationMs >= 1 ? *step.noteDurationMs : 0;
}

GeneratorStepSummary generatorStepSummary(const GeneratorStepConfig& step) {
    const auto& b = step.bytes;
    if (b.empty()) return {"Note", "-", "-"};
    const std::uint8_t status = b[0];
    const std::string channel = status < 0xF0 ? std::to_string((status & 0x0F) + 1) : "-";
    // Every status from 0xF0 up is listed as SysEx with its byte count, so a lone F8 reads "1
    // bytes". That is wider than generatorStepKind, which gives 6 for 0xF0 alone.
    if (status >= 0xF0) return {"SysEx", "-", std::to_string(b.size()) + " bytes"};
    if (status < 0x80) return {"Msg", channel, generatorHexBytes(b)};
    switch (status & 0xF0) {
        case 0x80:
            return {"Off", channel, generatorNoteName(generatorByteOr(b, 1, 60))};
        case 0x90:
            // The size test also guards the reads of b[1] and b[2]. A note-on lacking a velocity
            // goes on to the Off text, with note 60 standing in if the note is missing too.
            if (b.size() >= 3 && b[2] > 0)
                return {"Note", channel, generatorNoteName(b[1]) + " v" + std::to_string(b[2])};
            return {"Off", channel, generatorNoteName(generatorByteOr(b, 1, 60))};
        case 0xB0:
            return {"CC", channel,
                    std::to_string(generatorByteOr(b, 1, 0)) + " = " + std::to_string(generatorByteOr(b, 2, 0))};
        case 0xC0:
            return {"Program", channel, std::to_string(generatorByteOr(b, 1, 0))};
        case 0xD0:
            return {"After", channel, std::to_string(generatorByteOr(b, 1, 0))};
        case 0xE0: {
            // The list shows what the bytes say, unlike the Bend row, which
            // shows a value it can edit.
            int value = 8192;
            if (b.size() == 2) value = 8192 | b[1];
            // Not capped, so 7F FF shows 32767 where generatorStepBendValue returns 16383.
            if (b.size() >= 3) value = (128 * b[2]) | b[1];
            return {"Bend", channel, std::to_string(value)};
        }
        default:
            return {"Msg", channel, generatorHexBytes(b)};
    }
}

double generatorStepFieldsFiller(int kind) {
    double fields = 22;  // one picker, stepper or label
    if (kind == 0 || kind == 2) fields = 44;
    // Kind 0 adds up to 12 + 22 + 22 + 44 + 22 + 22 = 144 and leaves nothing to fill. Kind 6 has
    // no channel row: 12 + 22 + 22 + 22 = 78, which leaves 66.
    double total = 12 + 22 + (kind == 6 ? 0 : 22) + fields + 22 + (kind == 0 ? 22 : 0);
    return total < 144 ? 144 - total : 0;
}

void selectGeneratorStep(MidiGeneratorProcessorConfig& config, const UUID& id) {
    if (generatorStepIndex(config, id)) config.selectedStepID = id;
}

void moveGeneratorStepUp(MidiGeneratorProcessorConfig& config, const UUID& id) {
    const auto i = generatorStepIndex(config, id);
    // The index is unsigned, so the first step has to stop here; *i - 1 would wrap round to a huge
    // index.
    if (!i || *i < 1) return;
    std::swap(config.steps[*i - 1], config.steps[*i]);
    config.selectedStepID = id;
}

void moveGeneratorStepDown(MidiGeneratorProcessorConfig& config, const UUID& id) {
    const auto i = generatorStepIndex(config, id);
    if (!i || *i + 1 >= config.steps.size()) return;
    std::swap(config.steps[*i], config.steps[*i + 1]);
    config.selectedStepID = id;
}

void deleteGeneratorStep(MidiGeneratorProcessorConfig& config, const UUID& id) {
    const auto i = generatorStepIndex(config, id);
    // Keeping one step also means that the size is at least 1 after the erase, which the size() -
    // 1 below needs.
    if (!i || config.steps.size() < 2) return;
    config.steps.erase(config.steps.begin() + static_cast<std::ptrdiff_t>(*i));
    // The size is read after the erase. Deleting index 1 of three selects the step that moved into
    // 1; deleting index 2 gives min(2, 1) = 1, the new last step.
    config.selectedStepID = config.steps[std::min(*i, config.steps.size() - 1)].id;
}

void insertGeneratorStep(MidiGeneratorProcessorConfig& config, std::uint8_t status,
                         const std::optional<UUID>& selectedID) {
    GeneratorStepConfig step;
    step.id = UUID::random();
    step.bytes = generatorNewStepBytes(status);
    step.noteDurationMs = std::nullopt;
    // The default wait is copied into the step, so a later change of the default does not alter
    // this step's wait.
    step.delayAfterMs = config.delayMs;
    // The id is copied first because the step is moved into the vector before the selection is
    // set.
    const UUID newID = step.id;
    // The position is found before config.selectedStepID is written, so a caller may pass that
    // very field as selectedID. An id that is not in the list appends, just as no id does.
    const auto at = selectedID ? generatorStepIndex(config, *selectedID) : std::nullopt;
    if (at)
        config.steps.insert(config.steps.begin() + static_cast<std::ptrdiff_t>(*at + 1), std::move(step));
    else
        config.steps.push_back(std::move(step));
    config.selectedStepID = newID;
}

void changeGeneratorStepType(MidiGeneratorProcessorConfig& config, const UUID& id, int kind) {
    auto* step = generatorStepWithID(config, id);
    if (!step) return;
    // The old channel is read before the bytes are replaced, so 94 3C 64 changed to kind 2 becomes
    // B4 01 7F. The gate is dropped below, while the step's own wait stays.
    step->bytes = generatorKindDefaultBytes(kind, generatorStepChannel(*step));
    step->noteDurationMs = std::nullopt;
}

void setGeneratorStepChannel(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t channel) {
    auto* step = generatorStepWithID(config, id);
    if (!step || step->bytes.empty()) return;
    const auto ch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(channel, 0, 15));
    step->bytes[0] = static_cast<std::uint8_t>((step->bytes[0] & 0xF0) | ch);
}

void setGeneratorStepData1(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value) {
    auto* step = generatorStepWithID(config, id);
    // A data byte the step lacks is not added, so a one-byte step keeps its length.
    if (!step || step->bytes.size() < 2) return;
    step->bytes[1] = clampedByte(value);
}

void setGeneratorStepData2(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value) {
    auto* step = generatorStepWithID(config, id);
    if (!step || step->bytes.size() < 3) return;
    step->bytes[2] = clampedByte(value);
}

void setGeneratorStepBend(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value) {
    auto* step = generatorStepWithID(config, id);
    if (!step) return;
    // The channel has to be read before the bytes are overwritten. The step becomes a three-byte
    // pitch bend whatever it was, and a SysEx step gives channel 0.
    const auto channel = static_cast<std::uint8_t>(generatorStepChannel(*step));
    const auto v = std::clamp<std::int64_t>(value, 0, 16383);
    // The low seven bits go first, then the high seven: 8192 becomes 00 40 and 16383 becomes 7F
    // 7F.
    step->bytes = {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(v & 0x7F),
                   static_cast<std::uint8_t>(v >> 7)};
}

void setGeneratorStepWait(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value) {
    // The value is stored as given, negative ones included; generatorStepWait does the limiting
    // when it is read.
    if (auto* step = generatorStepWithID(config, id)) step->delayAfterMs = value;
}

void setGeneratorStepGate(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value) {
    auto* step = generatorStepWithID(config, id);
    if (!step) return;
    // Below 1 the field is emptied rather than set to 0, so no gate has one stored form from this
    // setter.
    step->noteDurationMs = value >= 1 ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace qv
