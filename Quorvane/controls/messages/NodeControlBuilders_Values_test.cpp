// The value, distribution, MPE, input, tuner, chord-detector and script
// panels: their rows and shown values, the one field each edit changes and
// the form it reaches the processor by, the MIDI-learn rows, the buttons'
// commands and the panic sweep, and a grab of the micro-tuner and panic panels.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/processors/messages/HIDMonitor.h"
#include "Quorvane/processors/messages/ConstantProcessor.h"
#include "Quorvane/processors/messages/CounterProcessor.h"
#include "Quorvane/processors/messages/DataReaderProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/DuplicateProcessor.h"
#include "Quorvane/processors/messages/HIDProcessor.h"
#include "Quorvane/processors/messages/KeyboardInputProcessor.h"
#include "Quorvane/processors/messages/KeyboardProcessor.h"
#include "Quorvane/processors/messages/LogicProcessor.h"
#include "Quorvane/processors/notes/MPEDistributorProcessor.h"
#include "Quorvane/processors/notes/MPEMergeProcessor.h"
#include "Quorvane/processors/notes/MPEZoneSetupProcessor.h"
#include "Quorvane/processors/messages/ManipulatorProcessor.h"
#include "Quorvane/processors/notes/MicroTunerProcessor.h"
#include "Quorvane/processors/messages/PanicProcessor.h"
#include "Quorvane/processors/notes/RandomizerProcessor.h"
#include "Quorvane/processors/notes/RoundRobinProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "Quorvane/processors/testing/ToolHarness.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "platform/hid/FakeHIDBackend.h"

#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/messages/HIDDevicePickerControl.h"
#include "Quorvane/controls/messages/KeyboardControl.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/messages/NodeControlBuilders_Values.h"
#include "Quorvane/controls/messages/NodeControlBuilders_ValuesTable.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/base/testing/Eventually.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;
using Builder = NodeControlList (*)(const std::shared_ptr<ToolProcessor>&, const UUID&,
                                    const std::shared_ptr<EngineThread>&);

// Drives a built panel the way a user does.
class ValuePanelDriver {
public:
    // The initializer copies the row list before the body moves the parameter into the host, so
    // rows_ and view_ refer to the same controls. Tests then look a row up by index in rows_ while
    // the press on it goes through view_.
    explicit ValuePanelDriver(NodeControlList rows, double width = 220) : rows_(rows), view_(width) {
        view_.setControls(std::move(rows));
    }

    // Throws where the index or the kind is wrong, so a changed row order ends the test with the
    // row's number instead of a null dereference. Asking for NodeControl itself accepts a row of
    // whatever kind.
    template <typename Row>
    Row& row(std::size_t i) {
        auto* r = dynamic_cast<Row*>(rows_.at(i).get());
        if (!r) throw std::logic_error("row " + std::to_string(i) + " is of another kind");
        return *r;
    }
    // Reads the text the row gives to accessibility, taking the first item's value. A row without
    // such items yields an empty string, so comparing with an expected text fails cleanly rather
    // than indexing an empty list.
    std::string shown(std::size_t i) {
        const auto texts = rows_.at(i)->accessibilityTextItems();
        return texts.empty() ? "" : texts[0].value;
    }
    // The choice has to be handed to the presenter first, because the press on the row opens the
    // pop-up that consumes it. Swapping the two lines would open the pop-up with no answer
    // waiting.
    void pick(std::size_t i, const std::string& title) {
        view_.presenter().chooseInNextPopUp(title);
        view_.press(*rows_.at(i), {150, 10});
    }
    // A value the slider reports (the pointer cannot always reach it exactly).
    void report(std::size_t i, double value) { row<SliderControl>(i).onChange()(value); }
    // Aims at the middle of the plus button, whose place is taken from the control, so the press
    // goes through the same hit test as a pointer. At the end of the range the press leaves the
    // value alone, which several tests below count on.
    void stepUp(std::size_t i) { view_.press(*rows_.at(i), {row<StepperControl>(i).plusFrame().midX(), 10}); }
    void stepDown(std::size_t i) { view_.press(*rows_.at(i), {row<StepperControl>(i).minusFrame().midX(), 10}); }
    void toggle(std::size_t i) { view_.press(*rows_.at(i), {30, 10}); }
    void press(std::size_t i) { view_.press(*rows_.at(i), {60, 14}); }
    // One change of whatever kind the row is; false for a row without a value.
    bool changeAny(std::size_t i) {
        // Each branch picks a value different from the current one, so a caller may expect the
        // record to change. The edit is made during the call, so a loop that tests the return
        // value has already edited the row it stops at.
        NodeControl* r = rows_.at(i).get();
        if (auto* s = dynamic_cast<SliderControl*>(r)) {
            // Goes to the lower end, or one above it if the slider is there already: in a range
            // from 0 to 127, a slider at 64 is sent 0 and one at 0 is sent 1.
            report(i, s->currentValue() == s->range().lower ? s->range().lower + 1 : s->range().lower);
        } else if (auto* st = dynamic_cast<StepperControl*>(r)) {
            // Steps up unless the stepper is at its top, where a press on plus would change
            // nothing; there it steps down instead.
            st->currentValue() < st->range().upper ? stepUp(i) : stepDown(i);
        } else if (auto* p = dynamic_cast<PickerControl*>(r)) {
            // Takes the second option, or the first if the second is the selected one. The picker
            // therefore needs at least two options, and a selection outside the list also leads to
            // the second.
            pick(i, p->options().at(p->selectedIndex() == 1 ? 0 : 1).title);
        } else if (dynamic_cast<ToggleControl*>(r)) {
            toggle(i);
        } else {
            // Buttons, labels and separators end here. Callers use the false to skip such a row or
            // to fail on it.
            return false;
        }
        return true;
    }
    NodeControlTestHost& view() { return view_; }
    std::size_t size() const { return rows_.size(); }

private:
    // A second hold on the controls the host shows. It keeps the lookup by index and by type
    // independent of how the host stores or lays out its rows.
    NodeControlList rows_;
    NodeControlTestHost view_;
};

// Tries the learnable interface first, since value rows and some buttons carry their name there,
// then plain labels and separators. A row that is none of these, or a separator without a title,
// gives an empty string: the HID panel's device picker appears as "" in the expected lists.
std::string labelOf(const NodeControl& row) {
    if (const auto* learnable = dynamic_cast<const MIDILearnControllable*>(&row))
        return learnable->midiLearnDisplayName();
    if (const auto* label = dynamic_cast<const LabelControl*>(&row)) return label->labelLayer()->string();
    if (const auto* separator = dynamic_cast<const SeparatorControl*>(&row)) return separator->title().value_or("");
    return "";
}

std::vector<std::string> labelsOf(const NodeControlList& rows) {
    std::vector<std::string> labels;
    for (const auto& row : rows) labels.push_back(labelOf(*row));
    return labels;
}

std::vector<std::string> titlesOf(const PickerControl& picker) {
    std::vector<std::string> titles;
    for (const auto& option : picker.options()) titles.push_back(option.title);
    return titles;
}

class ValuePanelsTest : public ::testing::Test {
protected:
    // Both settings are global: the controls take their scheduler from one and HID panels their
    // monitor from the other. They must be in place before a panel is built, which holds because
    // the tests build their panels in the test body.
    void SetUp() override {
        setNodeControlScheduler(&scheduler);
        DocumentBridge::hidMonitor() = monitor;
    }
    // The globals point at members of this fixture, so they are cleared here, while those members
    // still exist. Left set, they would refer to a destroyed scheduler and keep the monitor alive
    // into the next test.
    void TearDown() override {
        DocumentBridge::hidMonitor() = nullptr;
        setNodeControlScheduler(nullptr);
    }

    // The fixture's engine is created but not started, so posted commands stay in its queue until
    // a test takes them out. Draining empties the queue, hence each call sees just what was posted
    // since the one before.
    std::vector<EngineCommand> drain() { return engine->drainCommandQueueForTesting(); }
    // The records posted, applied as the engine thread does; each must be
    // one whole configuration with needsRebuild false.
    int applyPosted(ToolProcessor& processor) {
        // Imports the records in the order they were posted, so a later one has the last word. The
        // returned number counts commands of every kind, including one that failed the check,
        // which lets tests state exactly how many posts an action made.
        const auto commands = drain();
        for (const auto& command : commands) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            EXPECT_TRUE(apply);
            // EXPECT_TRUE reports a command of another kind but does not leave the function, so
            // this line keeps the null pointer from being used below.
            if (!apply) continue;
            EXPECT_FALSE(apply->needsRebuild);
            processor.importConfig(apply->configData);
        }
        return static_cast<int>(commands.size());
    }

    // Members are destroyed in reverse order, so the scheduler, declared first, outlives the
    // engine and the monitor. The loop and the HID backend must also stay above the monitor, whose
    // initializer uses both.
    ui::VirtualScheduler scheduler;
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::shared_ptr<hid::FakeHIDBackend> hidBackend = std::make_shared<hid::FakeHIDBackend>();
    std::shared_ptr<HIDMonitor> monitor = HIDMonitor::create(loop, hidBackend);
    UUID node = UUID::random();
};

// MARK: - Input panels

TEST_F(ValuePanelsTest, InputPanelsShowTheirFixedRowsAndPostOnly) {
    auto keyboard = std::make_shared<KeyboardProcessor>();
    // The stored channel counts from zero while the picker's titles count from one: 9 is shown as
    // "10" below, and picking "1" stores 0.
    keyboard->modifyConfiguration([](auto& c) { c.outputChannel = 9; });
    {
        ValuePanelDriver panel(makeKeyboardControls(keyboard, node, engine));
        ASSERT_EQ(panel.size(), 4u);
        EXPECT_TRUE(dynamic_cast<KeyboardControl*>(&panel.row<NodeControl>(0)));
        EXPECT_EQ(labelsOf({}), std::vector<std::string>{});
        EXPECT_EQ(panel.shown(1), "10");
        EXPECT_EQ(titlesOf(panel.row<PickerControl>(1)).front(), "1");
        panel.pick(1, "1");
        // Post-only: the box keeps its value until the engine imports.
        EXPECT_EQ(keyboard->configuration().outputChannel, 9);
        EXPECT_EQ(applyPosted(*keyboard), 1);
        EXPECT_EQ(keyboard->configuration().outputChannel, 0);

        std::vector<std::string> octave;
        // Starting at 0, three presses up give +1, +2 and a refused +2; five down then give +1, 0,
        // -1, -2 and a refused -2. The loops record the shown text after each press, refused ones
        // included.
        for (int i = 0; i < 3; ++i) {
            panel.stepUp(3);
            octave.push_back(panel.shown(3));
        }
        for (int i = 0; i < 5; ++i) {
            panel.stepDown(3);
            octave.push_back(panel.shown(3));
        }
        EXPECT_EQ(octave, (std::vector<std::string>{"+1", "+2", "+2", "+1", "0", "-1", "-2", "-2"}));
        // Eight presses make six records, because the two at the ends of the range change no value
        // and so post nothing. The stepper moves on from its own shown value, so it needs no
        // import between the presses.
        EXPECT_EQ(applyPosted(*keyboard), 6);
        EXPECT_EQ(keyboard->configuration().octaveOffset, -2);
    }

    auto input = std::make_shared<KeyboardInputProcessor>();
    input->modifyConfiguration([](auto& c) { c.baseOctave = 7; });
    {
        ValuePanelDriver panel(makeKeyboardInputControls(input, node, engine));
        EXPECT_EQ(labelsOf(makeKeyboardInputControls(input, node, engine)),
                  (std::vector<std::string>{"Base Octave", "Velocity", "Channel", "QWERTY"}));
        EXPECT_EQ(panel.row<LabelControl>(3).valueLayer()->string(), "Z-M / Q-U");
        // From 7 the first press reaches 8, the top of the range, and the other two are refused.
        // That leaves the single record checked below.
        for (int i = 0; i < 3; ++i) panel.stepUp(0);
        EXPECT_EQ(panel.shown(0), "8");
        EXPECT_EQ(panel.row<StepperControl>(0).range(), (StepperRange{0, 8}));
        EXPECT_EQ(applyPosted(*input), 1);
        EXPECT_EQ(input->configuration().baseOctave, 8);
    }

    auto hid = std::make_shared<HIDProcessor>();
    hid->modifyConfiguration([](auto& c) { c.deadzoneRange = 5; });
    {
        const auto rows = makeHIDControls(hid, node, engine);
        EXPECT_EQ(labelsOf(rows), (std::vector<std::string>{"", "Channel", "DEADZONE", "Center", "Range"}));
        EXPECT_TRUE(dynamic_cast<HIDDevicePickerControl*>(rows[0].get()));
        ValuePanelDriver panel(rows);
        EXPECT_EQ(panel.shown(4), "\u00B15");
        // A fractional position between two whole steps. The field is an integer and the value is
        // truncated toward zero, so 63.7 is stored as 63 rather than rounded to 64, and the range
        // of 5 set earlier stays as it was.
        panel.report(3, 63.7);
        EXPECT_EQ(applyPosted(*hid), 1);
        EXPECT_EQ(hid->configuration().deadzoneCenter, 63);
        EXPECT_EQ(hid->configuration().deadzoneRange, 5);
    }
    // Every configuration gets the same five rows.
    hid->modifyConfiguration([](auto& c) {
        c.selectedDeviceName = "Pad";
        c.deadzoneRange = 0;
    });
    EXPECT_EQ(makeHIDControls(hid, node, engine).size(), 5u);

    // Without an engine an edit posts nothing and stores nothing.
    ValuePanelDriver offline(makeKeyboardControls(keyboard, node, nullptr));
    // The panel has no engine, and this form leaves storing to the engine's import, so the
    // reported 20 reaches neither the processor nor a queue. The velocity of 100 is the default,
    // which nothing earlier in the test has changed.
    offline.report(2, 20);
    EXPECT_EQ(keyboard->configuration().velocity, 100);
    EXPECT_TRUE(drain().empty());
}

// Two separate rules: rows of these panels may be of a learnable class but are tied to no port,
// and a builder handed a processor of a foreign class returns no rows.
TEST_F(ValuePanelsTest, NoInputPanelRowIsLearnedAndOtherClassesGetNoRows) {
    for (const auto type : {ToolType::keyboard, ToolType::keyboardInput, ToolType::hid, ToolType::chordDetector,
                            ToolType::script, ToolType::mpeDistributor, ToolType::mpeMerge, ToolType::mpeZoneSetup}) {
        auto processor = DefaultProcessorFactory().makeProcessor(type);
        ASSERT_TRUE(processor);
        auto canvasNode =
            CanvasNode::make(UUID::random(), type, "n", {0, 0}, {160, 100}, true, true, false, {}, processor);
        const auto rows = makeNodeControls(canvasNode, engine);
        EXPECT_FALSE(rows.empty()) << rawValue(type);
        // Flattening brings rows nested in other rows into the list too, so a learnable control
        // inside a group is also checked for a port.
        for (const auto& row : flattenNodeControls(rows)) {
            if (auto* learnable = dynamic_cast<MIDILearnControllable*>(row.get())) {
                EXPECT_FALSE(learnable->midiLearnPortID()) << rawValue(type) << " " << labelOf(*row);
            }
        }
        // No host holds these rows in this loop, so teardown is called on them directly before the
        // list goes away.
        for (const auto& row : rows) row->teardown();
    }
    // Every builder with the common signature can stand in this table. The chord detector's takes
    // only the node and the engine, has no processor to reject, and therefore is not listed.
    const Builder builders[] = {makeKeyboardControls,    makeKeyboardInputControls, makeHIDControls,
                                makeMicroTunerControls,  makeScriptControls,        makeConstantControls,
                                makeManipulatorControls, makeLogicControls,         makeCounterControls,
                                makeDataReaderControls,  makeRandomizerControls,    makeRoundRobinControls,
                                makeDuplicateControls,   makePanicControls,         makeMPEDistributorControls,
                                makeMPEMergeControls,    makeMPEZoneSetupControls};
    // The velocity processor belongs to none of the builders above, so each of them must refuse
    // it. Null has to give the same empty list, without a command being posted in either case.
    const std::shared_ptr<ToolProcessor> other = std::make_shared<VelocityProcessor>();
    for (Builder build : builders) {
        EXPECT_TRUE(build(other, node, engine).empty());
        EXPECT_TRUE(build(nullptr, node, engine).empty());
    }
    EXPECT_TRUE(drain().empty());
}

// MARK: - Panels follow their record

// A node's layer as the canvas and the chips keep it: the host, and the
// signature its rows were built from.
class FollowingLayer final : public NodeControlLayer {
public:
    NodeControlHost* controlHost() const override { return host_.get(); }
    std::optional<std::int64_t> dynamicInlineControlSignature() const override { return signature_; }
    void setDynamicInlineControlSignature(std::optional<std::int64_t> s) override { signature_ = s; }
    bool isResizable() const override { return true; }
    // A new host replaces the old one together with its rows, and the signature is stored beside
    // it. The next refresh reads that signature back to decide whether the rows still match the
    // record, so the two have to change together.
    void installControlHost(NodeControlList controls, std::optional<std::int64_t> signature) override {
        host_ = std::make_unique<NodeControlHost>();
        host_->setControls(std::move(controls));
        signature_ = signature;
    }
    // Valid once a host has been installed, which the first refresh does; before that host_ is
    // null. The reference belongs to the current host, so a test that compares across a refresh
    // copies the list first.
    const NodeControlList& rows() const { return host_->controls(); }

private:
    std::unique_ptr<NodeControlHost> host_;
    std::optional<std::int64_t> signature_;
};

// Each case runs the same course: build, edit through a row, refresh and find the same controls,
// then change the record directly, refresh and find new ones. The direct change does not pass
// through a row, so it is not taken for the panel's own edit.
TEST_F(ValuePanelsTest, APanelShowsAChangeMadeElsewhereAndKeepsItsRowsForItsOwnEdits) {
    struct Case {
        ToolType type;
        std::function<void(ToolProcessor&)> elsewhere;
    };
    const std::vector<Case> cases = {
        {ToolType::split, [](ToolProcessor& p) {
             dynamic_cast<SplitProcessor&>(p).modifyConfiguration([](auto& c) {
                 c.fromChannelOnly = true;  // the "From Ch" and "Steps" rows appear
                 c.transposeMoved = true;
             });
         }},
        {ToolType::randomizer, [](ToolProcessor& p) {
             dynamic_cast<RandomizerProcessor&>(p).modifyConfiguration([](auto& c) { c.velocityMax = 90; });
         }},
        {ToolType::constant, [](ToolProcessor& p) {
             dynamic_cast<ConstantProcessor&>(p).modifyConfiguration([](auto& c) { c.value = 99; });
         }},
        {ToolType::mpeZoneSetup, [](ToolProcessor& p) {
             dynamic_cast<MPEZoneSetupProcessor&>(p).modifyConfiguration([](auto& c) { c.memberCount = 3; });
         }},
    };
    static const DefaultProcessorFactory factory;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.type)));
        auto processor = factory.makeProcessor(c.type);
        auto canvasNode = CanvasNode::make(UUID::random(), c.type, "t", {0, 0}, {220, 300}, true, true, false, {},
                                           processor);
        FollowingLayer layer;
        refreshDynamicInlineControls(canvasNode, layer, engine);
        ASSERT_FALSE(layer.rows().empty());
        // This is a copy, and equality of the lists compares the control pointers, so it asks for
        // the same objects and not for equal values. Holding the old controls also keeps their
        // addresses from being reused by rebuilt ones, which would blur the comparison.
        const auto built = layer.rows();

        // An edit from one of its rows, once the engine took it: the same rows.
        ValuePanelDriver panel(built);
        // changeAny edits as it is asked, so the loop skips rows without a value and stops just
        // after the first successful edit. Reaching the end would mean the panel has nothing to
        // edit, and the assertion then stops the test before the later comparisons lose their
        // meaning.
        std::size_t edited = 0;
        while (edited < built.size() && !panel.changeAny(edited)) ++edited;
        ASSERT_LT(edited, built.size()) << "a row that edits";
        // Plays the engine's part by importing the posted records. Without it a panel that only
        // posts would still have its old record here, and the refresh would not be tested against
        // the edited one.
        for (const auto& command : drain())
            if (const auto* apply = command.as<EngineCommand::ApplyToolConfigData>())
                processor->importConfig(apply->configData);
        refreshDynamicInlineControls(canvasNode, layer, engine);
        EXPECT_EQ(layer.rows(), built);

        // A change from elsewhere (an undo, a load, the other view): new rows that show it.
        c.elsewhere(*processor);
        // The record now differs from what the rows were built from and no row made the change, so
        // the layer gets new rows. The refresh after it finds the signature up to date and must
        // keep them.
        refreshDynamicInlineControls(canvasNode, layer, engine);
        EXPECT_NE(layer.rows(), built);
        const auto rebuilt = layer.rows();
        refreshDynamicInlineControls(canvasNode, layer, engine);
        EXPECT_EQ(layer.rows(), rebuilt);  // and only once
    }
}

// A preset writes the fields that the twelve cent sliders show. Keeping the rows, as after an
// ordinary edit, would leave those sliders at their old positions, so this edit of the panel's own
// must still lead to a rebuild.
TEST_F(ValuePanelsTest, AMicroTunerPresetShowsItsCentsInTheSliders) {
    auto tuner = std::make_shared<MicroTunerProcessor>();
    auto canvasNode = CanvasNode::make(node, ToolType::microTuner, "t", {0, 0}, {200, 453}, true, true, false, {},
                                       tuner);
    FollowingLayer layer;
    refreshDynamicInlineControls(canvasNode, layer, engine);
    ValuePanelDriver(layer.rows()).pick(1, "Just");
    EXPECT_EQ(applyPosted(*tuner), 1);
    refreshDynamicInlineControls(canvasNode, layer, engine);
    ValuePanelDriver shown(layer.rows());
    // The header and the preset picker take rows 0 and 1, so pitch class n sits in row n + 2: C#,
    // class 1, is row 3, and E, class 4, is row 6.
    EXPECT_EQ(shown.row<SliderControl>(3).currentValue(), -10);  // C#
    EXPECT_EQ(shown.row<SliderControl>(6).currentValue(), -14);  // E
    // The pick writes cents and not the preset's name, so the rebuilt picker has nothing to select
    // it by and returns to "Custom".
    EXPECT_EQ(shown.shown(1), "Custom");
}

// MARK: - Micro-tuner, chord detector, script

TEST_F(ValuePanelsTest, MicroTunerPresetsCentsAndBendRange) {
    auto tuner = std::make_shared<MicroTunerProcessor>();
    tuner->modifyConfiguration([](auto& c) {
        c.tuningCents = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        c.bendRange = 2;
    });
    const auto rows = makeMicroTunerControls(tuner, node, engine);
    EXPECT_EQ(labelsOf(rows), (std::vector<std::string>{"Cent Offsets", "Preset", "C", "C#", "D", "D#", "E", "F", "F#",
                                                        "G", "G#", "A", "A#", "B", "Bend Range"}));
    ValuePanelDriver panel(rows);
    EXPECT_EQ(panel.row<LabelControl>(0).valueLayer()->string(), "Per Pitch Class");
    EXPECT_EQ(panel.shown(1), "Custom");
    EXPECT_EQ(panel.shown(14), "2 st");

    struct Preset {
        const char* title;
        std::vector<std::int64_t> cents;
    };
    // The cents start as 0 to 11, which matches none of the presets, so each pick has to change
    // the table to pass. The bend range of 2 is checked along with it, since a preset must leave
    // that field alone.
    for (const auto& preset : std::vector<Preset>{{"Just", {0, -10, 4, 16, -14, -2, -17, 2, 14, -16, 18, -12}},
                                                  {"Pyth.", {0, -10, 4, -6, 8, -2, -12, 2, -8, 6, -4, 10}},
                                                  {"Equal", std::vector<std::int64_t>(12, 0)}}) {
        SCOPED_TRACE(preset.title);
        panel.pick(1, preset.title);
        EXPECT_EQ(applyPosted(*tuner), 1);
        EXPECT_EQ(tuner->configuration().tuningCents, preset.cents);
        EXPECT_EQ(tuner->configuration().bendRange, 2);
    }
    tuner->modifyConfiguration([](auto& c) { c.tuningCents = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}; });
    // "Custom" brings no cents of its own. The pick still posts one record, and that record equals
    // the stored configuration, so the row of fives set just before survives it.
    panel.pick(1, "Custom");
    const auto custom = drain();
    ASSERT_EQ(custom.size(), 1u);
    const auto stored = tuner->exportConfig();
    EXPECT_EQ(custom[0].as<EngineCommand::ApplyToolConfigData>()->configData, *stored);

    // Row 8 is pitch class 6 by the same offset of two. The fraction is cut toward zero, so -12.6
    // becomes -12 and not -13.
    panel.report(8, -12.6);                               // "F#"
    EXPECT_EQ(tuner->configuration().tuningCents[6], 5);  // post-only
    EXPECT_EQ(applyPosted(*tuner), 1);
    EXPECT_EQ(tuner->configuration().tuningCents[6], -12);

    // The first press goes from 2 to 1, the lowest allowed, and the other two are refused, which
    // is why one record is expected for three presses.
    for (int i = 0; i < 3; ++i) panel.stepDown(14);
    EXPECT_EQ(panel.shown(14), "1 st");
    EXPECT_EQ(panel.row<StepperControl>(14).range(), (StepperRange{1, 24}));
    EXPECT_EQ(applyPosted(*tuner), 1);
    EXPECT_EQ(tuner->configuration().bendRange, 1);

    // A panel built after a preset pick shows "Custom" again.
    EXPECT_EQ(ValuePanelDriver(makeMicroTunerControls(tuner, node, engine)).shown(1), "Custom");

    // "Bend Range" is bound to the port of that name; no other row is.
    auto canvasNode =
        CanvasNode::make(node, ToolType::microTuner, "t", {0, 0}, {160, 100}, true, true, false, {}, tuner);
    const auto bound = makeNodeControls(canvasNode, engine);
    for (std::size_t i = 0; i < bound.size(); ++i) {
        const auto* learnable = dynamic_cast<MIDILearnControllable*>(bound[i].get());
        if (!learnable) continue;
        // Rows without the learnable interface were skipped above; the preset picker and the cent
        // sliders reach this line and must report no port. Index 14 is the last row, after the
        // header, the picker and the twelve pitch classes.
        EXPECT_EQ(learnable->midiLearnPortID(), i == 14 ? std::optional<std::string>("bendRange") : std::nullopt);
    }
}

TEST_F(ValuePanelsTest, AShortCentTableIsEditedAsPaddedToTwelve) {
    auto tuner = std::make_shared<MicroTunerProcessor>();
    tuner->modifyConfiguration([](auto& c) { c.tuningCents = {1, 2, 3, 4, 5}; });
    const auto rows = makeMicroTunerControls(tuner, node, engine);
    ASSERT_EQ(rows.size(), 15u);
    ValuePanelDriver panel(rows);
    EXPECT_EQ(panel.shown(6), "5");   // "E"
    EXPECT_EQ(panel.shown(13), "0");  // "B"
    // Row 13 is pitch class 11, beyond the five stored entries. The edit has to lengthen the table
    // to reach it, so the posted record keeps 1 to 5, fills classes 5 to 10 with zeros and puts 40
    // last.
    panel.report(13, 40);
    EXPECT_EQ(applyPosted(*tuner), 1);
    EXPECT_EQ(tuner->configuration().tuningCents, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 40}));
}

TEST_F(ValuePanelsTest, ChordDetectorClearAndScriptLanguageAndEditor) {
    const auto clear = makeChordDetectorControls(node, engine);
    ASSERT_EQ(clear.size(), 1u);
    auto& button = dynamic_cast<ActionButtonControl&>(*clear[0]);
    EXPECT_EQ(button.options().title, "Clear");
    EXPECT_EQ(button.options().accessibilityIdentifierText, "chord-detect-clear");
    EXPECT_EQ(button.options().accent, ui::Theme::systemBlue());
    {
        ValuePanelDriver panel(clear);
        panel.press(0);
    }
    const auto posted = drain();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0].as<EngineCommand::ClearChordDetector>());
    // The button sends nothing itself; it queues a command that names the node, and the engine
    // does the clearing. Without an engine there is no queue, so the same press below has no
    // effect.
    EXPECT_EQ(posted[0].as<EngineCommand::ClearChordDetector>()->nodeID, node);
    {
        ValuePanelDriver panel(makeChordDetectorControls(node, nullptr));
        panel.press(0);
    }
    EXPECT_TRUE(drain().empty());

    struct Opened {
        std::shared_ptr<ScriptProcessor> processor;
        UUID nodeID;
        std::shared_ptr<EngineThread> engine;
    };
    std::vector<Opened> opened;
    // Installing an opener returns the one it replaces, kept here to be put back on the last line
    // of the test. The recording lambda refers to the local list, so it is meant to serve this
    // test alone.
    const auto previous = setScriptEditorOpener(
        [&](const std::shared_ptr<ScriptProcessor>& p, const UUID& id, const std::shared_ptr<EngineThread>& e) {
            opened.push_back({p, id, e});
        });
    auto script = std::make_shared<ScriptProcessor>();
    script->modifyConfiguration([](auto& c) { c.scriptSource = "// mine"; });
    {
        // Without an engine the language is stored at once and nothing is posted.
        ValuePanelDriver panel(makeScriptControls(script, node, nullptr));
        EXPECT_EQ(labelsOf(makeScriptControls(script, node, nullptr)),
                  (std::vector<std::string>{"Language", "Edit Script"}));
        EXPECT_EQ(panel.shown(0), "JavaScript");
        panel.pick(0, "Lua");
        // The stored language is the option's position: JavaScript is 0, Lua 1 and AppleScript 2.
        // The script text is compared as well, because a language change must not replace what the
        // user wrote.
        EXPECT_EQ(script->configuration().language, 1);
        EXPECT_EQ(script->configuration().scriptSource, "// mine");
        EXPECT_EQ(panel.row<ActionButtonControl>(1).options().accessibilityIdentifierText, "script-edit");
        panel.press(1);
    }
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].processor, script);
    EXPECT_EQ(opened[0].nodeID, node);
    // The edit button passes its engine through as it is, null included, so an opener has to be
    // ready for a script node without one.
    EXPECT_EQ(opened[0].engine, nullptr);
    {
        // With an engine: stored before the engine drains, and posted once.
        ValuePanelDriver panel(makeScriptControls(script, node, engine));
        panel.pick(0, "AppleScript");
        // Read before anything is drained, so this value can only come from the panel storing it
        // at once. Under the post-only form the language would still be 1 here.
        EXPECT_EQ(script->configuration().language, 2);
        panel.press(1);
    }
    const auto languagePost = drain();
    ASSERT_EQ(languagePost.size(), 1u);
    EXPECT_FALSE(languagePost[0].as<EngineCommand::ApplyToolConfigData>()->needsRebuild);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].engine, engine);
    setScriptEditorOpener(previous);
}

// MARK: - Value tools

TEST_F(ValuePanelsTest, EveryValueRowPostsOneRecordWithAnEngineAndNoneWithout) {
    // The two arrays go together by index: each builder is given a processor of the type at the
    // same place. A new tool must be added to both at the same position, or its builder returns no
    // rows and the assertion stops the test.
    const Builder builders[] = {makeConstantControls, makeManipulatorControls, makeLogicControls, makeCounterControls,
                                makeDataReaderControls};
    const ToolType types[] = {ToolType::constant, ToolType::manipulator, ToolType::logic, ToolType::counter,
                              ToolType::dataReader};
    for (std::size_t b = 0; b < std::size(builders); ++b) {
        for (const bool withEngine : {true, false}) {
            // A new processor for each pass, so edits made with an engine do not carry over into
            // the pass without one.
            auto processor = DefaultProcessorFactory().makeProcessor(types[b]);
            const auto rows = builders[b](processor, node, withEngine ? engine : nullptr);
            ASSERT_FALSE(rows.empty());
            ValuePanelDriver panel(rows);
            for (std::size_t i = 0; i < panel.size(); ++i) {
                SCOPED_TRACE(std::string(rawValue(types[b])) + " " + labelOf(*rows[i]));
                const auto before = processor->exportConfig();
                // All rows of these panels must hold a value; a header or a button among them
                // would fail here. changeAny moves to a different value, so the comparison of the
                // exported records below cannot pass by chance.
                ASSERT_TRUE(panel.changeAny(i));
                // With an engine, each edit gives one record, and importing it again must not undo
                // what the panel has stored already. Without one the count is 0, yet the record
                // still has to differ.
                EXPECT_EQ(applyPosted(*processor), withEngine ? 1 : 0);
                // Write-back and the counter's import store it in both cases.
                EXPECT_NE(processor->exportConfig(), before);
            }
        }
    }
}

TEST_F(ValuePanelsTest, ManipulatorLogicConstantAndDataReaderRows) {
    auto manipulator = std::make_shared<ManipulatorProcessor>();
    {
        const auto rows = makeManipulatorControls(manipulator, node, engine);
        ValuePanelDriver panel(rows);
        const auto titles = titlesOf(panel.row<PickerControl>(0));
        ASSERT_EQ(titles.size(), 15u);
        EXPECT_EQ(titles.front(), "Pass");
        EXPECT_EQ(titles[13], "Scale+Clamp");
        EXPECT_EQ(titles.back(), "Lerp");
        EXPECT_EQ(labelsOf(rows),
                  (std::vector<std::string>{"Operation", "Scale Factor", "Offset", "Clamp Min", "Clamp Max"}));
        EXPECT_EQ(panel.shown(1), "1.00");
        EXPECT_EQ(panel.shown(2), "0");
        panel.pick(0, "Scale+Clamp");
        EXPECT_EQ(manipulator->configuration().operation, ManipulatorOperation::scaleClamp);  // stored at once
        EXPECT_EQ(applyPosted(*manipulator), 1);
        // An index past the list changes nothing, so nothing is posted.
        auto config = manipulator->configuration();
        // The row's write checks the index against the number of options and not their titles, so
        // fifteen blank ones are enough. Indexes 0 to 14 are accepted; 15 and -1 are the nearest
        // ones outside.
        const auto row = panels::table::enumPicker("Operation", std::vector<std::string>(15),
                                                   &ManipulatorProcessorConfig::operation);
        EXPECT_FALSE(row.write(config, 15));
        EXPECT_FALSE(row.write(config, -1));
        EXPECT_EQ(config, manipulator->configuration());
    }
    manipulator->modifyConfiguration([](auto& c) { c.operation = ManipulatorOperation::lerp; });
    // The panel's shape does not follow the operation: the factor, offset and clamp rows are there
    // under lerp as well.
    EXPECT_EQ(makeManipulatorControls(manipulator, node, engine).size(), 5u);

    auto logic = std::make_shared<LogicProcessor>();
    {
        ValuePanelDriver panel(makeLogicControls(logic, node, engine));
        const auto titles = titlesOf(panel.row<PickerControl>(0));
        ASSERT_EQ(titles.size(), 9u);
        EXPECT_EQ(titles[6], "A \u2260 B");
        panel.pick(0, "A \u2260 B");
        EXPECT_EQ(logic->configuration().operation, LogicOperation::aNotEqualsB);
        EXPECT_EQ(applyPosted(*logic), 1);
    }

    auto constant = std::make_shared<ConstantProcessor>();
    {
        ValuePanelDriver panel(makeConstantControls(constant, node, engine));
        panel.report(0, 63.0);
        EXPECT_EQ(constant->configuration().value, 63);
        EXPECT_EQ(applyPosted(*constant), 1);
        EXPECT_EQ(ValuePanelDriver(makeConstantControls(constant, node, engine)).row<SliderControl>(0).currentValue(),
                  63.0);
    }

    auto reader = std::make_shared<DataReaderProcessor>();
    reader->modifyConfiguration([](auto& c) {
        c.specificCC = 74;
        c.field = 7;  // unchecked: shows an em dash
    });
    {
        ValuePanelDriver panel(makeDataReaderControls(reader, node, engine));
        EXPECT_EQ(panel.shown(0), "\u2014");
        panel.pick(1, "Specific CC");
        EXPECT_EQ(applyPosted(*reader), 1);
        // Field 7 has no option to show, but an edit in another row must carry it along untouched.
        // Only the middle value changes, to 4, the position of "Specific CC", and the controller
        // number stays 74.
        EXPECT_EQ(reader->configuration(), (DataReaderProcessorConfig{7, 4, 74}));
        EXPECT_EQ(panel.shown(2), "74");
    }
}

// The counter's panel calls the processor's own import on the calling thread, so the test reads
// the configuration and the running count right after each press. The posted records are drained
// and dropped, as they would only repeat the import.
TEST_F(ValuePanelsTest, CounterStepsWholeValuesAndItsImportMovesAnExcludedCount) {
    testing::ToolHarness<CounterProcessor> h;
    auto& counter = h.processor;
    counter->modifyConfiguration([](auto& c) {
        c.minValue = 3.7;
        c.maxValue = 127;
        c.triggerType = 1;
    });
    counter->reset();
    std::vector<double> reported;
    counter->setOnValueChanged([&](double v) { reported.push_back(v); });
    ValuePanelDriver panel(makeCounterControls(counter, node, engine));
    // The stepper works in whole numbers, so the stored 3.7 is shown truncated as 3. The press
    // then adds 1 to the shown value and stores 4.0, which drops the fraction for good.
    EXPECT_EQ(panel.shown(0), "3");
    panel.stepUp(0);
    EXPECT_EQ(counter->configuration().minValue, 4.0);  // the counter's own import stored it
    EXPECT_EQ(drain().size(), 1u);

    // Count up to 10, then lower "Max" below it: the count goes to the minimum.
    for (int i = 0; i < 6; ++i) h.send(testing::msg(0x90, 60, 100));
    reported.clear();
    const double running = counter->currentValue();
    ASSERT_GT(running, 4.0);
    // Presses once for each value from 127 down to the count, the count included, so "Max" ends
    // one below it. For a count of 10 that is 118 presses, and the maximum stops at 9.
    for (int max = 127; max >= static_cast<int>(running); --max) panel.stepDown(1);
    EXPECT_LT(counter->configuration().maxValue, running);
    EXPECT_EQ(counter->currentValue(), 4.0);
    // Stops the test if the callback was not called, since back() on an empty vector is undefined.
    // Earlier calls were cleared before the presses, so the last entry belongs to the lowered
    // maximum.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 4.0);
    drain();

    // Raising "Min" above the count also sets it to the new minimum.
    reported.clear();
    panel.stepUp(0);
    EXPECT_EQ(counter->currentValue(), 5.0);
    // Comparing the whole list requires exactly one notification, so an import that reports the
    // same move twice would fail as well.
    EXPECT_EQ(reported, std::vector<double>{5.0});
    drain();
}

// MARK: - Randomizer, round robin, duplicate, panic

TEST_F(ValuePanelsTest, RandomizerRoundRobinAndDuplicateRows) {
    auto randomizer = std::make_shared<RandomizerProcessor>();
    {
        const auto rows = makeRandomizerControls(randomizer, node, engine);
        ASSERT_EQ(rows.size(), 12u);
        ValuePanelDriver panel(rows);
        // The rows come in threes, a toggle followed by its two limits, so the toggles stand at 0,
        // 3, 6 and 9.
        for (std::size_t i : {0u, 3u, 6u, 9u}) EXPECT_EQ(panel.shown(i), "Off");
        // The upper limit is set to 60 and then the lower one to 100. Neither edit clamps or moves
        // the other field, so a minimum above the maximum is stored as entered.
        panel.report(2, 60);
        panel.report(1, 100);
        EXPECT_EQ(applyPosted(*randomizer), 2);
        EXPECT_EQ(randomizer->configuration().noteMin, 100);
        EXPECT_EQ(randomizer->configuration().noteMax, 60);
    }

    auto roundRobin = std::make_shared<RoundRobinProcessor>();
    roundRobin->modifyConfiguration([](auto& c) { c.startChannel = 5; });
    {
        ValuePanelDriver panel(makeRoundRobinControls(roundRobin, node, engine));
        // Here the stored number is the channel as shown: 5 reads "Ch 5" and picking "Ch 1" stores
        // 1. The keyboard's output channel and the merge panel's target count from zero, so the
        // conversions cannot be shared blindly.
        EXPECT_EQ(panel.shown(1), "Ch 5");
        EXPECT_EQ(panel.row<StepperControl>(0).range(), (StepperRange{2, 16}));
        panel.pick(1, "Ch 1");
        EXPECT_EQ(roundRobin->configuration().startChannel, 1);
        EXPECT_EQ(applyPosted(*roundRobin), 1);
        panel.pick(2, "LRU");
        EXPECT_EQ(roundRobin->configuration().allocationMode, 1);
        EXPECT_EQ(applyPosted(*roundRobin), 1);
    }

    auto duplicate = std::make_shared<DuplicateProcessor>();
    duplicate->modifyConfiguration([](auto& c) { c.transposeSteps = 11; });
    {
        ValuePanelDriver panel(makeDuplicateControls(duplicate, node, engine));
        EXPECT_EQ(panel.shown(0), "Same");
        panel.pick(0, "Ch 16");
        EXPECT_EQ(duplicate->configuration().outputChannel, 16);
        panel.stepUp(1);
        EXPECT_EQ(panel.shown(1), "+12");
        // Twelve steps from +12 reach 0, shown without a sign, and twelve more reach -12. The
        // range therefore crosses zero without a gap.
        for (int i = 0; i < 12; ++i) panel.stepDown(1);
        EXPECT_EQ(panel.shown(1), "0");
        for (int i = 0; i < 12; ++i) panel.stepDown(1);
        EXPECT_EQ(panel.shown(1), "-12");
        EXPECT_EQ(panel.row<SliderControl>(2).range().lower, 1);
        panel.stepUp(3);
        EXPECT_EQ(panel.shown(3), "10ms");
        EXPECT_EQ(duplicate->configuration().delayMs, 10);
        // One record for the channel, 25 for the transpose steps (one up, then two runs of twelve
        // down) and one for the delay. None of these presses meets the end of a range, so none is
        // lost.
        EXPECT_EQ(applyPosted(*duplicate), 1 + 25 + 1);
    }
}

// The table says which rows are tied to a port, and the two loops check it from both ends: the
// panel's rows against the port names, then the processors' ports against the ranges.
TEST_F(ValuePanelsTest, LearnedRowsOfTheDistributionAndPanicPanels) {
    struct Learned {
        ToolType type;
        std::string label;
        std::string port;
        MIDILearnRange range;
    };
    const std::vector<Learned> table{
        {ToolType::randomizer, "Note Min", "noteMin", {0, 127}},
        {ToolType::randomizer, "Note Max", "noteMax", {0, 127}},
        {ToolType::randomizer, "Vel Min", "velocityMin", {0, 127}},
        {ToolType::randomizer, "Vel Max", "velocityMax", {0, 127}},
        {ToolType::roundRobin, "Pool Size", "poolSize", {2, 16}},
        {ToolType::duplicate, "Transpose", "transposeSteps", {-127, 127}},
        {ToolType::duplicate, "Velocity Scale %", "velocityScale", {0, 200}},
        {ToolType::duplicate, "Delay (ms)", "delayMs", {0, 5000}},
        {ToolType::panic, "Send Panic Now", "panic", {0, 1}},
        {ToolType::panic, "Trigger CC", "triggerCC", {0, 127}},
        {ToolType::panic, "Trigger Value", "triggerValue", {0, 127}},
    };
    for (const auto type : {ToolType::randomizer, ToolType::roundRobin, ToolType::duplicate, ToolType::panic}) {
        auto canvasNode = CanvasNode::make(UUID::random(), type, "n", {0, 0}, {160, 100}, true, true, false, {},
                                           DefaultProcessorFactory().makeProcessor(type));
        for (const auto& row : makeNodeControls(canvasNode, engine)) {
            const auto* learnable = dynamic_cast<MIDILearnControllable*>(row.get());
            ASSERT_TRUE(learnable);
            SCOPED_TRACE(learnable->midiLearnDisplayName());
            // Stays empty unless the table has this type and label, so a row not listed there is
            // required to have no port. A row newly tied to a port fails until it gets its own
            // entry.
            std::optional<std::string> expected;
            for (const auto& l : table)
                if (l.type == type && l.label == learnable->midiLearnDisplayName()) expected = l.port;
            EXPECT_EQ(learnable->midiLearnPortID(), expected);
        }
    }
    // The ranges learned controllers use come from the ports.
    for (const auto& l : table) {
        auto processor = DefaultProcessorFactory().makeProcessor(l.type);
        // The panic button belongs to a trigger port, which is looked up in its own list and has a
        // mode instead of a range to compare. Its range in the table is therefore not read.
        if (l.port == "panic") {
            EXPECT_EQ(processor->triggerPorts().front().id, "panic");
            EXPECT_EQ(processor->triggerPorts().front().defaultMode, MIDILearnTriggerMode::momentary);
            continue;
        }
        bool found = false;
        for (const auto& port : processor->valuePorts()) {
            if (port.id != l.port) continue;
            found = true;
            EXPECT_EQ(port.range.lowerBound, l.range.lower) << l.port;
            EXPECT_EQ(port.range.upperBound, l.range.upper) << l.port;
        }
        // The loop passes over ports with other names, so without this check a renamed port would
        // let the range comparisons go unrun and the test pass.
        EXPECT_TRUE(found) << l.port;
    }
}

TEST_F(ValuePanelsTest, SendPanicNowSweepsThroughTheChainAndPostsNothing) {
    testing::ToolHarness<PanicProcessor> h;
    const auto rows = makePanicControls(h.processor, node, engine);
    EXPECT_EQ(labelsOf(rows), (std::vector<std::string>{"Send Panic Now", "Trigger CC", "Trigger Value"}));
    auto& button = dynamic_cast<ActionButtonControl&>(*rows[0]);
    EXPECT_EQ(button.options().accessibilityIdentifierText, "panic-sendNow");
    EXPECT_EQ(button.options().accent, ui::Theme::systemOrange());
    h.processor->setEnabled(false);  // the button does not look at it
    ValuePanelDriver panel(rows);
    panel.press(0);
    const auto out = h.take();
    // Stops before the indexing below if the burst has another length. Each channel contributes
    // two messages, so channel 15 is found at places 30 and 31.
    ASSERT_EQ(out.size(), PanicProcessor::kBurstSize);
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        // 0xB0 with the channel in its low four bits is a control change. Controller 123 is All
        // Notes Off and 64 with value 0 lifts the sustain pedal. Only the pedal message of channel
        // 15 carries the end-of-batch mark, so the sweep counts as a single batch.
        EXPECT_EQ(out[2 * ch], (testing::Out{{static_cast<std::uint8_t>(0xB0 | ch), 123, 0}, false}));
        EXPECT_EQ(out[2 * ch + 1], (testing::Out{{static_cast<std::uint8_t>(0xB0 | ch), 64, 0}, ch == 15}));
    }
    // Unlike the chord detector's and the zone setup's buttons, this one sends through the
    // processor's chain directly, so the engine's queue stays empty.
    EXPECT_TRUE(drain().empty());

    // Without a chain nothing is sent.
    h.processor->setEngineChain(nullptr);
    panel.press(0);
    EXPECT_TRUE(h.take().empty());

    // "Trigger CC" at its left end stores -1.
    const auto& trigger = panel.row<SliderControl>(1);
    // The slider reaches one below the controller numbers, while the port of the same name runs
    // from 0 to 127. So -1 can be set by hand here but lies outside a learned controller's range.
    EXPECT_EQ(trigger.range().lower, -1);
    panel.report(1, -1);
    EXPECT_EQ(h.processor->configuration().triggerCC, -1);
    EXPECT_EQ(drain().size(), 1u);

    NodeControlTestHost grab(220);
    grab.setControls(makePanicControls(h.processor, node, engine));
    // Checks that a picture was produced, not what it looks like; the image goes to the test
    // artifacts for a person to look at.
    EXPECT_FALSE(grab.grab("panic-panel", QUORVANE_TEST_ARTIFACTS).empty());
}

// MARK: - MPE

TEST_F(ValuePanelsTest, MPEPanelsZoneRowsAndTheSendButton) {
    auto distributor = std::make_shared<MPEDistributorProcessor>();
    distributor->modifyConfiguration([](auto& c) {
        c.zoneType = 1;
        c.memberCount = 5;
        c.bendRange = 24;
    });
    {
        const auto rows = makeMPEDistributorControls(distributor, node, engine);
        EXPECT_EQ(labelsOf(rows),
                  (std::vector<std::string>{"Zone", "Member Channels", "Bend Range", "Auto-send MPE Config"}));
        ValuePanelDriver panel(rows);
        EXPECT_EQ(panel.shown(0), "Upper");
        // The zone is stored as the option's position, Lower 0 and Upper 1. The member count and
        // bend range differ from what a reset would likely give, so they show that the pick
        // changes one field and leaves the rest.
        panel.pick(0, "Lower");
        EXPECT_EQ(distributor->configuration().zoneType, 0);
        EXPECT_EQ(distributor->configuration().memberCount, 5);
        EXPECT_EQ(distributor->configuration().bendRange, 24);
        EXPECT_EQ(panel.row<StepperControl>(1).range(), (StepperRange{1, 15}));
        EXPECT_EQ(panel.row<StepperControl>(2).range(), (StepperRange{1, 96}));
        panel.toggle(3);
        EXPECT_FALSE(distributor->configuration().autoSendConfig);
        // Two records, one for the zone and one for the toggle; reading the stepper ranges in
        // between posts nothing.
        EXPECT_EQ(applyPosted(*distributor), 2);
    }

    auto merge = std::make_shared<MPEMergeProcessor>();
    {
        ValuePanelDriver panel(makeMPEMergeControls(merge, node, engine));
        EXPECT_EQ(panel.shown(2), "Ch 1");
        panel.pick(2, "Ch 16");
        // The target channel counts from zero, so "Ch 16" is stored as 15 and the default 0 reads
        // "Ch 1".
        EXPECT_EQ(merge->configuration().targetChannel, 15);
        EXPECT_EQ(panel.row<StepperControl>(1).range(), (StepperRange{1, 15}));
        EXPECT_EQ(applyPosted(*merge), 1);
    }

    auto setup = std::make_shared<MPEZoneSetupProcessor>();
    {
        ValuePanelDriver panel(makeMPEZoneSetupControls(setup, node, engine));
        EXPECT_EQ(labelOf(panel.row<NodeControl>(3)), "Send MPE Config Now");
        EXPECT_EQ(panel.row<StepperControl>(2).range(), (StepperRange{1, 96}));
        panel.press(3);
        const auto posted = drain();
        ASSERT_EQ(posted.size(), 1u);
        // The press queues a command carrying the node's id and leaves the sending to the engine
        // thread. That places it in line after edits posted earlier, which the next test relies
        // on.
        ASSERT_TRUE(posted[0].as<EngineCommand::SendMPEZoneConfig>());
        EXPECT_EQ(posted[0].as<EngineCommand::SendMPEZoneConfig>()->nodeID, node);
    }
    {
        ValuePanelDriver panel(makeMPEZoneSetupControls(setup, node, nullptr));
        panel.press(3);
        EXPECT_TRUE(drain().empty());
    }
}

// The button's command queues behind an edit posted just before it, so the
// engine thread sends the new member count.
TEST_F(ValuePanelsTest, AMemberCountEditBeforeTheSendButtonReachesTheEngineFirst) {
    auto running = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    ASSERT_TRUE(running->start());
    std::shared_ptr<ProcessorChain> keep;
    auto setup = std::make_shared<MPEZoneSetupProcessor>();
    setup->modifyConfiguration([](auto& c) { c.memberCount = 3; });
    // The box hands over this very processor instead of having the factory make one, so the panel,
    // the engine and the chain below all work on the same object.
    running->post(
        EngineCommand::AddNode{ToolType::mpeZoneSetup,
                               node,
                               {},
                               std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{setup})});
    // Runs f on the engine thread and blocks until its result is there, which is why capturing by
    // reference works. It must not be called from the engine thread, which would wait for itself,
    // and f has to return a value, since set_value needs one.
    const auto onEngine = [&](auto f) {
        std::promise<decltype(f())> result;
        running->scheduleOnEngineThread([&] { result.set_value(f()); });
        return result.get_future().get();
    };
    // Adding the node is queued as well, so the test waits until the graph knows it. The graph is
    // read on the engine thread, the one that changes it.
    ASSERT_TRUE(
        test_support::eventually([&] { return onEngine([&] { return running->graph()->node(node) != nullptr; }); }));
    // A chain of our own, made on the engine thread, records what the processor sends.
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> sent;
    bool batchEnded = false;
    // The chain is set on the engine thread, so it cannot change under a command being run there.
    // keep holds it after the lambda returns, and the returned 0 serves just to give onEngine a
    // value.
    onEngine([&] {
        auto chain = ProcessorChain::create(UUID::random(), setup, nullptr, {}, {});
        chain->setMessageDidExit([&](const MIDIEvent& e) {
            // The messages leave the chain on another thread than the one that checks them, so
            // both the list and the flag are touched under the lock. The flag stays true once an
            // event marked last has passed.
            std::lock_guard guard(lock);
            sent.push_back(e.allBytes());
            batchEnded = batchEnded || e.isLast;
        });
        setup->setEngineChain(chain);
        keep = chain;
        return 0;
    });
    {
        ValuePanelDriver panel(makeMPEZoneSetupControls(setup, node, running));
        // The count goes from 3 to 4 and the button is pressed at once, with no wait between. If
        // the send overtook the edit, the messages would still announce 3.
        panel.stepUp(1);  // 4 members
        panel.press(3);
    }
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard guard(lock);
        return batchEnded;
    })) << sent.size();
    {
        std::lock_guard guard(lock);
        // The first data entry on the master channel is the member count.
        bool sawCount = false;
        for (const auto& bytes : sent) {
            // Picks out three-byte control changes on channel 0 with controller 6, the MIDI data
            // entry. The loop ends at the first match, because later data entries can set other
            // parameters, such as the bend range.
            if (bytes.size() == 3 && bytes[0] == 0xB0 && bytes[1] == 6) {
                EXPECT_EQ(bytes[2], 4);
                sawCount = true;
                break;
            }
        }
        EXPECT_TRUE(sawCount);
    }
    (void)running->stop();
    // Done after the engine has been stopped, so no command still uses the chain. Its exit
    // callback refers to locals of this test, and the processor must not keep it beyond them.
    setup->setEngineChain(nullptr);
}

// MARK: - Grabs

TEST_F(ValuePanelsTest, MicroTunerPanelGrab) {
    // The cents are those of the "Just" preset, set directly, so the sliders stand at different
    // places on both sides of zero in the picture.
    auto tuner = std::make_shared<MicroTunerProcessor>();
    tuner->modifyConfiguration([](auto& c) { c.tuningCents = {0, -10, 4, 16, -14, -2, -17, 2, 14, -16, 18, -12}; });
    NodeControlTestHost view(220);
    view.setControls(makeMicroTunerControls(tuner, node, engine));
    EXPECT_FALSE(view.grab("micro-tuner-panel", QUORVANE_TEST_ARTIFACTS).empty());
    NodeControlTestHost keys(260);
    keys.setControls(makeKeyboardControls(std::make_shared<KeyboardProcessor>(), node, engine));
    EXPECT_FALSE(keys.grab("keyboard-panel", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
