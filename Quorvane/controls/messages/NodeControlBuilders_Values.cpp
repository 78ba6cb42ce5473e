// The processor headers come first: they name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/messages/ConstantProcessor.h"
#include "Quorvane/processors/messages/CounterProcessor.h"
#include "Quorvane/processors/messages/DataReaderProcessor.h"
#include "Quorvane/processors/messages/HIDProcessor.h"
#include "Quorvane/processors/messages/KeyboardInputProcessor.h"
#include "Quorvane/processors/messages/KeyboardProcessor.h"
#include "Quorvane/processors/messages/LogicProcessor.h"
#include "Quorvane/processors/messages/ManipulatorProcessor.h"
#include "Quorvane/processors/messages/PanicProcessor.h"
#include "Quorvane/processors/notes/DuplicateProcessor.h"
#include "Quorvane/processors/notes/MicroTunerProcessor.h"
#include "Quorvane/processors/notes/RandomizerProcessor.h"
#include "Quorvane/processors/notes/RoundRobinProcessor.h"
#include "Quorvane/scripting/ScriptProcessor.h"

#include "Quorvane/controls/messages/NodeControlBuilders_Values.h"

#include <array>
#include <string>
#include <utility>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/messages/HIDDevicePickerControl.h"
#include "Quorvane/controls/messages/KeyboardControl.h"
#include "Quorvane/controls/messages/NodeControlBuilders_ValuesTable.h"
#include "platform/ui/Theme.h"

namespace qv {

using panels::contextFor;
using panels::table::Form;
using panels::table::makeRows;
using panels::table::Row;

namespace {

namespace tbl = panels::table;

// A function-local static is built on the first call, so the opener exists whenever it is first
// needed, whatever the initialisation order of other files. It starts empty. The reference is
// mutable because the setter swaps the value in place, while the "Edit Script" button reads the
// same object. There is no lock around it, so installing and clicking belong on the same thread.
ScriptEditorOpener& installedScriptEditorOpener() {
    static ScriptEditorOpener opener;
    return opener;
}

// Fills one options record for the buttons of these panels. The one title serves as the caption,
// the MIDI-learn name and the accessibility label, so the three cannot drift apart. The identifier
// is separate and optional.
std::shared_ptr<ActionButtonControl> valuePanelButton(std::string title, std::optional<std::string> identifier,
                                                      ui::Color accent, std::function<void()> action) {
    ActionButtonControl::Options o;
    o.title = title;
    o.midiLearnTitleText = title;
    // This is the last use of the title, so it can be moved. Moving it before the two copies above
    // would leave them with an unspecified string.
    o.accessibilityLabelText = std::move(title);
    o.accessibilityIdentifierText = std::move(identifier);
    o.accent = accent;
    o.action = std::move(action);
    return ActionButtonControl::make(std::move(o));
}

}  // namespace

// Swaps the new opener in and hands back the previous one, so a caller can restore it later by
// passing it in again. Passing an empty function uninstalls the opener.
ScriptEditorOpener setScriptEditorOpener(ScriptEditorOpener opener) {
    return std::exchange(installedScriptEditorOpener(), std::move(opener));
}

// MARK: - Input tools

NodeControlList makeKeyboardControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine) {
    // The context bundles the typed processor with the node id and the engine, and the rows below
    // draw on it. It tests false when the processor does not fit this tool, and it must be checked
    // before it is dereferenced.
    const auto context = contextFor<KeyboardProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = KeyboardProcessorConfig;
    // The keyboard is a finished control that gets the processor and engine itself, so it is
    // wrapped without a configuration member. The other rows each name the member they edit.
    return makeRows(
        *context, context->processor->configuration(),
        {tbl::control<C>(KeyboardControl::make(context->processor, nodeID, engine)),
         tbl::picker("Channel", tbl::channelTitles(""), &C::outputChannel), tbl::midiSlider("Velocity", &C::velocity),
         tbl::stepper("Octave", -2, 2, &C::octaveOffset, 1, "", true)},
        Form::postOnly);
}

NodeControlList makeKeyboardInputControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine) {
    // The three editable rows are bound to configuration members. The last row is only a label
    // showing the key layout and edits nothing.
    const auto context = contextFor<KeyboardInputProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = KeyboardInputProcessorConfig;
    // The two key rows that play notes.
    return makeRows(*context, context->processor->configuration(),
                    {tbl::stepper("Base Octave", 0, 8, &C::baseOctave), tbl::midiSlider("Velocity", &C::velocity),
                     tbl::picker("Channel", tbl::channelTitles(""), &C::outputChannel),
                     tbl::control<C>(LabelControl::make("QWERTY", "Z-M / Q-U"))},
                    Form::postOnly);
}

NodeControlList makeHIDControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<HIDProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = HIDProcessorConfig;
    // The device picker and the separator are ready-made controls with no member behind them. The
    // format of "Range" puts a plus-minus sign before the whole number, so 5 reads as ±5 around
    // "Center".
    return makeRows(*context, context->processor->configuration(),
                    {tbl::control<C>(HIDDevicePickerControl::make(nodeID, context->processor, engine)),
                     tbl::picker("Channel", tbl::channelTitles(""), &C::outputChannel),
                     tbl::control<C>(SeparatorControl::make("DEADZONE")), tbl::midiSlider("Center", &C::deadzoneCenter),
                     tbl::slider("Range", 0, 20, 1, "\u00B1%.0f", &C::deadzoneRange)},
                    Form::postOnly);
}

// MARK: - Micro-tuner, chord detector, script

namespace {

// This size ties together the preset tables, the name list, the padding and the slider loop. Index
// 0 is C and index 11 is B in all of them.
constexpr std::size_t kPitchClasses = 12;
using CentTable = std::array<std::int64_t, kPitchClasses>;
// Offsets are in cents from equal temperament, so equal tuning itself is all zeros.
constexpr CentTable kEqualTuning{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Rounded to whole cents. For example, the pure major third 5/4 is about 386.3 cents against 400
// in equal temperament, which gives -14 at index 4 (E).
constexpr CentTable kJustTuning{0, -10, 4, 16, -14, -2, -17, 2, 14, -16, 18, -12};
// Built on pure fifths, each about 1.955 cents wider than the tempered one. G is one fifth up and
// gets 2, D is two fifths up and gets 4, E is four fifths up and gets 8.
constexpr CentTable kPythagoreanTuning{0, -10, 4, -6, 8, -2, -12, 2, -8, 6, -4, 10};

// A document may hold fewer than twelve offsets: the missing ones are 0.
void padTuning(MicroTunerProcessorConfig& c) {
    // Only ever grows the vector. Entries already present keep their values, and a table longer
    // than twelve keeps its extra entries.
    if (c.tuningCents.size() < kPitchClasses) c.tuningCents.resize(kPitchClasses, 0);
}

}  // namespace

NodeControlList makeMicroTunerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<MicroTunerProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = MicroTunerProcessorConfig;
    // A local copy, so the padding on the next line does not touch the processor's own record. It
    // has to happen before the rows are built, because the cent sliders read by index without a
    // bounds check: with three stored offsets, the slider for B would read index 11 past the end.
    auto config = context->processor->configuration();
    padTuning(config);

    std::vector<Row<C>> rows{tbl::control<C>(LabelControl::make("Cent Offsets", "Per Pitch Class"))};
    // The row is filled in by hand because one choice replaces twelve offsets, which a row bound
    // to a single member cannot express.
    Row<C> preset;
    preset.kind = Row<C>::Kind::picker;
    preset.label = "Preset";
    preset.options = {"Custom", "Equal", "Just", "Pyth."};
    // Index 0 is "Custom", so a panel opened on offsets equal to the "Just" table still starts at
    // "Custom".
    preset.read = [](const C&) { return 0.0; };  // the offsets are not matched against the tables
    preset.changesOtherRows = true;              // the cent sliders show the chosen table
    preset.write = [](C& c, double index) {
        // The record passed in here need not be the padded copy made above. std::copy does not
        // grow its target, so the vector must have twelve entries before the copy below.
        padTuning(c);
        // The order must match the option titles above. The null entry holds the place of
        // "Custom", so the picker index can be used directly.
        const CentTable* tables[] = {nullptr, &kEqualTuning, &kJustTuning, &kPythagoreanTuning};
        const int i = static_cast<int>(index);
        // The range check keeps the null entry and any index outside the array from being used.
        // Index 2, for example, copies kJustTuning over the first twelve offsets, so E becomes
        // -14.
        if (i >= 1 && i <= 3) std::copy(tables[i]->begin(), tables[i]->end(), c.tuningCents.begin());
        return true;  // "Custom" posts the offsets unchanged
    };
    rows.push_back(std::move(preset));
    // Listed in the index order of the offset table, since the loop uses one index for both the
    // label and the value.
    static const char* const kNames[kPitchClasses] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Each slider captures its own index by value, because the callbacks run after the loop
    // variable is gone.
    for (std::size_t pc = 0; pc < kPitchClasses; ++pc) {
        Row<C> cents;
        cents.kind = Row<C>::Kind::slider;
        cents.label = kNames[pc];
        // One hundred cents is one semitone, so each pitch class can move by up to a semitone
        // either way.
        cents.lower = -100;
        cents.upper = 100;
        cents.format = "%.0f";
        // Unchecked indexing, which relies on the configuration having been padded before it is
        // shown.
        cents.read = [pc](const C& c) { return static_cast<double>(c.tuningCents[pc]); };
        cents.write = [pc](C& c, double v) {
            // Padding comes first because a resize can reallocate the vector. The element
            // reference passed to the store below must be taken afterwards.
            padTuning(c);
            return tbl::storeInto(c.tuningCents[pc], v);
        };
        rows.push_back(std::move(cents));
    }
    rows.push_back(tbl::stepper("Bend Range", 1, 24, &C::bendRange, 1, " st"));
    // Passes the padded copy rather than asking the processor again, since a fresh configuration
    // could be shorter than twelve entries.
    return makeRows(*context, config, rows, Form::postOnly);
}

// The command is addressed by node id alone, so no configuration is read or encoded. The action
// captures the engine pointer and the id by value and does not depend on this call's arguments
// staying alive.
NodeControlList makeChordDetectorControls(const UUID& nodeID, const std::shared_ptr<EngineThread>& engine) {
    return {valuePanelButton("Clear", "chord-detect-clear", ui::Theme::systemBlue(), [engine, nodeID] {
        postNodeOnlyCommand<EngineCommand::ClearChordDetector>(engine, nodeID);
    })};
}

NodeControlList makeScriptControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ScriptProcessor>(processor, nodeID, engine);
    if (!context) return {};
    // Used only for the picker's initial selection. Later choices work on the processor's current
    // record.
    const auto language = context->processor->configuration().language;
    // The language is stored before the record is encoded, so it stays
    // even when encoding fails, and shows at once without an engine.
    auto picker = PickerControl::make(
        "Language", {"JavaScript", "Lua", "AppleScript"}, panels::pickerIndex(language),
        [context = *context](int index) {
            // The picker position is the stored value: 0 is JavaScript, 1 is Lua, 2 is
            // AppleScript. Reordering the titles would change what saved records mean.
            context.processor->modifyConfiguration([index](ScriptProcessorConfig& c) { c.language = index; });
            // The configuration is read again after the change, so the posted record carries the
            // new language together with the other fields as they are now, not as they were when
            // the panel was built.
            auto encoded = context.processor->encodeConfiguration(context.processor->configuration());
            if (!encoded || !context.engine) return;
            // The last argument is the needsRebuild flag.
            postEngineCommand(
                EngineCommand(EngineCommand::ApplyToolConfigData{context.nodeID, std::move(encoded).value(), false}),
                context.engine);
        });
    auto edit = valuePanelButton("Edit Script", "script-edit", ui::Theme::systemBlue(), [context = *context] {
        // The opener is looked up at each click, so one installed or replaced after the panel was
        // built still takes effect. The test matters because calling an empty std::function
        // throws.
        if (const auto& open = installedScriptEditorOpener()) open(context.processor, context.nodeID, context.engine);
    });
    return {std::move(picker), std::move(edit)};
}

// MARK: - Value tools

NodeControlList makeConstantControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ConstantProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = ConstantProcessorConfig;
    return makeRows(*context, context->processor->configuration(), {tbl::midiSlider("Value", &C::value)},
                    Form::writeBack);
}

NodeControlList makeManipulatorControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                        const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ManipulatorProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = ManipulatorProcessorConfig;
    // The titles correspond to the operation by position, so a new one has to go where its enum
    // value falls. The factor, offset and clamp rows are present whichever operation is selected.
    return makeRows(*context, context->processor->configuration(),
                    {tbl::enumPicker("Operation",
                                     {"Pass", "Scale", "Offset", "Invert", "Clamp", "Add", "Subtract", "Multiply",
                                      "Min", "Max", "Average", "Clamp Dyn", "Wt. Mix", "Scale+Clamp", "Lerp"},
                                     &C::operation),
                     tbl::slider("Scale Factor", 0, 10, 0.01, "%.2f", &C::scaleFactor),
                     tbl::slider("Offset", -127, 127, 1, "%.0f", &C::offsetValue),
                     tbl::midiSlider("Clamp Min", &C::clampMin), tbl::midiSlider("Clamp Max", &C::clampMax)},
                    Form::writeBack);
}

NodeControlList makeLogicControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<LogicProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = LogicProcessorConfig;
    // The threshold row stays in place for the operations that compare A with B, so the panel
    // keeps the same rows for every choice.
    return makeRows(*context, context->processor->configuration(),
                    {tbl::enumPicker("Operation",
                                     {"A > Thresh", "A < Thresh", "A = Thresh", "A > B", "A < B", "A = B", "A \u2260 B",
                                      "In Range", "Out Range"},
                                     &C::operation),
                     tbl::midiSlider("Threshold", &C::threshold), tbl::midiSlider("True Value", &C::trueValue),
                     tbl::midiSlider("False Value", &C::falseValue)},
                    Form::writeBack);
}

NodeControlList makeCounterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                    const std::shared_ptr<EngineThread>& engine) {
    // The lower limit of 1 on "Step" means a step of zero cannot be chosen from this panel. "Min"
    // and "Max" each span 0 to 127, and neither row's limits follow the other's value.
    const auto context = contextFor<CounterProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = CounterProcessorConfig;
    // The steppers show the stored Doubles truncated and write whole Doubles back.
    return makeRows(*context, context->processor->configuration(),
                    {tbl::stepper("Min", 0, 127, &C::minValue), tbl::stepper("Max", 0, 127, &C::maxValue),
                     tbl::stepper("Step", 1, 64, &C::step), tbl::toggle("Wrap", &C::wrapMode),
                     tbl::picker("Trigger", {"Any", "Note On", "Note Off", "CC"}, &C::triggerType),
                     tbl::midiSlider("Trigger CC", &C::triggerCC), tbl::midiSlider("Threshold", &C::triggerThreshold),
                     tbl::toggle("Reset Enabled", &C::resetEnabled), tbl::midiSlider("Reset Note", &C::resetNote)},
                    Form::importThenPost);
}

NodeControlList makeDataReaderControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<DataReaderProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = DataReaderProcessorConfig;
    // "CC#" is there whatever the filter; only "Specific CC" reads it.
    return makeRows(*context, context->processor->configuration(),
                    {tbl::picker("Field", {"Data 1", "Data 2", "Channel"}, &C::field),
                     tbl::picker("Filter", {"Any", "Note On", "Note Off", "CC", "Specific CC"}, &C::filter),
                     tbl::stepper("CC#", 0, 127, &C::specificCC)},
                    Form::writeBack);
}

// MARK: - Randomizer, round robin, duplicate, panic

NodeControlList makeRandomizerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine) {
    // The rows form four groups, each a toggle followed by its own minimum and maximum. The bounds
    // stay visible while their toggle is off.
    const auto context = contextFor<RandomizerProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = RandomizerProcessorConfig;
    // Each bound writes only its own field: a minimum above its maximum is kept.
    return makeRows(
        *context, context->processor->configuration(),
        {tbl::toggle("Randomize Note", &C::randomizeNote), tbl::midiSlider("Note Min", &C::noteMin),
         tbl::midiSlider("Note Max", &C::noteMax), tbl::toggle("Randomize Velocity", &C::randomizeVelocity),
         tbl::midiSlider("Vel Min", &C::velocityMin), tbl::midiSlider("Vel Max", &C::velocityMax),
         tbl::toggle("Randomize CC Value", &C::randomizeCCValue), tbl::midiSlider("CC Min", &C::ccValueMin),
         tbl::midiSlider("CC Max", &C::ccValueMax), tbl::toggle("Randomize Pressure", &C::randomizePressure),
         tbl::midiSlider("Pressure Min", &C::pressureMin), tbl::midiSlider("Pressure Max", &C::pressureMax)},
        Form::writeBack);
}

NodeControlList makeRoundRobinControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<RoundRobinProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = RoundRobinProcessorConfig;
    // The stored start channel counts from 1, the list from 0.
    auto start = tbl::picker("Start Channel", tbl::channelTitles("Ch "), &C::startChannel);
    // Replaces the accessor that the picker set up for the plain member: stored channel 1 selects
    // index 0, and 16 selects index 15.
    start.read = [](const C& c) { return static_cast<double>(c.startChannel) - 1; };
    // The exact inverse of the read above, so index 0 is stored as 1. The two must change
    // together, or the list would show a different channel from the one chosen.
    start.write = [](C& c, double index) { return tbl::storeInto(c.startChannel, index + 1); };
    return makeRows(*context, context->processor->configuration(),
                    {tbl::stepper("Pool Size", 2, 16, &C::poolSize), std::move(start),
                     tbl::picker("Allocation", {"Round Robin", "LRU"}, &C::allocationMode)},
                    Form::writeBack);
}

NodeControlList makeDuplicateControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<DuplicateProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = DuplicateProcessorConfig;
    auto channels = tbl::channelTitles("Ch ");
    // Putting "Same" in front shifts the channel titles by one, so index 0 means "Same" and index
    // 1 is the first channel. The member can therefore hold the index as it is, without the
    // conversion the round robin's start channel needs.
    channels.insert(channels.begin(), "Same");
    // The delay moves in steps of 10, so from 0 it goes to 10 and then 20, up to 5000.
    return makeRows(*context, context->processor->configuration(),
                    {tbl::picker("Output Channel", std::move(channels), &C::outputChannel),
                     tbl::stepper("Transpose", -48, 48, &C::transposeSteps, 1, "", true),
                     tbl::slider("Velocity Scale %", 1, 200, 1, "%.0f", &C::velocityScale),
                     tbl::stepper("Delay (ms)", 0, 5000, &C::delayMs, 10, "ms")},
                    Form::writeBack);
}

// The chain is fetched at the moment of the call, not when the panel is built, so a later change
// of chain is respected. A null processor and a null chain both end in doing nothing.
void sendPanicNow(const std::shared_ptr<PanicProcessor>& processor) {
    // The chain's own hop carries each message to the engine thread.
    if (const auto chain = processor ? processor->engineChain() : nullptr) PanicProcessor::sendPanic(0, *chain);
}

NodeControlList makePanicControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<PanicProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = PanicProcessorConfig;
    // The button does not look at the node's enabled flag; -1 at the left
    // end of "Trigger CC" lets no controller fire the panic.
    auto send = valuePanelButton("Send Panic Now", "panic-sendNow", ui::Theme::systemOrange(),
                                 [processor = context->processor] { sendPanicNow(processor); });
    // Kept in a variable instead of being returned at once, because the slider needs one more
    // setting after it has been created.
    auto rows =
        makeRows(*context, context->processor->configuration(),
                 {tbl::control<C>(std::move(send)), tbl::slider("Trigger CC", -1, 127, 1, "%.0f", &C::triggerCC),
                  tbl::midiSlider("Trigger Value", &C::triggerValue)},
                 Form::writeBack);
    // Index 1 is the "Trigger CC" row, so this must follow if the rows are reordered. The size
    // check and the cast skip the step when there is no slider there. The raw pointer only borrows
    // the control, which the list still owns.
    if (auto* trigger = rows.size() > 1 ? dynamic_cast<SliderControl*>(rows[1].get()) : nullptr)
        trigger->setValueWord(-1, "Off");
    return rows;
}

}  // namespace qv
