// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"

#include "Quorvane/controls/sequencers/NodeControlBuilders_Generator.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/sequencers/MidiGeneratorAddStepControl.h"
#include "Quorvane/controls/sequencers/MidiGeneratorStepListControl.h"
#include "Quorvane/controls/sequencers/MidiGeneratorSteps.h"
#include "Quorvane/controls/PanelRowControls.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "platform/ui/QtFilePanels.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/FilePanels.h"

namespace qv {

namespace {

using Config = MidiGeneratorProcessorConfig;

// The function-local static is the one slot for the override. It is returned as a reference to the
// pointer, so the setter assigns through it and the getter below reads the same slot. Null means
// no override is installed.
ui::FilePanels*& installedGeneratorFilePanels() {
    static ui::FilePanels* panels = nullptr;
    return panels;
}

// The choice is made on each call, so an override takes effect at the next click even for rows
// already built. The Qt panels are created only when a call finds no override, and then live until
// the process ends.
ui::FilePanels& generatorFilePanels() {
    if (auto* installed = installedGeneratorFilePanels()) return *installed;
    static ui::QtFilePanels panels;
    return panels;
}

// A stored mode as its picker's index: the nearest of the three options.
int generatorModeIndex(std::int64_t mode) {
    // Clamping in 64 bits before the cast keeps a large stored value from wrapping into the list:
    // 7 gives 2, -3 gives 0. This only picks the option to show; the stored mode is not changed.
    return static_cast<int>(std::clamp<std::int64_t>(mode, 0, 2));
}

// The last component of the path, as a file URL names it.
std::string generatorFileName(const std::string& path) {
    if (path.empty()) return "No file";
    // Trailing slashes are skipped first, so "/a/b/" gives end 3 and slash 2 and reads "b". A path
    // of slashes alone has no such character and reads "/".
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    const auto slash = path.find_last_of('/', end);
    // Both the start and the length depend on whether a slash was found: "song.mid" has none, so
    // the substring runs from 0 for end + 1 = 8 characters.
    return path.substr(slash == std::string::npos ? 0 : slash + 1, slash == std::string::npos ? end + 1 : end - slash);
}

// One title serves as the visible text and the MIDI learn text. Only Start/Stop passes the stopped
// and running titles, which let its text change without a rebuild. Buttons given no identifier are
// found by one taken from the title they were built with, such as "button-reload".
std::shared_ptr<ActionButtonControl> generatorButton(const std::string& title, const std::string& label,
                                                     std::optional<std::string> identifier, ui::Color accent,
                                                     std::function<bool()> enabled, std::function<void()> action,
                                                     std::optional<std::string> stoppedTitle = std::nullopt,
                                                     std::optional<std::string> runningTitle = std::nullopt) {
    ActionButtonControl::Options options;
    options.stoppedTitle = std::move(stoppedTitle);
    options.runningTitle = std::move(runningTitle);
    options.title = title;
    options.midiLearnTitleText = title;
    options.accessibilityLabelText = label;
    options.accessibilityIdentifierText = std::move(identifier);
    options.accent = accent;
    options.isEnabledProvider = std::move(enabled);
    options.action = std::move(action);
    return ActionButtonControl::make(std::move(options));
}

// The defaults suit data bytes, which move by 1 and show no unit; the time rows pass 10 and "ms"
// instead.
std::shared_ptr<StepperControl> generatorStepper(const std::string& label, StepperRange range, std::int64_t value,
                                                 std::function<void(std::int64_t)> onChange, std::int64_t step = 1,
                                                 std::string suffix = "") {
    return StepperControl::make(label, range, value, step, std::move(suffix), false, std::move(onChange));
}

// A stored message may be shorter than its kind needs, so a missing byte is shown as the fallback
// instead of being read past the end. The fallback is for display: the step's bytes stay as they
// are until the row is edited.
std::uint8_t generatorByte(const GeneratorStepConfig& step, std::size_t index, std::uint8_t fallback) {
    return index < step.bytes.size() ? step.bytes[index] : fallback;
}

std::vector<MidiGeneratorStepListControl::Row> generatorListRows(const Config& config) {
    std::vector<MidiGeneratorStepListControl::Row> rows;
    rows.reserve(config.steps.size());
    for (std::size_t i = 0; i < config.steps.size(); ++i) {
        const auto& step = config.steps[i];
        auto summary = generatorStepSummary(step);
        // The values are given by position, so their order must match the fields of Row. Numbers
        // count from 1 while the index counts from 0, and the wait falls back to the
        // configuration's delay for a step that has none of its own.
        rows.push_back({step.id, std::to_string(i + 1), std::move(summary.type), std::move(summary.channel),
                        std::move(summary.data), std::to_string(generatorStepWait(step, config.delayMs)) + "ms"});
    }
    return rows;
}

}  // namespace

// The pointer is only stored, so the caller must keep the panels alive until it installs others or
// passes null.
void setMidiGeneratorFilePanels(ui::FilePanels* panels) {
    installedGeneratorFilePanels() = panels;
}

void applyMidiGeneratorEdit(bool needsRebuild, const MidiGeneratorMutation& mutation,
                            const std::shared_ptr<MidiGeneratorProcessor>& processor,
                            const std::shared_ptr<EngineThread>& engine, const UUID& nodeID) {
    if (!processor) return;
    // The mutation works on a copy, so the processor receives the edit and the selection rule's
    // result together in one store.
    Config copy = processor->configuration();
    if (mutation) mutation(copy);
    // Runs after the mutation because that may have removed or cleared the selection. With steps
    // present, a missing selection becomes the first step; an id that matches no step is left as
    // it is.
    ensureGeneratorSelection(copy);
    // Stored before encoding, so that it stays stored when encoding fails.
    processor->modifyConfiguration([&copy](Config& c) { c = copy; });
    // The same copy that was just stored is encoded, and the mutation ran only once, so the posted
    // record and the stored configuration agree.
    auto encoded = processor->encodeConfiguration(copy);
    if (!encoded || !engine) return;
    postEngineCommand(
        EngineCommand(EngineCommand::ApplyToolConfigData{nodeID, std::move(encoded).value(), needsRebuild}), engine);
}

NodeControlList makeMidiGeneratorFileSection(const Config& config, const UUID& nodeID,
                                             const std::shared_ptr<EngineThread>& engine) {
    const ui::Color accent = ui::Theme::accent();
    // Captured by value because the button runs this long after the builder has returned.
    auto choose = [engine, nodeID] {
        ui::OpenPanelOptions options;
        options.title = "Choose File";
        options.canChooseFiles = true;
        options.canChooseDirectories = false;
        options.allowsMultipleSelection = false;
        // Any file: the generator's readers take what they are given as untrusted.
        const auto paths = generatorFilePanels().runOpen(options);
        // An empty result means the panel was cancelled. The engine is tested only here, so the
        // panel opens without one too, and the choice is then dropped.
        if (paths.empty() || !engine) return;
        // Multiple selection is off, so the first path is the choice. The path is not written to
        // the configuration here; the engine does that when it handles the command.
        postEngineCommand(EngineCommand(EngineCommand::LoadMidiGeneratorFile{nodeID, paths.front()}), engine);
    };
    auto reload = [engine, nodeID] { postNodeOnlyCommand<EngineCommand::ReloadMidiGeneratorFile>(engine, nodeID); };
    // The configuration supplies only these texts; the buttons carry just the engine and the node.
    // A mode above the list, such as 7, reads "SysEx File", in step with the source picker, which
    // then shows its last option.
    return {SeparatorControl::make(config.sourceMode == 1 ? "MIDI File" : "SysEx File"),
            LabelControl::make("File", generatorFileName(config.filePath)),
            generatorButton("Choose File", "Choose File", std::nullopt, accent, {}, std::move(choose)),
            generatorButton("Reload", "Reload", std::nullopt, accent, {}, std::move(reload))};
}

NodeControlList makeMidiGeneratorStepFields(const GeneratorStepConfig& step, int kind, const MidiGeneratorEdit& edit) {
    // The callbacks outlive the step, which belongs to the caller's configuration, so they keep
    // its id. An id also still finds the step after a move, where an index would hit another one.
    const UUID id = step.id;
    // The setters for the two data bytes are shared by the kinds below. Both ask for a rebuild,
    // since the step list shows the same bytes as text.
    auto data1 = [edit, id](std::int64_t v) { edit(true, [id, v](Config& c) { setGeneratorStepData1(c, id, v); }); };
    auto data2 = [edit, id](std::int64_t v) { edit(true, [id, v](Config& c) { setGeneratorStepData2(c, id, v); }); };
    const StepperRange byteRange{0, 127};
    switch (kind) {
        case 0:
            // The note picker's index is the note number itself, so its options must run from note
            // 0 upwards: byte 60 selects "C4". Missing bytes show as note 60 and velocity 100.
            return {PickerControl::make("Note", generatorNoteOptions(), generatorByte(step, 1, 60), data1),
                    generatorStepper("Velocity", byteRange, generatorByte(step, 2, 100), data2)};
        case 1:
            return {PickerControl::make("Note", generatorNoteOptions(), generatorByte(step, 1, 60), data1)};
        case 2:
            return {generatorStepper("CC", byteRange, generatorByte(step, 1, 1), data1),
                    generatorStepper("Value", byteRange, generatorByte(step, 2, 127), data2)};
        case 3:
            return {generatorStepper("Program", byteRange, generatorByte(step, 1, 0), data1)};
        case 4:
            // A bend is one value of 14 bits kept in two data bytes of seven bits, low part first:
            // 00 40 is 64 * 128 = 8192, the centre, and 7F 7F is 16383.
            return {generatorStepper("Bend", {0, 16383}, generatorStepBendValue(step), [edit, id](std::int64_t v) {
                edit(true, [id, v](Config& c) { setGeneratorStepBend(c, id, v); });
            })};
        case 5:
            return {generatorStepper("Pressure", byteRange, generatorByte(step, 1, 64), data1)};
        default:
            // System-exclusive bytes are not edited here.
            return {LabelControl::make("SysEx", std::to_string(step.bytes.size()) + " bytes")};
    }
}

NodeControlList makeMidiGeneratorStepSection(const Config& config, const MidiGeneratorEdit& edit) {
    NodeControlList rows;
    rows.push_back(SeparatorControl::make("Steps"));
    // The list gets the selection as stored, while the editor below uses an index that falls back
    // to the first step. With a stale id the list therefore highlights nothing although the editor
    // shows step 1.
    rows.push_back(MidiGeneratorStepListControl::make(
        generatorListRows(config), generatorShownSelection(config),
        [edit](const UUID& id) { edit(true, [id](Config& c) { selectGeneratorStep(c, id); }); }));

    const int index = generatorSelectedIndex(config);
    const int count = static_cast<int>(config.steps.size());
    // The bounds test guards every use of the index below. With count 0 it is false whatever the
    // index is.
    const bool hasSelection = index >= 0 && index < count;
    // With no steps the buttons stay, so that a first step can be added.
    const std::optional<UUID> selectedID =
        hasSelection ? std::optional<UUID>(config.steps[static_cast<std::size_t>(index)].id) : std::nullopt;
    const ui::Color accent = ui::Theme::accent();
    // Turns a plain step function into a button action. The optional id is copied in at build
    // time, and the action does nothing when there was no step to act on.
    auto onSelected = [edit, selectedID](void (*mutation)(Config&, const UUID&)) {
        return [edit, selectedID, mutation] {
            if (!selectedID) return;
            edit(true, [id = *selectedID, mutation](Config& c) { mutation(c, id); });
        };
    };
    // These flags are fixed until the next rebuild, which is why moves and deletes ask for one.
    // With two steps and index 0, up is off and down is on, since 0 < 1.
    const bool canMoveUp = hasSelection && index > 0;
    const bool canMoveDown = hasSelection && index < count - 1;
    // The button leaves at least one step in place.
    const bool canDelete = hasSelection && count > 1;
    // The four weights belong to the four controls in order, so a control added or removed here
    // needs its weight changed too.
    rows.push_back(InlineControlsRowControl::make(
        {generatorButton(
             "\u2191", "Move selected step up", "midi-generator-move-up", accent, [canMoveUp] { return canMoveUp; },
             onSelected(moveGeneratorStepUp)),
         generatorButton(
             "\u2193", "Move selected step down", "midi-generator-move-down", accent,
             [canMoveDown] { return canMoveDown; }, onSelected(moveGeneratorStepDown)),
         MidiGeneratorAddStepControl::make([edit, selectedID](std::uint8_t status) {
             // The id is passed on as an optional, because adding must also work when there is no
             // step to insert after.
             edit(true, [status, selectedID](Config& c) { insertGeneratorStep(c, status, selectedID); });
         }),
         generatorButton(
             "Delete", "Delete", "midi-generator-delete-step", ui::Theme::systemRed(),
             [canDelete] { return canDelete; }, onSelected(deleteGeneratorStep))},
        std::vector<double>{0.42, 0.42, 1.2, 1.2}, 4));
    if (!hasSelection) return rows;

    const auto& step = config.steps[static_cast<std::size_t>(index)];
    const UUID id = step.id;
    // The kind comes from the bytes, not from a stored field: 90 3C 00, a note on with velocity 0,
    // gives kind 1 and shows as "Note Off".
    const int kind = generatorStepKind(step);
    rows.push_back(SeparatorControl::make("Selected Step"));
    rows.push_back(PickerControl::make(
        "Type", {"Note On", "Note Off", "CC", "Program", "Pitch Bend", "Aftertouch", "SysEx"}, kind,
        [edit, id](int k) { edit(true, [id, k](Config& c) { changeGeneratorStepType(c, id, k); }); }));
    // A system-exclusive message carries no channel, so kind 6 gets no channel row.
    if (kind != 6) {
        std::vector<std::string> channels;
        // The titles run from 1 to 16 but the picker works with indexes 0 to 15: status B4 has
        // index 4 and shows "5".
        for (int c = 1; c <= 16; ++c) channels.push_back(std::to_string(c));
        rows.push_back(PickerControl::make("Channel", channels, generatorStepChannel(step), [edit, id](int ch) {
            edit(true, [id, ch](Config& c) { setGeneratorStepChannel(c, id, ch); });
        }));
    }
    for (auto& field : makeMidiGeneratorStepFields(step, kind, edit)) rows.push_back(std::move(field));
    // Shows the step's own wait, or the configuration's delay when it has none. An edit writes the
    // step's own wait, and rebuilds because the list shows it as well.
    rows.push_back(generatorStepper(
        "Wait", {0, 10000}, generatorStepWait(step, config.delayMs),
        [edit, id](std::int64_t v) { edit(true, [id, v](Config& c) { setGeneratorStepWait(c, id, v); }); }, 10, "ms"));
    // Only a note on has a gate. This is the one edit in the section that asks for no rebuild:
    // neither the list nor the set of rows depends on the gate.
    if (kind == 0)
        rows.push_back(generatorStepper(
            "Gate", {0, 10000}, generatorStepGate(step),
            [edit, id](std::int64_t v) { edit(false, [id, v](Config& c) { setGeneratorStepGate(c, id, v); }); }, 10,
            "ms"));
    // Kinds with fewer rows are filled up to the height of a note on. A note off lacks Velocity
    // and Gate, two rows of 22, and gets a spacer of 44.
    if (const double filler = generatorStepFieldsFiller(kind); filler > 0)
        rows.push_back(FixedSpacerControl::make(filler));
    return rows;
}

NodeControlList makeMidiGeneratorControls(const std::shared_ptr<ToolProcessor>& toolProcessor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine) {
    auto processor = std::dynamic_pointer_cast<MidiGeneratorProcessor>(toolProcessor);
    // A null processor and one of another class both end here with no rows.
    if (!processor) return {};
    // The rows are all built from this one snapshot. The callbacks go back to the processor when
    // they run, so they work on the configuration of that moment.
    const Config config = processor->configuration();
    const bool running = processor->isRunning();

    // Holds the processor and engine by shared pointer, so both stay alive as long as a row keeps
    // a copy of the edit.
    const MidiGeneratorEdit edit = [processor, engine, nodeID](bool needsRebuild, const MidiGeneratorMutation& m) {
        applyMidiGeneratorEdit(needsRebuild, m, processor, engine, nodeID);
    };
    // Builds a change handler from a setter. The inner value is generic because pickers pass an
    // int and steppers a 64-bit integer; the cast gives the setter one type for both.
    auto field = [edit](bool needsRebuild, auto set) {
        return [edit, needsRebuild, set](auto value) {
            edit(needsRebuild, [set, value](Config& c) { set(c, static_cast<std::int64_t>(value)); });
        };
    };

    NodeControlList rows;
    // The title follows the running state the engine reports; the click acts on the state at the click.
    auto startStop = [processor, engine, nodeID] {
        if (!engine) return;
        postEngineCommand(EngineCommand(EngineCommand::SetGeneratorRunning{nodeID, !processor->isRunning()}), engine);
    };
    auto panic = [engine, nodeID] { postNodeOnlyCommand<EngineCommand::PanicGenerator>(engine, nodeID); };
    auto source = [edit, engine, nodeID](int v) {
        edit(true, [v](Config& c) {
            c.sourceMode = v;
            // Returning to the steps selects the first one even if another was selected before;
            // with no steps the selection is cleared.
            if (v == 0) c.selectedStepID = c.steps.empty() ? std::nullopt : std::optional<UUID>(c.steps.front().id);
        });
        // Posted after the edit, so that the engine receives the new source mode before it is told
        // to read the file again.
        if (v != 0) postNodeOnlyCommand<EngineCommand::ReloadMidiGeneratorFile>(engine, nodeID);
    };
    // The title starts from the state at build time; the last two arguments are the texts it
    // switches between as the engine reports.
    auto startStopButton = generatorButton(running ? "Stop" : "Start", "Start or stop MIDI Generator", std::nullopt,
                                           ui::Theme::systemGreen(), {}, std::move(startStop), "Start", "Stop");
    rows.push_back(InlineControlsRowControl::make(
        {std::move(startStopButton),
         generatorButton("Panic", "Send all notes off from MIDI Generator", std::nullopt, ui::Theme::systemRed(), {},
                         std::move(panic)),
         PickerControl::make("Source", {"Steps", "MIDI", "SysEx"}, generatorModeIndex(config.sourceMode),
                             std::move(source))},
        std::vector<double>{0.8, 0.8, 1.4}, 4));

    // Tests the exact value, unlike the picker, which shows the nearest option.
    auto middle = config.sourceMode == 0 ? makeMidiGeneratorStepSection(config, edit)
                                         : makeMidiGeneratorFileSection(config, nodeID, engine);
    for (auto& row : middle) rows.push_back(std::move(row));

    rows.push_back(StrongDividerControl::make());
    rows.push_back(PickerControl::make("Repeat", {"Once", "N times", "Loop"}, generatorModeIndex(config.repeatMode),
                                       field(true, [](Config& c, std::int64_t v) { c.repeatMode = v; })));
    // Only the exact value 1 brings the Count row, so changing the mode must rebuild while
    // changing the count need not.
    if (config.repeatMode == 1)
        rows.push_back(generatorStepper("Count", {1, 999}, config.repeatCount,
                                        field(false, [](Config& c, std::int64_t v) { c.repeatCount = v; })));
    rows.push_back(SeparatorControl::make("Trigger"));
    rows.push_back(PickerControl::make("Trigger", {"Manual", "Note", "CC"}, generatorModeIndex(config.triggerMode),
                                       field(true, [](Config& c, std::int64_t v) { c.triggerMode = v; })));
    // The rows follow the exact mode here too: a stored 7 shows "CC" in the picker but adds
    // neither of these rows.
    if (config.triggerMode == 2) {
        rows.push_back(generatorStepper("CC", {0, 127}, config.triggerCC, field(false, [](Config& c, std::int64_t v) {
                                            c.triggerCC = edit::clampedUInt8(v, 0, 255);
                                        })));
        rows.push_back(generatorStepper(
            "Min", {0, 127}, config.triggerThreshold,
            field(false, [](Config& c, std::int64_t v) { c.triggerThreshold = edit::clampedUInt8(v, 0, 255); })));
    } else if (config.triggerMode == 1) {
        // The picker's index is the note number, so "D4" stores 62.
        rows.push_back(PickerControl::make(
            "Note", generatorNoteOptions(), config.triggerNote,
            field(false, [](Config& c, std::int64_t v) { c.triggerNote = edit::indexToUInt8(v); })));
    }
    return rows;
}

}  // namespace qv
