/*
 * Builds the rows shown for one processor: each builder narrows the generic processor to its own
 * class, takes a snapshot of the configuration, and creates controls whose callbacks post edits.
 * The typed context (processor, engine and node id) is the shared thread: it is copied into the
 * callbacks, which outlive the builder call. Data goes one way at build time, from configuration
 * to row, and comes back only through the posted edits. The stored values double as picker
 * positions in many rows, so the order of titles matters as much as their wording. Conditional
 * rows are decided while building, which means a changed flag needs a newly built panel.
 */
#include "Quorvane/controls/notes/NodeControlBuilders_NoteTools.h"

#include <algorithm>
#include <string>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/messages/KeystrokeProcessor.h"
#include "Quorvane/processors/messages/PNMapperProcessor.h"
#include "Quorvane/processors/messages/SetProcessor.h"
#include "Quorvane/processors/messages/ToggleProcessor.h"
#include "Quorvane/processors/notes/ChordProcessor.h"
#include "Quorvane/processors/notes/DurationProcessor.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/notes/LatchProcessor.h"
#include "Quorvane/processors/notes/ScaleProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PanelShapes.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/messages/KeystrokeShortcutControl.h"
#include "Quorvane/controls/messages/ProgramMapControls.h"
#include "Quorvane/controls/notes/NoteMapEditor.h"
#include "Quorvane/controls/notes/NoteToolEdits.h"
#include "platform/ui/Theme.h"

namespace qv {

using panels::contextFor;
using panels::pickerIndex;
using panels::postFieldEdit;
using panels::postTruncatedEdit;

namespace {

// A 0...127 slider of a byte (or wider) field: step 1, shown as a whole number.
std::shared_ptr<SliderControl> byteSlider(const char* label, double upper, double value,
                                          std::function<void(double)> onChange) {
    // The upper bound is a parameter because the pitch wheel row goes to 16383 while the other
    // callers pass 127. The callback gets the slider's double as it is; turning it into a stored
    // integer is left to the edit, so 63.7 dragged on "Min" is stored as 63.
    return SliderControl::make(label, {0, upper}, value, 1, "%.0f", std::move(onChange));
}

// Fits an edit function that takes value, processor, engine and node id to a stepper, whose
// callback delivers just the new value. The four adapters differ in the type of that value, which
// must match the control: a 64-bit integer for steppers, an index for pickers, a flag for toggles,
// a double for sliders.
template <typename Processor, typename Edit>
auto intEdit(const NodeEditContext<Processor>& context, Edit edit) {
    // The context is captured by copy, since the control keeps this closure long after the
    // builder's local context is gone.
    return [context, edit](std::int64_t v) { edit(v, context.processor, context.engine, context.nodeID); };
}

// The picker counterpart: the value is the position of the chosen title, so the edit behind it has
// to know the order in which the row lists its titles.
template <typename Processor, typename Edit>
auto indexEdit(const NodeEditContext<Processor>& context, Edit edit) {
    return [context, edit](int i) { edit(i, context.processor, context.engine, context.nodeID); };
}

// The toggle counterpart: the edit receives the new state of the switch, not a request to flip the
// stored one.
template <typename Processor, typename Edit>
auto boolEdit(const NodeEditContext<Processor>& context, Edit edit) {
    return [context, edit](bool on) { edit(on, context.processor, context.engine, context.nodeID); };
}

// The slider counterpart, used with edits that accept a fractional value and reduce it themselves.
template <typename Processor, typename Edit>
auto doubleEdit(const NodeEditContext<Processor>& context, Edit edit) {
    return [context, edit](double v) { edit(v, context.processor, context.engine, context.nodeID); };
}

// A decoration of one of the "Semitones" buttons, learning onto a trigger port.
MIDILearnDescriptor semitoneButtonLearn(const UUID& nodeID, const std::shared_ptr<EngineThread>& engine,
                                        const char* portID, const char* displayName) {
    // The two buttons of one stepper need separate bindings, so each gets a descriptor with its
    // own port and name instead of sharing the port of the row.
    MIDILearnDescriptor descriptor;
    descriptor.nodeID = nodeID;
    descriptor.portID = portID;
    descriptor.displayName = displayName;
    // A button is either down or up, so the learned value spans 0 to 1 and not the semitone range
    // of the row.
    descriptor.range = {0, 1};
    descriptor.defaultTriggerMode = MIDILearnTriggerMode::momentary;
    descriptor.placement = MIDILearnDotPlacement::stepper;
    // The port name is copied into a string of the closure's own, so a later call does not depend
    // on the pointer passed in. The engine may be null; the call then posts nothing.
    descriptor.clearLiveValue = [engine, nodeID, port = std::string(portID)] {
        postClearLiveValue(engine, nodeID, port);
    };
    return descriptor;
}

}  // namespace

// MARK: - Transpose, split, velocity, gate

NodeControlList makeTransposeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine) {
    // The builder's guard: a processor of another class, such as a split processor passed here,
    // gives no context and therefore an empty list instead of a panel with wrong fields.
    const auto context = contextFor<TransposeProcessor>(processor, nodeID, engine);
    if (!context) return {};
    // Taken out of the optional result so that the callbacks below can capture a plain context by
    // value.
    const auto ctx = *context;
    const TransposeProcessorConfig c = ctx.processor->configuration();
    // The Octaves row shows the octaves of the semitones as they are now,
    // whichever row changed them, so that its steps start from what it shows.
    const auto octavesRow = std::make_shared<std::weak_ptr<StepperControl>>();
    // The semitones row is created first, yet its callback must reach the octaves row, so both
    // share a slot that is filled once the second row exists. The slot holds a weak pointer: the
    // octaves callback also captures this function, and a strong pointer would make that row keep
    // itself alive.
    const auto showOctaves = [octavesRow](std::int64_t semitones) {
        // The count drops the remainder toward zero: 14 semitones show +1, -13 show -1 and -5 show
        // 0.
        if (const auto row = octavesRow->lock()) row->setValue(transposeOctaveCount(semitones));
    };
    // A semitone step posts the value it was given and then refreshes the octaves row from that
    // same value, so going from 12 to 11 turns the octave count from +1 to 0.
    auto semitones = StepperControl::make("Semitones", {-kTransposeSemitoneLimit, kTransposeSemitoneLimit}, c.semitones,
                                          1, "", true, [ctx, showOctaves](std::int64_t v) {
                                              postTransposeSemitonesEdit(v, ctx.processor, ctx.engine, ctx.nodeID);
                                              showOctaves(v);
                                          });
    // Plus and minus are learned separately here, in addition to any binding the row gets as a
    // whole.
    semitones->configureMinusMIDILearn(
        semitoneButtonLearn(nodeID, engine, kSemitonesDownPortID, kSemitonesDownDisplayName));
    semitones->configurePlusMIDILearn(semitoneButtonLearn(nodeID, engine, kSemitonesUpPortID, kSemitonesUpDisplayName));
    // Weak again, because the rows refer to each other and strong captures in both callbacks would
    // form a cycle that is never freed.
    const std::weak_ptr<StepperControl> semitonesRow = semitones;
    // An octave step keeps the semitone remainder, so the count asked for is not necessarily the
    // count that results. From -5 semitones the row shows 0 and "+" asks for 1; the semitones
    // become 7, which is still 0 whole octaves, and the row has to be set back to 0.
    auto octaves =
        StepperControl::make("Octaves", {-10, 10}, transposeOctaveCount(c.semitones), 1, "", true,
                             [ctx, semitonesRow, showOctaves](std::int64_t v) {
                                 // The locked pointer lives until the end of the callback, which
                                 // keeps the raw pointer handed to the edit valid. When the
                                 // semitones row is gone the edit gets null and the refresh is
                                 // skipped.
                                 const auto row = semitonesRow.lock();
                                 postTransposeOctavesEdit(v, ctx.processor, ctx.engine, ctx.nodeID, row.get());
                                 // This must follow the edit, because the edit is what moves the
                                 // semitones row to its new value; reading earlier would show the
                                 // octaves of the old one.
                                 if (row) showOctaves(row->configValue());
                             });
    *octavesRow = octaves;
    // The semitones row stays first and the octaves row second; the optional channel row goes last
    // so that it does not shift their positions.
    NodeControlList rows{semitones, octaves};
    // The stored channel counts from 0 while the titles count from 1: a stored 5 selects "Ch 6".
    if (c.fromChannelOnly)
        rows.push_back(PickerControl::make("Channel", channelOptionTitles(), pickerIndex(c.fromChannel),
                                           indexEdit(ctx, postTransposeChannelEdit)));
    return rows;
}

// Three rows are fixed, and up to two more depend on flags that this panel itself does not offer.
NodeControlList makeSplitControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    // Same guard as in the other builders: anything but a split processor ends here with no rows.
    const auto context = contextFor<SplitProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    const SplitProcessorConfig c = ctx.processor->configuration();
    // The direction is stored as a flag but shown as a list, so it is translated both ways: true
    // is "Above" at position 0, false is "Below" at position 1. Swapping the titles would require
    // changing the helper and the edit as well.
    NodeControlList rows{
        PickerControl::make("Direction", {"Above", "Below"}, splitDirectionIndex(c.isHigh),
                            indexEdit(ctx, postSplitDirectionEdit)),
        byteSlider("Split Key", 127, static_cast<double>(c.splitKey), doubleEdit(ctx, postSplitKeyEdit)),
        PickerControl::make("Channel", channelOptionTitles(), pickerIndex(c.outputChannel),
                            indexEdit(ctx, postSplitChannelEdit))};
    // When both optional rows are present this one is row 3 and "Steps" row 4; without it "Steps"
    // moves up to row 3. Code that addresses rows by position has to take the flags into account.
    if (c.fromChannelOnly)
        rows.push_back(PickerControl::make("From Ch", channelOptionTitles(), pickerIndex(c.fromChannel),
                                           indexEdit(ctx, postSplitFromChannelEdit)));
    // The step count matters only for notes that are transposed on their way, so the row depends
    // on that flag. MIDI learn finds ports by row label, and "Steps" matches none, so this row has
    // no binding.
    if (c.transposeMoved)
        rows.push_back(StepperControl::make("Steps", {-127, 127}, c.transposeSteps, 1, "", true,
                                            intEdit(ctx, postSplitStepsEdit)));
    return rows;
}

// A fixed panel of five rows. A field without a row here, such as the one for note-off velocities,
// keeps its stored value when another row is edited.
NodeControlList makeVelocityControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<VelocityProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    // One snapshot feeds the five rows, so they describe the same state of the processor.
    const VelocityProcessorConfig c = ctx.processor->configuration();
    // The mode titles stand in the order of the stored numbers, so 0 is "Clip", 1 is "Scale" and 2
    // is "Pass". The scale is shown with its unit, as in "100%", and the shift with a sign when it
    // is positive.
    return {
        StepperControl::make("Scale %", {0, 200}, c.scalePercent, 1, "%", false, intEdit(ctx, postVelocityScaleEdit)),
        StepperControl::make("Shift", {-127, 127}, c.shiftValue, 1, "", true, intEdit(ctx, postVelocityShiftEdit)),
        PickerControl::make("Mode", {"Clip", "Scale", "Pass"}, pickerIndex(c.clipMode),
                            indexEdit(ctx, postVelocityModeEdit)),
        byteSlider("Min", 127, static_cast<double>(c.minValue), doubleEdit(ctx, postVelocityMinEdit)),
        byteSlider("Max", 127, static_cast<double>(c.maxValue), doubleEdit(ctx, postVelocityMaxEdit))};
}

// One row, counted in milliseconds. The step is 10, so "+" at 250 gives 260, while the lower bound
// of 1 keeps the gate from being set to zero length.
NodeControlList makeDurationControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<DurationProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    // The control's range reaches 10000, but the range MIDI learn maps onto ends at 5000; the two
    // are set in different places.
    return {StepperControl::make("Duration ms", {1, 10000}, ctx.processor->configuration().durationMs, 10, "ms", false,
                                 intEdit(ctx, postDurationEdit))};
}

// MARK: - Override and toggle

NodeControlList makeSetControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                const std::shared_ptr<EngineThread>& engine) {
    // This panel and the toggle panel write many similar fields, so an enum value in each callback
    // tells the shared edit function which field is meant.
    const auto context = contextFor<SetProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    const SetProcessorConfig c = ctx.processor->configuration();
    // The helper may hold the context by reference because it is used only inside this function.
    // The callback it creates must copy the context, since the row keeps it after the function
    // returns.
    const auto flag = [&ctx](const char* label, bool on, SetOverride which) {
        return ToggleControl::make(
            label, on, [ctx, which](bool v) { postSetOverrideEdit(which, v, ctx.processor, ctx.engine, ctx.nodeID); });
    };
    // The same capture rule applies here. The upper bound is passed on because one of these
    // values, the pitch wheel, is wider than 7 bits.
    const auto value = [&ctx](const char* label, double upper, double shown, SetValue which) {
        return byteSlider(label, upper, shown, [ctx, which](double v) {
            postSetValueEdit(which, v, ctx.processor, ctx.engine, ctx.nodeID);
        });
    };
    // The rows do not depend on the flags: the eighteen are there even when an override is off, so
    // a value can be prepared beforehand. Moving a value slider leaves its flag alone. A switch
    // and its slider often share a label, and the MIDI-learn port then goes to the slider.
    return {flag("Note", c.overrideNote, SetOverride::note),
            value("Note", 127, c.noteValue, SetValue::note),
            flag("On Velocity", c.overrideOnVelocity, SetOverride::onVelocity),
            value("On Velocity", 127, c.onVelocityValue, SetValue::onVelocity),
            flag("Off Velocity", c.overrideOffVelocity, SetOverride::offVelocity),
            value("Off Velocity", 127, c.offVelocityValue, SetValue::offVelocity),
            flag("CC Value", c.overrideCCValue, SetOverride::ccValue),
            value("CC #", 127, c.ccController, SetValue::ccController),
            value("CC Value", 127, c.ccValue, SetValue::ccValue),
            flag("Program", c.overrideProgram, SetOverride::program),
            value("Program", 127, c.programValue, SetValue::program),
            flag("Pressure", c.overridePressure, SetOverride::pressure),
            value("Pressure", 127, c.pressureValue, SetValue::pressure),
            flag("Pitch Wheel", c.overridePitchWheel, SetOverride::pitchWheel),
            value("Pitch Wheel", 16383, c.pitchWheelValue, SetValue::pitchWheel),
            flag("Channel", c.overrideChannel, SetOverride::channel),
            PickerControl::make("Channel", channelOptionTitles(), pickerIndex(c.channelValue),
                                indexEdit(ctx, postSetChannelEdit)),
            flag("Duplicate Message", c.duplicate, SetOverride::duplicate)};
}

// The panel describes two messages, one for on and one for off, with parallel rows; the enum
// passed to each helper says which message or byte a row writes.
NodeControlList makeToggleControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ToggleProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    const ToggleProcessorConfig c = ctx.processor->configuration();
    // Data bytes share one edit function and differ in the field selected, with 127 as the upper
    // bound of each.
    const auto byte = [&ctx](const char* label, double shown, ToggleByte which) {
        return byteSlider(label, 127, shown, [ctx, which](double v) {
            postToggleByteEdit(which, v, ctx.processor, ctx.engine, ctx.nodeID);
        });
    };
    // The slider moves in single steps from 128 to 240, but the edit keeps only the start of each
    // block of sixteen, leaving out the channel part: 159.6 is stored as 144 and 200 as 192.
    const auto status = [&ctx](const char* label, double shown, ToggleMessage which) {
        return SliderControl::make(label, {128, 240}, shown, 1, "%.0f", [ctx, which](double v) {
            postToggleStatusEdit(which, v, ctx.processor, ctx.engine, ctx.nodeID);
        });
    };
    // The callback reports a list position, not a byte count: position 0 stores a size of 2. A
    // stored size of 0 is shown as "3 bytes" and stays 0 until the user picks an entry.
    const auto size = [&ctx](const char* label, std::int64_t stored, ToggleMessage which) {
        return PickerControl::make(label, {"2 bytes", "3 bytes"}, toggleSizeIndex(stored), [ctx, which](int i) {
            postToggleSizeEdit(which, i, ctx.processor, ctx.engine, ctx.nodeID);
        });
    };
    // The on message takes rows 5 to 8 and the off message rows 9 to 12, in the same order. The
    // label "CC#" is matched to its port although the port spells it "CC #", so renaming a row can
    // cost it its binding.
    return {
        PickerControl::make("Mode", {"Toggle", "Momentary"}, pickerIndex(c.mode), indexEdit(ctx, postToggleModeEdit)),
        PickerControl::make("Trigger", {"Note", "CC", "Program"}, pickerIndex(c.triggerType),
                            indexEdit(ctx, postToggleTriggerEdit)),
        byte("Note", c.triggerNote, ToggleByte::triggerNote),
        byte("CC#", c.triggerCC, ToggleByte::triggerCC),
        byte("Threshold", c.triggerThreshold, ToggleByte::triggerThreshold),
        byte("On Value", c.onData2, ToggleByte::onData2),
        status("On Status", c.onStatus, ToggleMessage::on),
        byte("On Data1", c.onData1, ToggleByte::onData1),
        size("On Size", c.onSize, ToggleMessage::on),
        byte("Off Value", c.offData2, ToggleByte::offData2),
        status("Off Status", c.offStatus, ToggleMessage::off),
        byte("Off Data1", c.offData1, ToggleByte::offData1),
        size("Off Size", c.offSize, ToggleMessage::off),
        ToggleControl::make("Change Channel", c.changeChannel, boolEdit(ctx, postToggleChangeChannelEdit)),
        PickerControl::make("Output Channel", channelOptionTitles(), pickerIndex(c.outputChannel),
                            indexEdit(ctx, postToggleOutputChannelEdit))};
}

// MARK: - Chord, scale, latch

NodeControlList makeChordControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    // Same guard as above; the list of presets is not even built for another class.
    const auto context = contextFor<ChordProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    const ChordProcessorConfig c = ctx.processor->configuration();
    // A title's position is the number stored as the preset, so "Major" is 0 and "Custom" is 45.
    // Inserting or reordering titles would change the meaning of saved configurations, and
    // "Custom" has to stay last for the clamp below.
    const std::vector<std::string> presets{
        "Major", "Minor",  "Dim",     "Aug",     "Sus2",   "Sus4",  "Maj7",  "Dom7",     "Min7",  "MinMaj7",
        "Dim7",  "m7b5",   "Aug7",    "AugMaj7", "7b5",    "6",     "m6",    "6/9",      "m6/9",  "9",
        "Maj9",  "m9",     "mMaj9",   "add9",    "madd9",  "11",    "m11",   "13",       "m13",   "Maj13",
        "7b9",   "7#9",    "7#11",    "9#11",    "7b9b13", "7sus4", "7sus2", "Maj7sus4", "9sus4", "13sus4",
        "Power", "Octave", "5th+Oct", "madd4",   "sus24",  "Custom"};
    // Every preset past the list is the custom chord.
    const int shown = pickerIndex(std::min<std::int64_t>(c.preset, static_cast<std::int64_t>(presets.size()) - 1));
    // With 46 titles a stored preset of 60 is clamped to 45 and reads "Custom". The clamp affects
    // the display only, and picking another preset leaves the stored custom intervals in place.
    return {PickerControl::make("Preset", presets, shown, indexEdit(ctx, postChordPresetEdit)),
            ToggleControl::make("Suppress Root", c.suppressRoot, boolEdit(ctx, postChordSuppressRootEdit))};
}

// Three pickers whose positions are the stored numbers.
NodeControlList makeScaleControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ScaleProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    const ScaleProcessorConfig c = ctx.processor->configuration();
    // Keys are counted in semitones from C, so a root key of 3 shows "D#". Scale types above the
    // custom one are clamped to it: a stored 12 reads "Custom" and is rewritten only when the user
    // picks a scale.
    return {PickerControl::make("Key", {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"},
                                pickerIndex(c.rootKey), indexEdit(ctx, postScaleKeyEdit)),
            PickerControl::make("Scale",
                                {"Major", "Natural Minor", "Harmonic Minor", "Pent. Major", "Pent. Minor", "Blues",
                                 "Chromatic", "Whole Tone", "Diminished", "Custom"},
                                pickerIndex(std::min<std::int64_t>(c.scaleType, ScaleProcessorConfig::kCustomScale)),
                                indexEdit(ctx, postScaleTypeEdit)),
            PickerControl::make("Direction", {"Nearest", "Always Up", "Always Down"}, pickerIndex(c.direction),
                                indexEdit(ctx, postScaleDirectionEdit))};
}

// Two independent flags; switching one carries the other along as stored, so both can be on at
// once.
NodeControlList makeLatchControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<LatchProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    const LatchProcessorConfig c = ctx.processor->configuration();
    // The switches show the snapshot's state at first and post one field each through the flag
    // adapter.
    return {ToggleControl::make("Toggle Mode", c.toggleMode, boolEdit(ctx, postLatchToggleModeEdit)),
            ToggleControl::make("Exclusive Mode", c.exclusiveMode, boolEdit(ctx, postLatchExclusiveModeEdit))};
}

// MARK: - Note map

NodeControlList makeKeyMapperControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine) {
    // Unlike the fixed panels, the number of rows here depends on the data, so adding or removing
    // a route asks for a rebuild, while an octave step does not.
    const auto context = contextFor<KeyMapperProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    const KeyMapperProcessorConfig c = ctx.processor->configuration();
    // The octave shift is limited to four octaves either way and stays at position 0, whatever the
    // number of routes below it.
    NodeControlList rows{
        StepperControl::make("Octave", {-4, 4}, c.octaveShift, 1, "", true, intEdit(ctx, postKeyMapperOctaveEdit)),
        SeparatorControl::make("Active Remaps")};
    // Each row captures its own copy of the route, because the snapshot ends with this function.
    // Removal goes by value and not by position, so a route that is listed twice disappears twice.
    for (const auto& route : c.routes)
        rows.push_back(NoteMapRemapControl::make(
            route.from, route.to, [ctx, route] { postNoteMapRemove(ctx.processor, ctx.engine, ctx.nodeID, route); }));
    // The hint takes the place of the list, so the heading above it is never followed directly by
    // the divider.
    if (c.routes.empty()) rows.push_back(NoteMapHintControl::make(kNoteMapHintText));
    rows.push_back(NoteMapDividerControl::make());
    rows.push_back(SeparatorControl::make("Create Remap"));
    // The pair being composed is kept per node outside the panel. Without that, the rebuild after
    // adding a route would put the two pickers back to their defaults.
    const NoteMapDraft draft = NoteMapDraftStore::shared().draftOrDefault(nodeID);
    rows.push_back(NoteMapAddControl::make(
        draft.from, draft.to,
        [nodeID](std::uint8_t from, std::uint8_t to) {
            // Changing a picker only records the draft; nothing is posted to the engine until the
            // pair is added.
            NoteMapDraftStore::shared().setDraft(nodeID, {from, to});
        },
        [ctx](std::uint8_t from, std::uint8_t to) {
            // The edit decides what an add means: a note mapped to itself posts nothing, and a
            // pair that is already there is not listed a second time.
            return postNoteMapAdd(ctx.processor, ctx.engine, ctx.nodeID, from, to);
        }));
    return rows;
}

// MARK: - Keystroke

NodeControlList makeKeystrokeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine) {
    // This builder posts through generic field edits that take a pointer to the configuration
    // member, so it needs no edit function for each row.
    const auto context = contextFor<KeystrokeProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    using C = KeystrokeProcessorConfig;
    // The snapshot also decides below which rows exist, so a change of type, "Any Value" or mode
    // shows its rows only in a panel built afterwards.
    const C c = ctx.processor->configuration();
    // The member pointer names the byte to write, and fractions are cut off: 63.9 is stored as 63.
    // The context is again copied into the callback and only borrowed by the helper.
    const auto slider = [&ctx](const char* label, std::uint8_t value, std::uint8_t C::*field) {
        return byteSlider(label, 127, value, [ctx, field](double v) { postTruncatedEdit(ctx, field, v); });
    };
    // Types 0 and 1 are the two note triggers, following the order of the titles below; they share
    // the note row.
    const bool noteType = c.triggerType == 0 || c.triggerType == 1;
    // A stored type outside the five titles shows a dash and is left alone. It still gets the "Any
    // Value" row, since only type 4 is excluded there.
    NodeControlList rows{
        SeparatorControl::make("TRIGGER"),
        PickerControl::make("Type", {"Note On", "Note Off", "CC", "Program Change", "Any"}, pickerIndex(c.triggerType),
                            [ctx](int i) { postFieldEdit(ctx, &C::triggerType, i); })};
    // Type 4 already accepts any message, so there is no particular value that this switch could
    // widen.
    if (c.triggerType != 4)
        rows.push_back(
            ToggleControl::make("Any Value", c.triggerAny, [ctx](bool on) { postFieldEdit(ctx, &C::triggerAny, on); }));
    // At most one of the next three rows appears: they belong to different types, and each is
    // dropped once any value is accepted.
    if (noteType && !c.triggerAny) rows.push_back(slider("Note", c.triggerNote, &C::triggerNote));
    if (c.triggerType == 2 && !c.triggerAny) rows.push_back(slider("CC #", c.triggerCC, &C::triggerCC));
    if (c.triggerType == 3 && !c.triggerAny) rows.push_back(slider("Program", c.triggerProgram, &C::triggerProgram));
    // The minimum applies to the velocity of a note-on or the value of a CC, not to which note or
    // controller it is, so it stays when any value is accepted.
    if (c.triggerType == 0 || c.triggerType == 2)
        rows.push_back(slider("Min Value", c.triggerMinValue, &C::triggerMinValue));
    // The extra first title shifts the numbering against the other channel pickers: here 0 is
    // "Any" and "Ch 16" is stored as 16, where the others store 15.
    std::vector<std::string> channels{"Any"};
    for (auto& title : channelOptionTitles()) channels.push_back(std::move(title));
    rows.push_back(PickerControl::make("Channel", channels, pickerIndex(c.triggerChannel),
                                       [ctx](int i) { postFieldEdit(ctx, &C::triggerChannel, i); }));
    // The key row gets the processor itself instead of a value and a callback, and it takes care
    // of the key and its modifiers.
    rows.push_back(KeystrokeShortcutControl::make(ctx.processor, nodeID, engine));
    rows.push_back(SeparatorControl::make("ACTION"));
    rows.push_back(PickerControl::make("Mode", {"Press + Release", "Key Down only", "Key Up only"},
                                       pickerIndex(c.actionType),
                                       [ctx](int i) { postFieldEdit(ctx, &C::actionType, i); }));
    // The delay separates press and release, so it has a row only in mode 0, where both are sent;
    // a key-down-only or key-up-only action has nothing to space out.
    if (c.actionType == 0)
        rows.push_back(StepperControl::make("Delay (ms)", {0, 5000}, c.slownessMs, 10, "ms", false,
                                            [ctx](std::int64_t v) { postFieldEdit(ctx, &C::slownessMs, v); }));
    return rows;
}

// MARK: - Program map

NodeControlList makeProgramMapControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine) {
    // Laid out like the note map: the active remaps, a divider, then the pair being composed. The
    // number of rows again follows the data.
    const auto context = contextFor<PNMapperProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto ctx = *context;
    // The table is reduced to a list of source and target pairs first, since the rows, the reset
    // button and the hint all depend on how many there are.
    const auto remaps = programMapRemaps(ctx.processor->configuration().mapTable);
    NodeControlList rows{SeparatorControl::make("Active Remaps")};
    // Only the source program is captured, by value, as it is enough to identify the entry to
    // remove.
    for (const auto& [from, to] : remaps)
        rows.push_back(ProgramMapRemapControl::make(
            from, to, [ctx, from] { removeProgramMapRemap(ctx.processor, ctx.engine, ctx.nodeID, from); }));
    // The reset button appears from two remaps on; a single one can be taken away with its own
    // row.
    if (remaps.size() >= 2) {
        // The title, the MIDI-learn title and the accessibility label are separate options, so a
        // new wording has to be set in all three places.
        ActionButtonControl::Options reset;
        reset.title = "Reset All";
        reset.midiLearnTitleText = "Reset All";
        reset.accessibilityLabelText = "Reset All";
        reset.accent = ui::Theme::systemRed();
        // The callback owns a copy of the context, as the button outlives this scope.
        reset.action = [ctx] { resetProgramMap(ctx.processor, ctx.engine, ctx.nodeID); };
        rows.push_back(ActionButtonControl::make(std::move(reset)));
    }
    // This cannot appear together with the reset button, because one needs an empty list and the
    // other at least two entries.
    if (remaps.empty()) rows.push_back(ProgramMapHintControl::make(kProgramMapHintText));
    rows.push_back(ProgramMapDividerControl::make());
    rows.push_back(SeparatorControl::make("Create Remap"));
    // As in the note map, the draft is kept by node id so that an unfinished pair survives a
    // rebuild of the panel.
    const auto [from, to] = ProgramMapDraftStore::shared().draftOrDefault(nodeID);
    // The first callback needs only the node id, since a draft is no configuration change. The
    // second holds the full context because it posts an edit, and its result is returned to the
    // row.
    rows.push_back(ProgramMapAddControl::make(
        from, to, [nodeID](std::uint8_t f, std::uint8_t t) { storeProgramMapDraft(nodeID, f, t); },
        [ctx](std::uint8_t f, std::uint8_t t) {
            return addProgramMapRemap(ctx.processor, ctx.engine, ctx.nodeID, f, t);
        }));
    return rows;
}

}  // namespace qv
