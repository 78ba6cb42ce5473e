/*
 * Turns the values that panel rows report into configuration edits for one node and posts them to
 * the engine. An edit names its field by pointer to member and passes it with the value to a small
 * helper template; the helpers differ in how they convert the value. They end in postConfigEdit,
 * which runs the given lambda on a configuration; a lambda that returns false cancels the post.
 * Clearing a live value sends a command of its own instead, and the octave edit must read the
 * current semitones before it can compute its value. A few pure functions go the other way, from
 * stored value to what a row shows.
 */
#include "Quorvane/controls/notes/NoteToolEdits.h"

#include <algorithm>
#include <limits>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/notes/ChordProcessor.h"
#include "Quorvane/processors/notes/DurationProcessor.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/notes/LatchProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/notes/ScaleProcessor.h"
#include "Quorvane/processors/messages/SetProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/messages/ToggleProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

namespace qv {

namespace notetooledits {

// Stores the value unchanged (Int, Bool) into one field.
template <typename Processor, typename Field, typename Value>
bool storeField(const EditTarget<Processor>& processor, const EditEngine& engine, const UUID& nodeID,
                Field Processor::ConfigType::*field, Value value) {
    // Field and Value are deduced separately, so a caller may pass a plain int literal, as the
    // size edit does, and the cast brings it to the field's own type. No range is checked here:
    // what the row reports is what gets stored.
    return postConfigEdit(
        processor, engine, nodeID,
        [field, value](typename Processor::ConfigType& c) { c.*field = static_cast<Field>(value); }, false);
}

// A slider's value truncated toward zero into an integer field; NaN posts nothing.
template <typename Processor, typename Field>
bool storeTruncated(const EditTarget<Processor>& processor, const EditEngine& engine, const UUID& nodeID,
                    Field Processor::ConfigType::*field, double value) {
    // The lambda returns bool here, unlike the one in storeField, because the conversion can fail
    // and must then be able to cancel the post.
    return postConfigEdit(
        processor, engine, nodeID,
        [field, value](typename Processor::ConfigType& c) {
            // The target type is the field's own, so one helper serves the byte fields and the
            // wider pitch wheel field. A slider at 74.9 stores 74.
            const auto v = edit::truncated<Field>(value);
            // Leaving before the assignment keeps the field as it was; the false makes the whole
            // edit answer false.
            if (!v) return false;
            c.*field = *v;
            return true;
        },
        false);
}

// A picker's index into a UInt8 field.
template <typename Processor>
bool storeIndexByte(const EditTarget<Processor>& processor, const EditEngine& engine, const UUID& nodeID,
                    std::uint8_t Processor::ConfigType::*field, std::int64_t index) {
    // The index is stored zero-based, as the picker reports it: the sixteenth channel option
    // arrives as 15 and is stored as 15.
    return postConfigEdit(
        processor, engine, nodeID,
        [field, index](typename Processor::ConfigType& c) { c.*field = edit::indexToUInt8(index); }, false);
}

// The value becomes the whole configuration; nothing current is read.
template <typename Processor>
bool replaceConfiguration(const EditTarget<Processor>& processor, const EditEngine& engine, const UUID& nodeID,
                          typename Processor::ConfigType replacement) {
    // Assigning over c drops whatever the other fields held, so this fits only configurations in
    // which the caller sets each field that matters.
    return postConfigEdit(
        processor, engine, nodeID,
        [replacement = std::move(replacement)](typename Processor::ConfigType& c) { c = replacement; }, false);
}

}  // namespace notetooledits

using notetooledits::storeField;
using notetooledits::storeIndexByte;
using notetooledits::storeTruncated;

// MARK: - Transpose

bool postTransposeSemitonesEdit(std::int64_t semitones, const EditTarget<TransposeProcessor>& processor,
                                const EditEngine& engine, const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &TransposeProcessorConfig::semitones, semitones);
}

// Works on two parts of the semitone count: the whole octaves, which are replaced, and the
// remainder, which is kept. With -5 stored, octave count 1 gives 12 - 5 = 7; with 127 stored,
// count 9 gives 108 + 7 = 115.
bool postTransposeOctavesEdit(std::int64_t octaves, const EditTarget<TransposeProcessor>& processor,
                              const EditEngine& engine, const UUID& nodeID, StepperControl* semitonesRow) {
    // This check must come before the dereference below. It also means that the row keeps its old
    // value when there is no processor, whereas a missing engine still lets the row change.
    if (!processor) return false;
    // Reads the configuration as last set for this node, the same basis the posted edit builds on,
    // so that the remainder belongs to the latest count.
    const std::int64_t current = configurationAsLastSet(*processor, nodeID).semitones;
    // The count is not limited: eleven semitones and ten octaves give 131.
    // Only k is bounded, so that k × 12 cannot overflow.
    constexpr std::int64_t kMaxOctaves = std::numeric_limits<std::int64_t>::max() / 24;
    // Dividing the maximum by 24 instead of 12 keeps k × 12 within half the integer range, so
    // adding a remainder of at most 11 either way cannot overflow.
    const std::int64_t k = std::clamp<std::int64_t>(octaves, -kMaxOctaves, kMaxOctaves);
    // The remainder in C++ takes the sign of the left operand: -5 % 12 is -5, not 7. A negative
    // count therefore keeps a negative rest, and -13 with octave count -1 stays -13.
    const std::int64_t semitones = k * 12 + current % 12;
    // The result is kept in a variable so that the row can be updated whether or not the post went
    // out.
    const bool posted = storeField(processor, engine, nodeID, &TransposeProcessorConfig::semitones, semitones);
    // The row gets the full sum, even beyond its own range: 11 semitones with octave count 10
    // shows 131.
    if (semitonesRow) semitonesRow->setValue(semitones);
    return posted;
}

// Integer division truncates toward zero, which pairs with the remainder used in
// postTransposeOctavesEdit: count × 12 plus remainder is the original number. Posting the shown
// count back therefore changes nothing; -17 shows -1, and -12 - 5 is -17 again.
std::int64_t transposeOctaveCount(std::int64_t semitones) {
    return semitones / 12;
}

bool postTransposeChannelEdit(std::int64_t index, const EditTarget<TransposeProcessor>& processor,
                              const EditEngine& engine, const UUID& nodeID) {
    // Only the channel number changes. Whether the transposition is restricted to that channel is
    // a separate field, fromChannelOnly, which keeps its value.
    return storeIndexByte(processor, engine, nodeID, &TransposeProcessorConfig::fromChannel, index);
}

bool postClearLiveValue(const EditEngine& engine, const UUID& nodeID, const std::string& portID) {
    // No configuration is involved, so postConfigEdit and its handling of a null engine are
    // bypassed and the check has to be made here.
    if (!engine) return false;
    postEngineCommand(EngineCommand(EngineCommand::ClearMIDILearnLiveValue{nodeID, portID}), engine);
    return true;
}

// MARK: - Chord, scale, latch, key mapper, mono, duration

bool postChordPresetEdit(std::int64_t index, const EditTarget<ChordProcessor>& processor, const EditEngine& engine,
                         const UUID& nodeID) {
    // The picker's index is itself the stored preset number, so reordering the picker's options
    // would change what existing configurations mean.
    return storeField(processor, engine, nodeID, &ChordProcessorConfig::preset, index);
}

bool postChordSuppressRootEdit(bool on, const EditTarget<ChordProcessor>& processor, const EditEngine& engine,
                               const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &ChordProcessorConfig::suppressRoot, on);
}

bool postScaleKeyEdit(std::int64_t index, const EditTarget<ScaleProcessor>& processor, const EditEngine& engine,
                      const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &ScaleProcessorConfig::rootKey, index);
}

bool postScaleTypeEdit(std::int64_t index, const EditTarget<ScaleProcessor>& processor, const EditEngine& engine,
                       const UUID& nodeID) {
    // Only the type number is replaced; a custom mask in the same configuration survives a change
    // to another type and back.
    return storeField(processor, engine, nodeID, &ScaleProcessorConfig::scaleType, index);
}

bool postScaleDirectionEdit(std::int64_t index, const EditTarget<ScaleProcessor>& processor, const EditEngine& engine,
                            const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &ScaleProcessorConfig::direction, index);
}

bool postLatchToggleModeEdit(bool on, const EditTarget<LatchProcessor>& processor, const EditEngine& engine,
                             const UUID& nodeID) {
    // Toggle mode and exclusive mode are independent flags: switching one neither sets nor clears
    // the other.
    return storeField(processor, engine, nodeID, &LatchProcessorConfig::toggleMode, on);
}

bool postLatchExclusiveModeEdit(bool on, const EditTarget<LatchProcessor>& processor, const EditEngine& engine,
                                const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &LatchProcessorConfig::exclusiveMode, on);
}

bool postKeyMapperOctaveEdit(std::int64_t octaves, const EditTarget<KeyMapperProcessor>& processor,
                             const EditEngine& engine, const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &KeyMapperProcessorConfig::octaveShift, octaves);
}

bool postMonophonicPriorityEdit(std::int64_t index, const EditTarget<MonophonicProcessor>& processor,
                                const EditEngine& engine, const UUID& nodeID) {
    // Starts from a default configuration, not the stored one. If this configuration ever gains a
    // second field, each priority edit would reset that field to its default; storeField would
    // then be the right helper.
    MonophonicProcessorConfig replacement;
    replacement.mode = index;
    return notetooledits::replaceConfiguration(processor, engine, nodeID, replacement);
}

bool postDurationEdit(std::int64_t milliseconds, const EditTarget<DurationProcessor>& processor,
                      const EditEngine& engine, const UUID& nodeID) {
    // Built from defaults like the priority edit, so the same condition holds: durationMs must
    // remain the only field worth keeping.
    DurationProcessorConfig replacement;
    replacement.durationMs = milliseconds;
    return notetooledits::replaceConfiguration(processor, engine, nodeID, replacement);
}

// MARK: - Set

namespace notetooledits {

// Maps the enumerator to a pointer to member, which lets one edit function serve every override
// toggle. A new enumerator needs a case here, or its toggle posts nothing.
bool SetProcessorConfig::*setOverrideField(SetOverride which) {
    using C = SetProcessorConfig;
    switch (which) {
        case SetOverride::note:
            return &C::overrideNote;
        case SetOverride::onVelocity:
            return &C::overrideOnVelocity;
        case SetOverride::offVelocity:
            return &C::overrideOffVelocity;
        case SetOverride::ccValue:
            return &C::overrideCCValue;
        case SetOverride::program:
            return &C::overrideProgram;
        case SetOverride::pressure:
            return &C::overridePressure;
        case SetOverride::pitchWheel:
            return &C::overridePitchWheel;
        case SetOverride::channel:
            return &C::overrideChannel;
        case SetOverride::duplicate:
            return &C::duplicate;
    }
    // Reached only by a value that matches no case; the caller tests for this null pointer before
    // using it.
    return nullptr;
}

// Covers the values that fit a byte. The return type can point only to 8-bit fields, which is why
// the pitch wheel has no entry and its caller treats it separately.
std::uint8_t SetProcessorConfig::*setByteField(SetValue which) {
    using C = SetProcessorConfig;
    switch (which) {
        case SetValue::note:
            return &C::noteValue;
        case SetValue::onVelocity:
            return &C::onVelocityValue;
        case SetValue::offVelocity:
            return &C::offVelocityValue;
        // The controller number has a value field but no override toggle of its own; SetOverride
        // lists only the controller's value.
        case SetValue::ccController:
            return &C::ccController;
        case SetValue::ccValue:
            return &C::ccValue;
        case SetValue::program:
            return &C::programValue;
        case SetValue::pressure:
            return &C::pressureValue;
        case SetValue::pitchWheel:
            return nullptr;  // sixteen bits
    }
    return nullptr;
}

}  // namespace notetooledits

bool postSetOverrideEdit(SetOverride which, bool on, const EditTarget<SetProcessor>& processor,
                         const EditEngine& engine, const UUID& nodeID) {
    const auto field = notetooledits::setOverrideField(which);
    // Applying a null pointer to member would be undefined behaviour, so the edit stops before a
    // lambda is built.
    if (!field) return false;
    return storeField(processor, engine, nodeID, field, on);
}

bool postSetValueEdit(SetValue which, double value, const EditTarget<SetProcessor>& processor, const EditEngine& engine,
                      const UUID& nodeID) {
    // The wheel has to be taken out first: setByteField returns null for it, and the check below
    // would then drop the edit. Its field is wider than a byte, so 8192.7 is stored as 8192.
    if (which == SetValue::pitchWheel)
        return storeTruncated(processor, engine, nodeID, &SetProcessorConfig::pitchWheelValue, value);
    const auto field = notetooledits::setByteField(which);
    if (!field) return false;
    return storeTruncated(processor, engine, nodeID, field, value);
}

bool postSetChannelEdit(std::int64_t index, const EditTarget<SetProcessor>& processor, const EditEngine& engine,
                        const UUID& nodeID) {
    return storeIndexByte(processor, engine, nodeID, &SetProcessorConfig::channelValue, index);
}

// MARK: - Velocity

bool postVelocityScaleEdit(std::int64_t percent, const EditTarget<VelocityProcessor>& processor,
                           const EditEngine& engine, const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &VelocityProcessorConfig::scalePercent, percent);
}

bool postVelocityShiftEdit(std::int64_t shift, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                           const UUID& nodeID) {
    // The shift is signed, so a stepper at -20 is stored as -20.
    return storeField(processor, engine, nodeID, &VelocityProcessorConfig::shiftValue, shift);
}

bool postVelocityModeEdit(std::int64_t index, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                          const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &VelocityProcessorConfig::clipMode, index);
}

bool postVelocityMinEdit(double value, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                         const UUID& nodeID) {
    return storeTruncated(processor, engine, nodeID, &VelocityProcessorConfig::minValue, value);
}

bool postVelocityMaxEdit(double value, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                         const UUID& nodeID) {
    return storeTruncated(processor, engine, nodeID, &VelocityProcessorConfig::maxValue, value);
}

// MARK: - Split

bool postSplitDirectionEdit(std::int64_t index, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                            const UUID& nodeID) {
    // The picker's order runs against the flag: option 0 means isHigh true, and any other index
    // means false.
    return storeField(processor, engine, nodeID, &SplitProcessorConfig::isHigh, index == 0);
}

// Inverse of the mapping in postSplitDirectionEdit; change the two together, or the picker shows
// the opposite of what is stored.
int splitDirectionIndex(bool isHigh) {
    return isHigh ? 0 : 1;
}

bool postSplitKeyEdit(double value, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                      const UUID& nodeID) {
    return storeTruncated(processor, engine, nodeID, &SplitProcessorConfig::splitKey, value);
}

bool postSplitChannelEdit(std::int64_t index, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                          const UUID& nodeID) {
    return storeIndexByte(processor, engine, nodeID, &SplitProcessorConfig::outputChannel, index);
}

bool postSplitFromChannelEdit(std::int64_t index, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                              const UUID& nodeID) {
    // A different field from the one postSplitChannelEdit sets: fromChannel here, outputChannel
    // there. Setting either leaves the other alone.
    return storeIndexByte(processor, engine, nodeID, &SplitProcessorConfig::fromChannel, index);
}

bool postSplitStepsEdit(std::int64_t steps, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                        const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &SplitProcessorConfig::transposeSteps, steps);
}

// MARK: - Toggle

namespace notetooledits {

// The toggle panel's counterpart of setByteField. The two status bytes are absent because they
// must be masked before storing, and they go through postToggleStatusEdit.
std::uint8_t ToggleProcessorConfig::*toggleByteField(ToggleByte which) {
    using C = ToggleProcessorConfig;
    switch (which) {
        case ToggleByte::triggerNote:
            return &C::triggerNote;
        case ToggleByte::triggerCC:
            return &C::triggerCC;
        case ToggleByte::triggerThreshold:
            return &C::triggerThreshold;
        case ToggleByte::onData2:
            return &C::onData2;
        case ToggleByte::onData1:
            return &C::onData1;
        case ToggleByte::offData2:
            return &C::offData2;
        case ToggleByte::offData1:
            return &C::offData1;
    }
    return nullptr;
}

}  // namespace notetooledits

bool postToggleModeEdit(std::int64_t index, const EditTarget<ToggleProcessor>& processor, const EditEngine& engine,
                        const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &ToggleProcessorConfig::mode, index);
}

bool postToggleTriggerEdit(std::int64_t index, const EditTarget<ToggleProcessor>& processor, const EditEngine& engine,
                           const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &ToggleProcessorConfig::triggerType, index);
}

bool postToggleByteEdit(ToggleByte which, double value, const EditTarget<ToggleProcessor>& processor,
                        const EditEngine& engine, const UUID& nodeID) {
    const auto field = notetooledits::toggleByteField(which);
    if (!field) return false;
    return storeTruncated(processor, engine, nodeID, field, value);
}

std::uint8_t toggleStatusByte(double sliderValue) {
    // NaN has no integer value and becomes 0 here, because this function must return some byte.
    // The edit below rejects NaN beforehand, so that 0 is never stored for it.
    const auto whole = edit::truncated<std::int64_t>(sliderValue).value_or(0);
    // The mask keeps bits 4 to 7 and clears the rest: 185 is 0xB9 and gives 0xB0, or 176. Higher
    // bits vanish too, so 300 (0x12C) would give 0x20. The result always fits a byte, and the
    // final cast loses nothing.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(whole) & 0xF0u);
}

bool postToggleStatusEdit(ToggleMessage which, double value, const EditTarget<ToggleProcessor>& processor,
                          const EditEngine& engine, const UUID& nodeID) {
    const auto field =
        which == ToggleMessage::on ? &ToggleProcessorConfig::onStatus : &ToggleProcessorConfig::offStatus;
    // Calls postConfigEdit directly because storeTruncated would store the truncated number
    // without the mask.
    return postConfigEdit(
        processor, engine, nodeID,
        [field, value](ToggleProcessorConfig& c) {
            // Used only as a test; the conversion is done again inside toggleStatusByte, which
            // cannot report failure itself.
            if (!edit::truncated<std::int64_t>(value)) return false;  // NaN
            c.*field = toggleStatusByte(value);
            return true;
        },
        false);
}

bool postToggleSizeEdit(ToggleMessage which, std::int64_t index, const EditTarget<ToggleProcessor>& processor,
                        const EditEngine& engine, const UUID& nodeID) {
    const auto field = which == ToggleMessage::on ? &ToggleProcessorConfig::onSize : &ToggleProcessorConfig::offSize;
    // Stores the byte count, not the index. The int literals are cast to the field's type inside
    // storeField.
    return storeField(processor, engine, nodeID, field, index == 0 ? 2 : 3);
}

// Anything other than 2 shows as option 1, so an unexpected stored size such as 7 still gives the
// picker a valid index.
int toggleSizeIndex(std::int64_t storedSize) {
    return storedSize == 2 ? 0 : 1;
}

bool postToggleChangeChannelEdit(bool on, const EditTarget<ToggleProcessor>& processor, const EditEngine& engine,
                                 const UUID& nodeID) {
    return storeField(processor, engine, nodeID, &ToggleProcessorConfig::changeChannel, on);
}

bool postToggleOutputChannelEdit(std::int64_t index, const EditTarget<ToggleProcessor>& processor,
                                 const EditEngine& engine, const UUID& nodeID) {
    // The channel is stored whatever changeChannel holds, so it can be chosen before that toggle
    // is switched on.
    return storeIndexByte(processor, engine, nodeID, &ToggleProcessorConfig::outputChannel, index);
}

}  // namespace qv
