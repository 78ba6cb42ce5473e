// The MIDI generator's panel: the rows it shows for a configuration, the
// commands its rows post, the configuration its edits store, and grabs of it
// with steps, with none and in file mode.
#include <gtest/gtest.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/testing/ToolHarness.h"

#include <QLineEdit>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/sequencers/MidiGeneratorAddStepControl.h"
#include "Quorvane/controls/sequencers/MidiGeneratorStepListControl.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_Generator.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/PanelRowControls.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/FilePanels.h"
#include "platform/ui/core/testing/ScriptedFilePanels.h"

namespace qv {
namespace {

using Config = MidiGeneratorProcessorConfig;
using Bytes = std::vector<std::uint8_t>;

// Only the bytes are set. The id, wait and gate keep their defaults, which the expectations below
// rely on when they read "Wait: 500ms" and "Gate: 0ms".
GeneratorStepConfig stepOf(Bytes bytes) {
    GeneratorStepConfig step;
    step.bytes = std::move(bytes);
    return step;
}

// Turns a row into one line of text so that a whole panel can be compared as a list. Values are
// read from the text layers, so a test sees what is drawn and not what the configuration holds. A
// control of an unlisted class reads "?" and shows up as a mismatch.
std::string describe(const NodeControl& row) {
    if (const auto* r = dynamic_cast<const InlineControlsRowControl*>(&row)) {
        std::string text = "(";
        // The text starts as "(", so a size above 1 means that a child has been written and a
        // space is due.
        for (const auto& child : r->controls()) text += (text.size() > 1 ? " " : "") + describe(*child);
        return text + ")";
    }
    // Takes the current title, which for Start/Stop changes with the reported state.
    if (const auto* r = dynamic_cast<const ActionButtonControl*>(&row)) return "[" + r->options().title + "]";
    if (dynamic_cast<const MidiGeneratorAddStepControl*>(&row)) return "[+ Add]";
    if (const auto* r = dynamic_cast<const PickerControl*>(&row)) return r->label() + ": " + r->valueLayer()->string();
    if (const auto* r = dynamic_cast<const StepperControl*>(&row))
        return r->label() + ": " + r->valueTextLayer()->string();
    if (const auto* r = dynamic_cast<const LabelControl*>(&row))
        return r->labelLayer()->string() + ": " + r->valueLayer()->string();
    if (const auto* r = dynamic_cast<const SeparatorControl*>(&row)) return "-- " + r->title().value_or("");
    if (const auto* r = dynamic_cast<const MidiGeneratorStepListControl*>(&row))
        return "list " + std::to_string(r->rows().size());
    if (dynamic_cast<const StrongDividerControl*>(&row)) return "==";
    if (dynamic_cast<const FixedSpacerControl*>(&row)) return "spacer " + std::to_string(int(row.height()));
    return "?";
}

// A generator node's panel in a test host, and the engine it posts to.
class GeneratorPanel {
public:
    // The configuration is changed before the rows are built, so the first build shows it. A given
    // processor is used as it is, which lets a test drive it from outside. Without an engine the
    // pointer stays null.
    explicit GeneratorPanel(std::function<void(Config&)> configure = {}, bool withEngine = true,
                            std::shared_ptr<MidiGeneratorProcessor> generator = nullptr)
        : processor(generator ? std::move(generator) : std::make_shared<MidiGeneratorProcessor>()),
          engine(withEngine ? EngineThread::create(std::make_shared<DefaultProcessorFactory>()) : nullptr) {
        if (configure) processor->modifyConfiguration(configure);
        build();
    }

    // Replaces every row, so pointers and references taken from the old ones must be fetched
    // again. An edit does not call this; a test calls it where the application would rebuild.
    void build() {
        rows = makeMidiGeneratorControls(processor, node, engine);
        view.setControls(rows);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        for (const auto& row : rows) all.push_back(describe(*row));
        return all;
    }
    // The rows from the one that reads `first` up to the divider.
    std::vector<std::string> linesFrom(const std::string& first) const {
        // If the first line is missing, both iterators are the end and the result is empty, so a
        // comparison fails and at(1) throws.
        const auto all = lines();
        auto at = std::find(all.begin(), all.end(), first);
        auto end = std::find(at, all.end(), "==");
        return {at, end};
    }
    // Adds up the rows that linesFrom lists, including the first and excluding the divider. A
    // first line that is not found gives 0.
    double heightFrom(const std::string& first) const {
        double height = 0;
        bool counting = false;
        for (const auto& row : rows) {
            const auto text = describe(*row);
            if (text == "==") break;
            counting = counting || text == first;
            if (counting) height += row->height();
        }
        return height;
    }

    // Offers the action to each row in turn and stops at the first that takes it. With two rows of
    // one label the upper one wins, so tests of the trigger's note use a file source, where no
    // step rows exist. False means that no row took it, as for a disabled button.
    bool act(const std::string& identifier) {
        for (const auto& row : rows)
            if (row->performAccessibilityAction(identifier)) return true;
        return false;
    }
    bool pick(const std::string& identifier, const std::string& title) {
        // The answer must be queued before the action, because the action opens the menu and needs
        // the choice at once.
        view.presenter().chooseInNextPopUp(title);
        return act(identifier);
    }
    template <typename T>
    T* find(const std::function<bool(const T&)>& matches = {}) const {
        // The rows are flattened so that controls inside an inline row, such as Delete, are found
        // too. The first match is returned, and it belongs to the current rows only.
        for (const auto& control : flattenNodeControls(rows))
            if (auto* t = dynamic_cast<T*>(control.get()); t && (!matches || matches(*t))) return t;
        return nullptr;
    }
    StepperControl& stepper(const std::string& label) const {
        auto* s = find<StepperControl>([&](const StepperControl& c) { return c.label() == label; });
        // Throwing ends the test with the label in the message, where a null reference would crash
        // the whole run.
        if (!s) throw std::logic_error("no stepper " + label);
        return *s;
    }
    // Looks up the identifier and not the title, since the title of Start/Stop can change while
    // its identifier stays.
    ActionButtonControl& button(const std::string& identifier) const {
        auto* b =
            find<ActionButtonControl>([&](const ActionButtonControl& c) { return c.buttonIdentifier() == identifier; });
        if (!b) throw std::logic_error("no button " + identifier);
        return *b;
    }
    // Types a value into a top-level stepper row and commits it.
    void type(const std::string& label, const std::string& text) {
        auto& s = stepper(label);
        // A press in the middle of the value opens the text field, which the next lines need.
        view.press(s, {s.valueFrame().midX(), 10});
        ASSERT_TRUE(s.textField());
        // A failed assertion returns from this helper only; the calling test goes on.
        s.textField()->setText(QString::fromStdString(text));
        // Sends the command of the Return key, which commits the typed text.
        s.doCommandBySelector("insertNewline:");
    }

    std::vector<EngineCommand> commands() {
        // Draining empties the queue, so each call gives just the commands posted since the last
        // one. A test that does not want earlier commands calls this and drops the result.
        return engine ? engine->drainCommandQueueForTesting() : std::vector<EngineCommand>{};
    }
    // The single command posted, a configuration record, decoded as the engine would.
    std::pair<Config, bool> onlyRecord() {
        // Takes the queue, so it can be called once for each edit. The checks use EXPECT with an
        // early return, since the ASSERT macros need a function that returns nothing.
        const auto posted = commands();
        EXPECT_EQ(posted.size(), 1u);
        if (posted.size() != 1) return {};
        const auto* apply = posted[0].as<EngineCommand::ApplyToolConfigData>();
        EXPECT_TRUE(apply);
        if (!apply) return {};
        EXPECT_EQ(apply->nodeID, node);
        // Importing into a new processor shows that the posted bytes alone carry the
        // configuration; reading the panel's own processor would prove nothing about them.
        auto decoded = std::make_shared<MidiGeneratorProcessor>();
        decoded->importConfig(apply->configData);
        return {decoded->configuration(), apply->needsRebuild};
    }
    Config stored() const { return processor->configuration(); }

    std::shared_ptr<MidiGeneratorProcessor> processor;
    std::shared_ptr<EngineThread> engine;
    UUID node = UUID::random();
    NodeControlList rows;
    testing::NodeControlTestHost view{320};  // the node's default width
};

// Replaces all steps, so each gets a new id and ids taken earlier no longer match. The selection
// is given as an index and stored as an id; without one it is cleared, and stays so until an edit
// applies the selection rule.
void setSteps(Config& c, std::vector<Bytes> steps, std::optional<std::size_t> selected = std::nullopt) {
    c.steps.clear();
    for (auto& bytes : steps) c.steps.push_back(stepOf(std::move(bytes)));
    // at() throws for an index beyond the new steps, so a mistake in a test does not pass
    // unnoticed.
    c.selectedStepID = selected ? std::optional<UUID>(c.steps.at(*selected).id) : std::nullopt;
}

std::vector<Bytes> notes(std::size_t n) {
    std::vector<Bytes> all;
    // Each step gets its own note, 60, 61 and so on, so that the steps can be told apart.
    for (std::size_t i = 0; i < n; ++i) all.push_back({0x90, static_cast<std::uint8_t>(60 + i), 100});
    return all;
}

TEST(MidiGeneratorPanel, ANewGeneratorShowsItsHeadStepEditorAndTail) {
    GeneratorPanel panel;
    // The whole panel is compared in order, so a row that is added, moved or renamed fails here
    // first. A new generator holds one note on, which is why the step editor is filled.
    EXPECT_EQ(panel.lines(),
              (std::vector<std::string>{"([Start] [Panic] Source: Steps)", "-- Steps", "list 1",
                                        "([\u2191] [\u2193] [+ Add] [Delete])", "-- Selected Step", "Type: Note On",
                                        "Channel: 1", "Note: C4", "Velocity: 100", "Wait: 500ms", "Gate: 0ms",
                                        "==", "Repeat: Once", "-- Trigger", "Trigger: Manual"}));
    const auto& head = dynamic_cast<const InlineControlsRowControl&>(*panel.rows[0]);
    EXPECT_EQ(head.weights(), (std::vector<double>{0.8, 0.8, 1.4}));
    EXPECT_EQ(head.spacing(), 4);
    // Row 3 is the button row: head, heading and list come before it.
    const auto& buttons = dynamic_cast<const InlineControlsRowControl&>(*panel.rows[3]);
    EXPECT_EQ(buttons.weights(), (std::vector<double>{0.42, 0.42, 1.2, 1.2}));
    EXPECT_EQ(panel.button("button-start").options().accessibilityLabelText, "Start or stop MIDI Generator");
    EXPECT_EQ(panel.button("midi-generator-move-up").options().accessibilityLabelText, "Move selected step up");
    // A processor of another class gives no rows at all.
    EXPECT_TRUE(makeMidiGeneratorControls(std::make_shared<TransposeProcessor>(), panel.node, panel.engine).empty());
    // Building must not post anything; only the user's actions do.
    EXPECT_TRUE(panel.commands().empty());

    // The dispatcher builds the same rows for a generator node.
    const auto node = CanvasNode::make(UUID::random(), ToolType::midiGenerator, "MIDI Generator", {0, 0}, {240, 400},
                                       true, true, false, {}, panel.processor);
    const auto dispatched = makeNodeControls(node, panel.engine);
    // Comparing the count and the head row is enough to see that the dispatcher reached this
    // builder.
    ASSERT_EQ(dispatched.size(), panel.rows.size());
    EXPECT_EQ(describe(*dispatched[0]), panel.lines()[0]);
}

TEST(MidiGeneratorPanel, StartStopShowsTheBuiltStateAndActsOnTheStateAtTheClick) {
    // Declared before the harness, which keeps a pointer to the timers and so must be destroyed
    // first.
    testing::VirtualTimers timers;
    testing::ToolHarness<MidiGeneratorProcessor> harness(&timers.timers);
    harness.processor->start();
    ASSERT_TRUE(harness.processor->isRunning());
    // Shares the harness's processor, so that the test can start and stop it behind the panel's
    // back.
    GeneratorPanel panel({}, true, harness.processor);
    EXPECT_EQ(panel.lines()[0], "([Stop] [Panic] Source: Steps)");

    // The click only posts a command. The queue is drained by the test and not run, so the
    // processor is still running after it.
    ASSERT_TRUE(panel.act("button-stop"));
    auto posted = panel.commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(*posted[0].as<EngineCommand::SetGeneratorRunning>(),
              (EngineCommand::SetGeneratorRunning{panel.node, false}));

    harness.processor->stop();  // on its own, after the panel was built
    // Nobody has reported the stop to the button, so it still reads "Stop" and keeps that
    // identifier.
    EXPECT_EQ(panel.button("button-stop").options().title, "Stop");
    ASSERT_TRUE(panel.act("button-stop"));
    posted = panel.commands();
    ASSERT_EQ(posted.size(), 1u);
    // The command asks for a start, although the button reads "Stop": the action looked at the
    // processor when it was clicked. An action that used the state at build time would have sent
    // false again.
    EXPECT_EQ(*posted[0].as<EngineCommand::SetGeneratorRunning>(),
              (EngineCommand::SetGeneratorRunning{panel.node, true}));

    ASSERT_TRUE(panel.act("button-panic"));
    posted = panel.commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(*posted[0].as<EngineCommand::PanicGenerator>(), EngineCommand::PanicGenerator{panel.node});

    // Without an engine neither posts nor changes anything.
    GeneratorPanel offline({}, false);
    const auto before = offline.stored();
    // The action counts as taken even though it has no engine to post to, so true is expected
    // here, not false.
    EXPECT_TRUE(offline.act("button-start"));
    EXPECT_TRUE(offline.act("button-panic"));
    EXPECT_EQ(offline.stored(), before);
}

TEST(MidiGeneratorPanel, StartStopFollowsTheRunningStateTheEngineReports) {
    GeneratorPanel panel;  // built stopped
    ASSERT_EQ(panel.lines()[0], "([Start] [Panic] Source: Steps)");
    // The reference may be kept for the whole test because nothing rebuilds the rows.
    auto& button = panel.button("button-start");
    struct Step {
        std::optional<double> isRunning;  // none: the runtime carries no running state
        const char* shown;
    };
    // The order of the steps matters. The one without a state follows 1.0 and must keep "Stop",
    // which shows that a missing report changes nothing. 0.7 counts as running and 0.2 as stopped.
    for (const Step& step :
         {Step{1.0, "Stop"}, Step{std::nullopt, "Stop"}, Step{0.0, "Start"}, Step{0.7, "Stop"}, Step{0.2, "Start"}}) {
        // A new state for each step, so that no value is left over from the one before.
        CanvasRuntimeStore::NodeState runtime;
        if (step.isRunning) runtime.liveDisplayState["isRunning"] = *step.isRunning;
        panel.view.host().updateRuntime(runtime);
        // The option and the drawn text are checked apart, since updating the one does not prove
        // that the other was redrawn.
        EXPECT_EQ(button.options().title, step.shown);
        EXPECT_EQ(button.textLayer()->string(), step.shown) << "what the node shows";
    }
    // The identifier stays the built one, so a screen reader's action still finds the button.
    CanvasRuntimeStore::NodeState running;
    running.liveDisplayState["isRunning"] = 1;
    panel.view.host().updateRuntime(running);
    EXPECT_TRUE(panel.act("button-start"));
    EXPECT_EQ(panel.commands().size(), 1u);
}

TEST(MidiGeneratorPanel, TheStepListKeepsItsScrollAcrossARebuildAndShowsTheSelectedStep) {
    // Ten steps with index 6 selected. Four rows fit in view, so the largest offset is 10 - 4 = 6.
    GeneratorPanel panel([](Config& c) { setSteps(c, notes(10), 6); });
    // A function and not a pointer, because each build replaces the list control.
    const auto list = [&] { return panel.find<MidiGeneratorStepListControl>(); };
    ASSERT_TRUE(list());
    // A negative distance scrolls towards the end, so -4 moves the offset from 0 to 4.
    list()->scroll(false, 0, -4);
    ASSERT_EQ(list()->scrollOffset(), 4);
    panel.build();  // as after an edit of the panel's own
    // Rows 4 to 7 are in view and include the selected row 6, so the offset has no reason to
    // change.
    EXPECT_EQ(list()->scrollOffset(), 4);
    EXPECT_EQ(list()->selectedStepID(), panel.stored().steps[6].id);

    // Scrolled away from the selected step, the rebuilt list brings it back in view.
    list()->scroll(false, 0, 100);
    // 100 is far more than the list can move, so the offset stops at 0. Rows 0 to 3 are then in
    // view and the selected row 6 is not.
    ASSERT_EQ(list()->scrollOffset(), 0);
    panel.build();
    EXPECT_EQ(list()->scrollOffset(), 3);  // rows 3...6 of four visible

    // A list with fewer steps takes the largest offset it still has.
    list()->scroll(false, 0, -100);
    panel.processor->modifyConfiguration([](Config& c) { setSteps(c, notes(6), 5); });
    // The list went to its end at offset 6. With six steps the largest offset is 6 - 4 = 2, and
    // rows 2 to 5 then also show the selected last step.
    panel.build();
    EXPECT_EQ(list()->scrollOffset(), 2);
}

TEST(MidiGeneratorPanel, SourceStepsSelectsTheFirstStepAndAFileSourceReloadsTheFile) {
    GeneratorPanel panel([](Config& c) { setSteps(c, notes(3), 1); });
    // The source is already "Steps", yet picking it again counts as an edit and moves the
    // selection from the second step to the first.
    ASSERT_TRUE(panel.pick("picker-source", "Steps"));
    const auto [record, rebuild] = panel.onlyRecord();
    EXPECT_TRUE(rebuild);
    EXPECT_EQ(record.selectedStepID, panel.stored().steps[0].id);
    // Checked in the posted record and in the processor, since the edit has to reach both.
    EXPECT_EQ(panel.stored().selectedStepID, panel.stored().steps[0].id);

    ASSERT_TRUE(panel.pick("picker-source", "MIDI"));
    const auto posted = panel.commands();
    // Two commands in a fixed order: the record with the new source mode, then the reload that
    // depends on it.
    ASSERT_EQ(posted.size(), 2u);
    const auto* apply = posted[0].as<EngineCommand::ApplyToolConfigData>();
    ASSERT_TRUE(apply);
    EXPECT_TRUE(apply->needsRebuild);
    EXPECT_EQ(*posted[1].as<EngineCommand::ReloadMidiGeneratorFile>(),
              EngineCommand::ReloadMidiGeneratorFile{panel.node});
    EXPECT_EQ(panel.stored().sourceMode, 1);
}

TEST(MidiGeneratorPanel, ModeRowsFollowTheStoredValues) {
    struct Case {
        std::function<void(Config&)> configure;
        std::vector<std::string> tail;  // after the divider
    };
    const std::vector<Case> cases = {
        {[](Config& c) { c.repeatMode = 1; }, {"Repeat: N times", "Count: 4", "-- Trigger", "Trigger: Manual"}},
        {[](Config& c) { c.repeatMode = 2; }, {"Repeat: Loop", "-- Trigger", "Trigger: Manual"}},
        {[](Config& c) { c.triggerMode = 2; }, {"Repeat: Once", "-- Trigger", "Trigger: CC", "CC: 64", "Min: 64"}},
        {[](Config& c) { c.triggerMode = 1; }, {"Repeat: Once", "-- Trigger", "Trigger: Note", "Note: C4"}},
        {[](Config& c) {
             c.triggerMode = 1;
             // Note 0 is a real note and must show as "C-1", not as a note that was left unset.
             c.triggerNote = 0;
         },
         {"Repeat: Once", "-- Trigger", "Trigger: Note", "Note: C-1"}},
        // Out of the lists: the nearest option shows, the rows follow the exact value.
        {[](Config& c) {
             // No Count, CC or Min row may follow, since those need the exact values 1 and 2.
             c.repeatMode = 7;
             c.triggerMode = 7;
         },
         {"Repeat: Loop", "-- Trigger", "Trigger: CC"}},
        {[](Config& c) {
             c.repeatMode = -3;
             c.triggerMode = -1;
         },
         {"Repeat: Once", "-- Trigger", "Trigger: Manual"}},
    };
    for (const auto& c : cases) {
        GeneratorPanel panel([&](Config& config) {
            // A file source keeps the step rows out of the panel. The case runs afterwards, so it
            // could still set a mode of its own.
            config.sourceMode = 1;
            c.configure(config);
        });
        const auto lines = panel.lines();
        const auto divider = std::find(lines.begin(), lines.end(), "==");
        // Only the part after the divider is compared, so these cases do not depend on the rows
        // above it.
        EXPECT_EQ(std::vector<std::string>(divider + 1, lines.end()), c.tail);
    }
    GeneratorPanel seven([](Config& c) { c.sourceMode = 7; });
    EXPECT_EQ(seven.lines()[0], "([Start] [Panic] Source: SysEx)");
    EXPECT_EQ(seven.lines()[1], "-- SysEx File");
}

TEST(MidiGeneratorPanel, TheFileSectionNamesTheFileAndPostsTheChosenOne) {
    ui::testing::ScriptedFilePanels panels;
    // The panels live in this test, so the last line takes them out again; otherwise the global
    // slot would point to a destroyed object in later tests.
    setMidiGeneratorFilePanels(&panels);
    GeneratorPanel midi([](Config& c) { c.sourceMode = 1; });
    EXPECT_EQ(midi.linesFrom("-- MIDI File"),
              (std::vector<std::string>{"-- MIDI File", "File: No file", "[Choose File]", "[Reload]"}));
    GeneratorPanel sysex([](Config& c) {
        c.sourceMode = 2;
        // The space in the name shows that the text is the plain last component of the path,
        // without any escaping.
        c.filePath = "/home/user/patches/bank a.syx";
    });
    EXPECT_EQ(sysex.linesFrom("-- SysEx File"),
              (std::vector<std::string>{"-- SysEx File", "File: bank a.syx", "[Choose File]", "[Reload]"}));

    // The answer is queued before the click, because the button waits for the panel's result.
    panels.answerOpen({"/tmp/song.mid"});
    ASSERT_TRUE(midi.act("button-choose-file"));
    auto posted = midi.commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(*posted[0].as<EngineCommand::LoadMidiGeneratorFile>(),
              (EngineCommand::LoadMidiGeneratorFile{midi.node, "/tmp/song.mid"}));
    ASSERT_EQ(panels.openPanels().size(), 1u);
    const auto& shown = panels.openPanels()[0];
    EXPECT_TRUE(shown.canChooseFiles);
    EXPECT_FALSE(shown.canChooseDirectories);
    EXPECT_FALSE(shown.allowsMultipleSelection);
    // No extensions are set, so the panel offers files of every kind.
    EXPECT_TRUE(shown.allowedExtensions.empty());
    EXPECT_EQ(midi.stored().filePath, "");  // the engine stores it

    // An empty answer stands for a cancelled panel, after which nothing may be posted.
    panels.answerOpen({});
    ASSERT_TRUE(midi.act("button-choose-file"));
    EXPECT_TRUE(midi.commands().empty());

    GeneratorPanel offline([](Config& c) { c.sourceMode = 1; }, false);
    panels.answerOpen({"/tmp/song.mid"});
    ASSERT_TRUE(offline.act("button-choose-file"));
    // The third panel is the offline one, after the chosen and the cancelled one: it opens even
    // though there is no engine to post the path to.
    EXPECT_EQ(panels.openPanels().size(), 3u);

    ASSERT_TRUE(midi.act("button-reload"));
    posted = midi.commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(*posted[0].as<EngineCommand::ReloadMidiGeneratorFile>(),
              EngineCommand::ReloadMidiGeneratorFile{midi.node});
    setMidiGeneratorFilePanels(nullptr);
}

TEST(MidiGeneratorPanel, EditsStoreAtOnceAlsoWithoutAnEngineAndApplyTheSelectionRule) {
    GeneratorPanel offline(
        [](Config& c) {
            // The Count row exists only in this mode, and the test needs it for an edit that has
            // nothing to do with steps.
            c.repeatMode = 1;
            c.selectedStepID.reset();
        },
        false);
    // The action raises the count by one step, from the default 4 to 5.
    ASSERT_TRUE(offline.act("stepper-count"));
    EXPECT_EQ(offline.stored().repeatCount, 5);
    // The selection was cleared above and the edit only touched the count, so the first step can
    // only have come from the selection rule.
    EXPECT_EQ(offline.stored().selectedStepID, offline.stored().steps[0].id);
}

TEST(MidiGeneratorPanel, EachEditPostsItsRebuildFlag) {
    struct Case {
        const char* name;
        std::function<void(Config&)> configure;
        std::function<void(GeneratorPanel&)> act;
        bool needsRebuild;
    };
    // Performs one action by its identifier. It raises steppers, and the list and add cases use it
    // as well, since they too need no menu choice.
    auto stepUp = [](const char* id) { return [id](GeneratorPanel& p) { ASSERT_TRUE(p.act(id)); }; };
    auto pick = [](const char* id, const char* title) {
        return [id, title](GeneratorPanel& p) { ASSERT_TRUE(p.pick(id, title)); };
    };
    // Leaves the step rows out, so that "picker-note" means the trigger's note and not the
    // selected step's. Repeat mode 1 is set so that the Count row is there for the first case.
    const auto fileMode = [](int trigger) {
        return [trigger](Config& c) {
            c.sourceMode = 1;
            c.repeatMode = 1;
            c.triggerMode = trigger;
        };
    };
    const std::vector<Case> cases = {
        {"count", fileMode(0), stepUp("stepper-count"), false},
        {"cc", fileMode(2), stepUp("stepper-cc"), false},
        {"min", fileMode(2), stepUp("stepper-min"), false},
        {"note", fileMode(1), pick("picker-note", "D4"), false},
        {"repeat", fileMode(0), pick("picker-repeat", "Loop"), true},
        {"trigger", fileMode(0), pick("picker-trigger", "Note"), true},
        {"gate", {}, stepUp("stepper-gate"), false},
        {"wait", {}, stepUp("stepper-wait"), true},
        {"velocity", {}, stepUp("stepper-velocity"), true},
        {"type", {}, pick("picker-type", "CC"), true},
        {"channel", {}, pick("picker-channel", "3"), true},
        {"list", {}, stepUp("midi-generator-select-step-0"), true},
        {"add", {}, stepUp("midi-generator-add-step"), true},
    };
    for (const auto& c : cases) {
        // Names the case in each failure, because all cases share the checks below.
        SCOPED_TRACE(c.name);
        GeneratorPanel panel(c.configure);
        c.act(panel);
        const auto [record, rebuild] = panel.onlyRecord();
        // True goes with edits that change which rows exist or what the step list shows; count,
        // trigger numbers and gate change only their own row and post false.
        EXPECT_EQ(rebuild, c.needsRebuild);
        // The record decoded from the command must equal what was stored, so processor and engine
        // work on the same configuration.
        EXPECT_EQ(record, panel.stored());
    }
    GeneratorPanel trigger(fileMode(1));
    ASSERT_TRUE(trigger.pick("picker-note", "D4"));
    // The picker's index is stored as the note number: C4 is 60, so D4 is 62.
    EXPECT_EQ(trigger.stored().triggerNote, 62);
    GeneratorPanel cc(fileMode(2));
    ASSERT_TRUE(cc.act("stepper-min"));
    EXPECT_EQ(cc.stored().triggerThreshold, 65);
}

TEST(MidiGeneratorPanel, MoveAndDeleteAreEnabledByTheSelectionTheyWereBuiltWith) {
    // With the first of two steps selected, each button has one clear state: up is off, down and
    // Delete are on.
    GeneratorPanel two([](Config& c) { setSteps(c, notes(2), 0); });
    const auto first = two.stored().steps[0].id;
    EXPECT_FALSE(two.button("midi-generator-move-up").isEnabled());
    EXPECT_TRUE(two.button("midi-generator-move-down").isEnabled());
    EXPECT_TRUE(two.button("midi-generator-delete-step").isEnabled());
    // A disabled button refuses the action and does not just ignore it, so false is expected.
    EXPECT_FALSE(two.act("midi-generator-move-up"));
    ASSERT_TRUE(two.act("midi-generator-move-down"));
    EXPECT_TRUE(two.onlyRecord().second);
    // The step is moved together with its id, and the selection goes by id, so it follows the step
    // to index 1.
    EXPECT_EQ(two.stored().steps[1].id, first);
    EXPECT_EQ(two.stored().selectedStepID, first);
    // The states are fixed when the rows are built, so the move shows in them only after this.
    two.build();
    EXPECT_TRUE(two.button("midi-generator-move-up").isEnabled());
    EXPECT_FALSE(two.button("midi-generator-move-down").isEnabled());

    // A new generator has a single step, which Delete must not remove.
    GeneratorPanel one;
    EXPECT_FALSE(one.button("midi-generator-delete-step").isEnabled());
    EXPECT_FALSE(one.act("midi-generator-delete-step"));
    EXPECT_TRUE(one.commands().empty());

    GeneratorPanel three([](Config& c) { setSteps(c, notes(3), 1); });
    // The ids are taken before the deletion because the indexes shift afterwards.
    const auto ids = std::vector<UUID>{three.stored().steps[0].id, three.stored().steps[2].id};
    ASSERT_TRUE(three.act("midi-generator-delete-step"));
    EXPECT_EQ(three.stored().steps.size(), 2u);
    // After the middle step is deleted, the one that followed it is selected, not the one before.
    EXPECT_EQ(three.stored().selectedStepID, ids[1]);
}

TEST(MidiGeneratorPanel, TheAddMenuInsertsAfterTheSelectedStepAndSelectsIt) {
    GeneratorPanel panel([](Config& c) { setSteps(c, notes(3), 1); });
    auto* add = panel.find<MidiGeneratorAddStepControl>();
    ASSERT_TRUE(add);
    const auto& row = *panel.rows[3];
    // The frame gives the place of the add control inside its row, so that the press below lands
    // on it as a real click would. The test without steps uses the accessibility action instead.
    const ui::Rect at = add->layer()->frame();
    panel.view.presenter().chooseInNextPopUp("CC");
    EXPECT_TRUE(panel.view.press(row, {at.midX(), at.midY()}));
    const auto stored = panel.stored();
    ASSERT_EQ(stored.steps.size(), 4u);
    // Index 2 is right after the selected step 1, and the bytes are the ones a new CC step starts
    // with.
    EXPECT_EQ(stored.steps[2].bytes, (Bytes{0xB0, 0x07, 0x7F}));
    EXPECT_EQ(stored.steps[2].delayAfterMs, 500);
    // The selection moves to the new step, so the rows built next will edit it.
    EXPECT_EQ(stored.selectedStepID, stored.steps[2].id);
    EXPECT_TRUE(panel.onlyRecord().second);
}

// A stored configuration without steps could never get its first one: the
// buttons now stay, with only the add control working.
TEST(MidiGeneratorPanel, WithNoStepsTheFirstStepCanBeAdded) {
    GeneratorPanel panel([](Config& c) { setSteps(c, {}); });
    EXPECT_EQ(panel.linesFrom("-- Steps"),
              (std::vector<std::string>{"-- Steps", "list 0", "([\u2191] [\u2193] [+ Add] [Delete])"}));
    // The buttons must still be there but be disabled, refuse the action and post nothing.
    for (const char* id : {"midi-generator-move-up", "midi-generator-move-down", "midi-generator-delete-step"}) {
        EXPECT_FALSE(panel.button(id).isEnabled()) << id;
        EXPECT_FALSE(panel.act(id)) << id;
    }
    EXPECT_TRUE(panel.commands().empty());
    // The plain add action, without a menu choice, creates a note on: note 60 with velocity 100.
    ASSERT_TRUE(panel.act("midi-generator-add-step"));
    const auto stored = panel.stored();
    ASSERT_EQ(stored.steps.size(), 1u);
    EXPECT_EQ(stored.steps[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(stored.selectedStepID, stored.steps[0].id);
    EXPECT_TRUE(panel.onlyRecord().second);
    panel.build();
    // After a rebuild the editor appears, because the new step was also selected.
    EXPECT_EQ(panel.linesFrom("-- Selected Step").at(1), "Type: Note On");
}

TEST(MidiGeneratorPanel, TheSelectedStepsRowsFollowItsKindAtOneHeight) {
    struct Case {
        Bytes bytes;
        std::vector<std::string> rows;    // from "Selected Step"
        std::vector<std::string> listed;  // type, channel, data in the list
    };
    // The messages cover each kind and several that are incomplete. B4 05 has no value byte: the
    // row shows the fallback 127 while the list reads 0. A0 3C 40 is none of the picker's types,
    // so the picker shows "Note On" and the list shows the raw bytes.
    const std::vector<Case> cases = {
        {{0x90, 0x3C, 0x00},
         {"-- Selected Step", "Type: Note Off", "Channel: 1", "Note: C4", "Wait: 500ms", "spacer 44"},
         {"Off", "1", "C4"}},
        {{0xA0, 0x3C, 0x40},
         {"-- Selected Step", "Type: Note On", "Channel: 1", "Note: C4", "Velocity: 64", "Wait: 500ms", "Gate: 0ms"},
         {"Msg", "1", "A0 3C 40"}},
        {{0xB4, 0x05},
         {"-- Selected Step", "Type: CC", "Channel: 5", "CC: 5", "Value: 127", "Wait: 500ms", "spacer 22"},
         {"CC", "5", "5 = 0"}},
        {{0xC0},
         {"-- Selected Step", "Type: Program", "Channel: 1", "Program: 0", "Wait: 500ms", "spacer 44"},
         {"Program", "1", "0"}},
        {{0xE0, 0x00, 0x40},
         {"-- Selected Step", "Type: Pitch Bend", "Channel: 1", "Bend: 8192", "Wait: 500ms", "spacer 44"},
         {"Bend", "1", "8192"}},
        {{0xD1},
         {"-- Selected Step", "Type: Aftertouch", "Channel: 2", "Pressure: 64", "Wait: 500ms", "spacer 44"},
         {"After", "2", "0"}},
        {{0xF0, 0x7D, 0x00, 0xF7},
         {"-- Selected Step", "Type: SysEx", "SysEx: 4 bytes", "Wait: 500ms", "spacer 66"},
         {"SysEx", "-", "4 bytes"}},
    };
    for (const auto& c : cases) {
        GeneratorPanel panel([&](Config& config) { setSteps(config, {c.bytes}); });
        SCOPED_TRACE(c.rows.at(1));
        EXPECT_EQ(panel.linesFrom("-- Selected Step"), c.rows);
        // The sum must be the same for each kind, so that the rows below stay in place when the
        // type changes. A note on has six rows of 22 under a heading of 12, which makes 144; SysEx
        // has three rows and a spacer of 66.
        EXPECT_EQ(panel.heightFrom("-- Selected Step"), 144);
        const auto& row = panel.find<MidiGeneratorStepListControl>()->rows().at(0);
        EXPECT_EQ((std::vector<std::string>{row.type, row.channel, row.data}), c.listed);
        EXPECT_EQ(row.after, "500ms");
        EXPECT_EQ(row.number, "1");
    }
}

TEST(MidiGeneratorPanel, TypedValuesReachTheStep) {
    GeneratorPanel bend([](Config& c) { setSteps(c, {{0xE3, 0x00, 0x40}}); });
    // 16383 is 127 * 128 + 127, so both data bytes become 7F. The status byte E3 must keep its
    // channel.
    bend.type("Bend", "16383");
    EXPECT_EQ(bend.stored().steps[0].bytes, (Bytes{0xE3, 0x7F, 0x7F}));
    EXPECT_TRUE(bend.onlyRecord().second);

    GeneratorPanel gate;
    gate.type("Gate", "250");
    EXPECT_EQ(gate.stored().steps[0].noteDurationMs, 250);
    gate.build();
    EXPECT_EQ(gate.stepper("Gate").valueTextLayer()->string(), "250ms");
    gate.type("Gate", "0");
    // A gate of 0 is stored as no gate at all, not as a length of zero.
    EXPECT_FALSE(gate.stored().steps[0].noteDurationMs);

    GeneratorPanel wait([](Config& c) {
        c.delayMs = 120;
        // Without a wait of its own the step shows the configuration's delay, both in the row and
        // in the list.
        c.steps[0].delayAfterMs.reset();
    });
    EXPECT_EQ(wait.stepper("Wait").valueTextLayer()->string(), "120ms");
    EXPECT_EQ(wait.find<MidiGeneratorStepListControl>()->rows()[0].after, "120ms");
    wait.type("Wait", "40");
    // Typing a wait gives the step its own value. 40 lies below the delay of 120, so the delay is
    // a default and not a lower limit.
    EXPECT_EQ(wait.stored().steps[0].delayAfterMs, 40);
}

TEST(MidiGeneratorPanel, AnEditOfAVanishedStepStillStoresAndPosts) {
    GeneratorPanel panel([](Config& c) { setSteps(c, notes(2), 1); });
    // Changes the processor but does not rebuild, so the rows still belong to a step that no
    // longer exists.
    panel.processor->modifyConfiguration([](Config& c) {
        setSteps(c, {{0xC0, 0x01}});
        c.selectedStepID.reset();
    });
    const auto kept = panel.stored().steps;
    ASSERT_TRUE(panel.pick("picker-type", "SysEx"));
    const auto [record, rebuild] = panel.onlyRecord();
    EXPECT_TRUE(rebuild);
    // The callback carries the id of the old step, finds no match and changes nothing. Bound to an
    // index, it could have turned another step into SysEx.
    EXPECT_EQ(record.steps, kept);
    EXPECT_EQ(panel.stored().steps, kept);
    EXPECT_EQ(panel.stored().selectedStepID, kept[0].id);  // the selection rule ran
}

TEST(MidiGeneratorPanel, AStaleSelectionHighlightsNoRowWhileTheEditorShowsTheFirstStep) {
    const UUID stale = UUID::random();
    GeneratorPanel panel([&](Config& c) {
        // The first step is a CC and the second a note, so the type shown tells which of them the
        // editor fell back to.
        setSteps(c, {{0xB0, 0x07, 0x10}, {0x90, 0x3C, 0x64}});
        c.selectedStepID = stale;
    });
    const auto* list = panel.find<MidiGeneratorStepListControl>();
    EXPECT_EQ(list->selectedStepID(), stale);
    for (const auto& sub : list->layer()->sublayers()) {
        if (sub->name() == "row") {
            // A clear background on every row means that none is highlighted.
            EXPECT_EQ(sub->backgroundColor(), ui::Color::clear());
        }
    }
    EXPECT_EQ(panel.linesFrom("-- Selected Step").at(1), "Type: CC");

    ASSERT_TRUE(panel.act("stepper-wait"));
    // The selection rule fills in a missing selection but leaves an id that matches no step, so an
    // edit of the first step keeps the stale one.
    EXPECT_EQ(panel.stored().selectedStepID, stale);
    // The edit still reached the step on show: its default wait of 500 went up by one step of 10.
    EXPECT_EQ(panel.stored().steps[0].delayAfterMs, 510);
    panel.commands();
    ASSERT_TRUE(panel.act("midi-generator-select-step-1"));
    // Choosing a row replaces the stale id with a real one.
    EXPECT_EQ(panel.stored().selectedStepID, panel.stored().steps[1].id);
}

TEST(MidiGeneratorPanel, Grabs) {
    // Writes a picture of the panel for a person to look at. The test fails only when no file was
    // written; it does not compare the picture with anything.
    auto grab = [](const char* name, std::function<void(Config&)> configure) {
        GeneratorPanel panel(std::move(configure));
        const auto path = panel.view.grab(std::string("midi_generator_") + name, QUORVANE_TEST_ARTIFACTS);
        EXPECT_FALSE(path.empty()) << name;
    };
    grab("ten-steps", [](Config& c) {
        // Together the ten messages give the list each text it can show here, including a note on
        // with velocity 0 and a status byte outside the picker's types.
        std::vector<Bytes> steps = {
            {0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x40},       {0xB0, 0x07, 0x7F}, {0xC0, 0x05},       {0xE0, 0x00, 0x40},
            {0xD0, 0x40},       {0xF0, 0x7D, 0x00, 0xF7}, {0xA0, 0x3C, 0x40}, {0x91, 0x40, 0x50}, {0x92, 0x43, 0x00}};
        setSteps(c, steps, 2);
        // One wait differs from the rest, so that the wait column does not show the same text on
        // each row.
        c.steps[1].delayAfterMs = 250;
        c.repeatMode = 1;
        c.triggerMode = 2;
    });
    grab("no-steps", [](Config& c) { setSteps(c, {}); });
    // The path is only shown by name, so the file need not exist.
    grab("file-mode", [](Config& c) {
        c.sourceMode = 1;
        c.filePath = "/home/user/music/groove.mid";
        c.triggerMode = 1;
    });
}

}  // namespace
}  // namespace qv
