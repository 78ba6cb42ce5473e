// The MIDI generator panel's rules on its configuration, without Qt: note
// names, the selection rule, what a step is and shows, the bytes a step kind
// or a new step starts with, and the step editor's mutations. Mutations find
// their step by id in the configuration being edited; a step that is gone
// changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

struct GeneratorStepConfig;
struct MidiGeneratorProcessorConfig;

// "C-1" for 0 to "G9" for 127, sharps only; n is clamped to 0...127.
std::string generatorNoteName(std::int64_t n);
// The names of the notes 0 to 127; the index is the note number.
std::vector<std::string> generatorNoteOptions();

// With the step list as source and no selection, selects the first step.
void ensureGeneratorSelection(MidiGeneratorProcessorConfig& config);

// The selection the editor shows: the stored one, else the first step's.
std::optional<UUID> generatorShownSelection(const MidiGeneratorProcessorConfig& config);
// The position of the shown selection; 0 when no step has it, -1 when there
// are no steps.
int generatorSelectedIndex(const MidiGeneratorProcessorConfig& config);

// The Type picker's index, 0 to 6 (Note On, Note Off, CC, Program, Pitch
// Bend, Aftertouch, SysEx).
int generatorStepKind(const GeneratorStepConfig& step);
// The low nibble of a channel status; 0 for system messages and no bytes.
int generatorStepChannel(const GeneratorStepConfig& step);
// 0...16383; 8192 without data bytes.
int generatorStepBendValue(const GeneratorStepConfig& step);
// What a step becomes when its Type changes; a kind outside 0...6 is 0.
std::vector<std::uint8_t> generatorKindDefaultBytes(int kind, int channel);
// What a step added with this status byte starts with, on channel 1.
std::vector<std::uint8_t> generatorNewStepBytes(std::uint8_t status);
// The wait after the step: its own, else the default; never negative.
std::int64_t generatorStepWait(const GeneratorStepConfig& step, std::int64_t delayMs);
// The gate the Gate row shows: the duration when at least 1, else 0.
std::int64_t generatorStepGate(const GeneratorStepConfig& step);

// The list's texts of a step.
struct GeneratorStepSummary {
    std::string type;
    std::string channel;
    std::string data;
    bool operator==(const GeneratorStepSummary&) const = default;
};
GeneratorStepSummary generatorStepSummary(const GeneratorStepConfig& step);

// The height the selected step's rows leave free of 144, filled by a spacer
// so that the panel keeps one height whatever the kind.
double generatorStepFieldsFiller(int kind);

// The step editor's mutations.
void selectGeneratorStep(MidiGeneratorProcessorConfig& config, const UUID& id);
void moveGeneratorStepUp(MidiGeneratorProcessorConfig& config, const UUID& id);
void moveGeneratorStepDown(MidiGeneratorProcessorConfig& config, const UUID& id);
// Never deletes the last step.
void deleteGeneratorStep(MidiGeneratorProcessorConfig& config, const UUID& id);
// After the selected step, or at the end when there is none; selects it.
void insertGeneratorStep(MidiGeneratorProcessorConfig& config, std::uint8_t status,
                         const std::optional<UUID>& selectedID);
void changeGeneratorStepType(MidiGeneratorProcessorConfig& config, const UUID& id, int kind);
void setGeneratorStepChannel(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t channel);
void setGeneratorStepData1(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value);
void setGeneratorStepData2(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value);
void setGeneratorStepBend(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value);
void setGeneratorStepWait(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value);
void setGeneratorStepGate(MidiGeneratorProcessorConfig& config, const UUID& id, std::int64_t value);

}  // namespace qv
