// The configuration edits behind the rows of the note, set, velocity, split
// and toggle panels, whose rows those panels build themselves. Each takes
// the value its row reports (a stepper's Int, a picker's index, a toggle's
// state, a slider's Double), the node's processor, the studio's engine (null:
// nothing is posted) and the node's id, sets one field of the configuration
// as last set and posts it with needsRebuild false. Each answers whether a
// command was posted. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/UUID.h"

namespace qv {

class ChordProcessor;
class DurationProcessor;
class EngineThread;
class KeyMapperProcessor;
class LatchProcessor;
class MonophonicProcessor;
class ScaleProcessor;
class SetProcessor;
class SplitProcessor;
class StepperControl;
class ToggleProcessor;
class TransposeProcessor;
class VelocityProcessor;

template <typename P>
using EditTarget = std::shared_ptr<P>;
using EditEngine = std::shared_ptr<EngineThread>;

// MARK: - Transpose

// The semitone count the transpose panel can hold.
inline constexpr std::int64_t kTransposeSemitoneLimit = 127;

bool postTransposeSemitonesEdit(std::int64_t semitones, const EditTarget<TransposeProcessor>& processor,
                                const EditEngine& engine, const UUID& nodeID);
// The octave count k replaces the whole octaves of `semitones` and keeps the
// rest (its sign too): k × 12 + semitones remainder 12, not limited to the
// "Semitones" row's range. Afterwards `semitonesRow` (if any) shows the new
// count, also when nothing was posted.
bool postTransposeOctavesEdit(std::int64_t octaves, const EditTarget<TransposeProcessor>& processor,
                              const EditEngine& engine, const UUID& nodeID, StepperControl* semitonesRow);
// What the "Octaves" row shows for a semitone count: whole octaves, toward zero.
std::int64_t transposeOctaveCount(std::int64_t semitones);
bool postTransposeChannelEdit(std::int64_t index, const EditTarget<TransposeProcessor>& processor,
                              const EditEngine& engine, const UUID& nodeID);

// The "Semitones" row's minus and plus buttons learn under these ports.
inline constexpr const char* kSemitonesDownPortID = "semitonesDown";
inline constexpr const char* kSemitonesUpPortID = "semitonesUp";
inline constexpr const char* kSemitonesDownDisplayName = "Semitones -";
inline constexpr const char* kSemitonesUpDisplayName = "Semitones +";
// Drops the live value learned onto the port: one command, no configuration.
bool postClearLiveValue(const EditEngine& engine, const UUID& nodeID, const std::string& portID);

// MARK: - Chord, scale, latch, key mapper, mono, duration

bool postChordPresetEdit(std::int64_t index, const EditTarget<ChordProcessor>& processor, const EditEngine& engine,
                         const UUID& nodeID);
bool postChordSuppressRootEdit(bool on, const EditTarget<ChordProcessor>& processor, const EditEngine& engine,
                               const UUID& nodeID);
bool postScaleKeyEdit(std::int64_t index, const EditTarget<ScaleProcessor>& processor, const EditEngine& engine,
                      const UUID& nodeID);
bool postScaleTypeEdit(std::int64_t index, const EditTarget<ScaleProcessor>& processor, const EditEngine& engine,
                       const UUID& nodeID);
bool postScaleDirectionEdit(std::int64_t index, const EditTarget<ScaleProcessor>& processor, const EditEngine& engine,
                            const UUID& nodeID);
bool postLatchToggleModeEdit(bool on, const EditTarget<LatchProcessor>& processor, const EditEngine& engine,
                             const UUID& nodeID);
bool postLatchExclusiveModeEdit(bool on, const EditTarget<LatchProcessor>& processor, const EditEngine& engine,
                                const UUID& nodeID);
// The routes go as stored.
bool postKeyMapperOctaveEdit(std::int64_t octaves, const EditTarget<KeyMapperProcessor>& processor,
                             const EditEngine& engine, const UUID& nodeID);
// One-field configurations: the value is the whole new configuration.
bool postMonophonicPriorityEdit(std::int64_t index, const EditTarget<MonophonicProcessor>& processor,
                                const EditEngine& engine, const UUID& nodeID);
bool postDurationEdit(std::int64_t milliseconds, const EditTarget<DurationProcessor>& processor,
                      const EditEngine& engine, const UUID& nodeID);

// MARK: - Set ("Override")

// Which override a "Note" ... "Duplicate Message" toggle switches.
enum class SetOverride { note, onVelocity, offVelocity, ccValue, program, pressure, pitchWheel, channel, duplicate };
// Which value a slider sets; each 0...127 but the pitch wheel, 0...16383.
enum class SetValue { note, onVelocity, offVelocity, ccController, ccValue, program, pressure, pitchWheel };

bool postSetOverrideEdit(SetOverride which, bool on, const EditTarget<SetProcessor>& processor,
                         const EditEngine& engine, const UUID& nodeID);
// Truncated toward zero into the field; the override flag stays as it is.
bool postSetValueEdit(SetValue which, double value, const EditTarget<SetProcessor>& processor, const EditEngine& engine,
                      const UUID& nodeID);
// Option 0 is channel 1.
bool postSetChannelEdit(std::int64_t index, const EditTarget<SetProcessor>& processor, const EditEngine& engine,
                        const UUID& nodeID);

// MARK: - Velocity

bool postVelocityScaleEdit(std::int64_t percent, const EditTarget<VelocityProcessor>& processor,
                           const EditEngine& engine, const UUID& nodeID);
bool postVelocityShiftEdit(std::int64_t shift, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                           const UUID& nodeID);
bool postVelocityModeEdit(std::int64_t index, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                          const UUID& nodeID);
// Min may pass Max; neither edit corrects the other.
bool postVelocityMinEdit(double value, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                         const UUID& nodeID);
bool postVelocityMaxEdit(double value, const EditTarget<VelocityProcessor>& processor, const EditEngine& engine,
                         const UUID& nodeID);

// MARK: - Split

// Option 0 "Above" moves notes at or above the key, 1 "Below" those under it.
bool postSplitDirectionEdit(std::int64_t index, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                            const UUID& nodeID);
int splitDirectionIndex(bool isHigh);
bool postSplitKeyEdit(double value, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                      const UUID& nodeID);
bool postSplitChannelEdit(std::int64_t index, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                          const UUID& nodeID);
bool postSplitFromChannelEdit(std::int64_t index, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                              const UUID& nodeID);
bool postSplitStepsEdit(std::int64_t steps, const EditTarget<SplitProcessor>& processor, const EditEngine& engine,
                        const UUID& nodeID);

// MARK: - Toggle

// Which byte a slider of the toggle panel sets.
enum class ToggleByte { triggerNote, triggerCC, triggerThreshold, onData2, onData1, offData2, offData1 };
// Which message's status or size.
enum class ToggleMessage { on, off };

bool postToggleModeEdit(std::int64_t index, const EditTarget<ToggleProcessor>& processor, const EditEngine& engine,
                        const UUID& nodeID);
bool postToggleTriggerEdit(std::int64_t index, const EditTarget<ToggleProcessor>& processor, const EditEngine& engine,
                           const UUID& nodeID);
bool postToggleByteEdit(ToggleByte which, double value, const EditTarget<ToggleProcessor>& processor,
                        const EditEngine& engine, const UUID& nodeID);
// The status keeps the message kind only: channel nibble 0 (150 stores 144).
bool postToggleStatusEdit(ToggleMessage which, double value, const EditTarget<ToggleProcessor>& processor,
                          const EditEngine& engine, const UUID& nodeID);
std::uint8_t toggleStatusByte(double sliderValue);
// Option 0 "2 bytes" stores 2, any other 3; a stored 2 shows option 0.
bool postToggleSizeEdit(ToggleMessage which, std::int64_t index, const EditTarget<ToggleProcessor>& processor,
                        const EditEngine& engine, const UUID& nodeID);
int toggleSizeIndex(std::int64_t storedSize);
bool postToggleChangeChannelEdit(bool on, const EditTarget<ToggleProcessor>& processor, const EditEngine& engine,
                                 const UUID& nodeID);
bool postToggleOutputChannelEdit(std::int64_t index, const EditTarget<ToggleProcessor>& processor,
                                 const EditEngine& engine, const UUID& nodeID);

}  // namespace qv
