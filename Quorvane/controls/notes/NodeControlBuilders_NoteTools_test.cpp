// The panels of the note tools, the note map and the keystroke tool, built
// through the dispatcher as the canvas does: their rows as they read, the
// MIDI-learn bindings they get, and what the user's changes post.
#include "Quorvane/controls/notes/NodeControlBuilders_NoteTools.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/KeystrokeProcessor.h"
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

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/messages/KeystrokeShortcutControl.h"
#include "Quorvane/controls/notes/NoteMapEditor.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/Events.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;

// Each row as it reads: "<title>" for headings, "Label: shown" for pickers,
// "[x] Label" / "[ ] Label" for toggles, "Label = value" for sliders and
// steppers, "KEY" for the key row, the note map rows as in their text.
std::vector<std::string> describeRows(const NodeControlList& rows) {
    // One string is produced per row and in the same order, so a position in this list is also the
    // position to use with the row helpers.
    std::vector<std::string> out;
    for (const auto& row : rows) {
        // Row kinds are told apart by casts tried in turn, because the list holds only base
        // pointers. A kind not named here becomes "?", which makes a comparison fail visibly
        // instead of dropping the row.
        if (const auto* s = dynamic_cast<const SeparatorControl*>(row.get()))
            out.push_back("<" + s->title().value_or("") + ">");
        else if (const auto* p = dynamic_cast<const PickerControl*>(row.get()))
            out.push_back(p->label() + ": " + p->valueLayer()->string());
        else if (const auto* t = dynamic_cast<const ToggleControl*>(row.get()))
            out.push_back((t->isOn() ? "[x] " : "[ ] ") + t->label());
        else if (const auto* sl = dynamic_cast<const SliderControl*>(row.get()))
            out.push_back(sl->label() + " = " + SliderControl::formatValue(sl->formatString(), sl->currentValue()));
        else if (const auto* st = dynamic_cast<const StepperControl*>(row.get()))
            out.push_back(st->label() + " = " + st->formatValue(st->currentValue()));
        else if (dynamic_cast<const KeystrokeShortcutControl*>(row.get()))
            out.push_back("KEY");
        else if (const auto* r = dynamic_cast<const RouteRemapRow*>(row.get()))
            out.push_back(r->textLayer()->string());
        else if (const auto* h = dynamic_cast<const RouteHintRow*>(row.get()))
            out.push_back("hint: " + h->text());
        else if (dynamic_cast<const RouteDividerRow*>(row.get()))
            out.push_back("---");
        else if (const auto* a = dynamic_cast<const RouteAddRow*>(row.get()))
            out.push_back(a->fromTextLayer()->string() + " | " + a->toTextLayer()->string());
        else
            out.push_back("?");
    }
    // Comparing the whole list checks the order and number of rows along with their texts.
    return out;
}

// Holds one node with its rows and host at a time. A test calls build, acts on rows by position,
// and then uses applyPosted to drain the engine's queue and write the records into the processor.
// The processor does not change before that last step, which lets a test tell a posted edit from
// an applied one. Building again replaces node, rows and host but keeps the engine and its queue.
class SpecialPanelTest : public ::testing::Test {
protected:
    // Pending edits are kept outside the fixture by node id, so they would outlast the test. The
    // node must exist by now, which holds because each test builds at least one.
    ~SpecialPanelTest() override { forgetPendingConfigEdits(node->id()); }

    // The node of `type` with that processor, its rows built by the dispatcher
    // and shown in a test host.
    template <typename Processor>
    std::shared_ptr<Processor> build(ToolType type, std::function<void(typename Processor::ConfigType&)> set = {},
                                     bool withEngine = true, double width = 220) {
        // The configuration is set before the rows are made, because the builders read it just
        // once; a change made afterwards would not show.
        auto processor = std::make_shared<Processor>();
        if (set) processor->modifyConfiguration(set);
        // A random id for each build keeps drafts and pending edits of an earlier node from
        // reaching this one.
        node = CanvasNode::make(UUID::random(), type, std::string(displayName(type)), {0, 0}, {200, 100}, true, true,
                                false, {}, processor);
        // A null engine is passed on purpose in some tests, to see that the rows still work when
        // nothing can be posted.
        rows = makeNodeControls(node, withEngine ? engine : nullptr);
        view = std::make_unique<NodeControlTestHost>(width);
        view->setControls(rows);
        return processor;
    }

    // The records posted since the last look, applied as the engine would;
    // each must ask for `rebuild`.
    int applyPosted(ToolProcessor& processor, bool rebuild = false) {
        // Draining empties the queue, so the next call sees only what was posted in between.
        const auto commands = engine->drainCommandQueueForTesting();
        for (const auto& command : commands) {
            // A command of another kind gives null here; it is reported as a failure and skipped,
            // so that the checks below do not dereference it.
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            EXPECT_TRUE(apply);
            if (!apply) continue;
            EXPECT_EQ(apply->nodeID, node->id());
            // The flag separates edits that only change a value from those that alter the list of
            // rows, such as adding a route.
            EXPECT_EQ(apply->needsRebuild, rebuild);
            // Records are imported in the order they were posted, so a later one may build on an
            // earlier one.
            processor.importConfig(apply->configData);
        }
        // The count includes a command of the wrong kind, so a test that compares it notices extra
        // commands as well.
        return static_cast<int>(commands.size());
    }

    // Gives typed access to a row and fails loudly: a position past the end throws from at(), and
    // a wrong kind throws with the position in its message.
    template <typename Row>
    Row& row(std::size_t i) {
        auto* r = dynamic_cast<Row*>(rows.at(i).get());
        if (!r) throw std::logic_error("row " + std::to_string(i) + " is of another kind");
        return *r;
    }
    // The choice has to be queued before the press, because the press is what opens the pop-up
    // that consumes it.
    void pick(std::size_t i, const std::string& title) {
        view->presenter().chooseInNextPopUp(title);
        EXPECT_TRUE(view->press(*rows.at(i), {150, 10}));
    }
    // The press is aimed at the middle of the button's frame, so it does not depend on the width
    // of the host.
    void stepUp(std::size_t i) { view->press(*rows.at(i), {row<StepperControl>(i).plusFrame().midX(), 10}); }
    void stepDown(std::size_t i) { view->press(*rows.at(i), {row<StepperControl>(i).minusFrame().midX(), 10}); }
    // The press lands well inside the row near its left end.
    void toggle(std::size_t i) { EXPECT_TRUE(view->press(*rows.at(i), {30, 10})); }
    // Calls the row's callback directly, without a drag, so that an exact fraction such as 63.7
    // reaches the edit.
    void slide(std::size_t i, double value) { row<SliderControl>(i).onChange()(value); }

    // An empty result means that the row has no MIDI-learn port.
    template <typename Row>
    std::optional<std::string> portOf(std::size_t i) {
        return row<Row>(i).midiLearnPortID();
    }

    // One engine serves the whole test, so a test that builds several panels has to drain the
    // queue between its checks.
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<CanvasNode> node;
    NodeControlList rows;
    std::unique_ptr<NodeControlTestHost> view;
};

// MARK: - Transpose, split, velocity, gate

TEST_F(SpecialPanelTest, TransposeRowsFollowFromChannelOnlyAndShowWholeOctaves) {
    // 14 semitones are one whole octave and two over, so the second row reads +1.
    build<TransposeProcessor>(ToolType::transpose, [](auto& c) { c.semitones = 14; });
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Semitones = +14", "Octaves = +1"}));
    EXPECT_EQ(portOf<StepperControl>(0), "semitones");
    EXPECT_EQ(portOf<StepperControl>(1), "octaves");

    // Negative counts drop the remainder toward zero too: -13 is one octave down, not two. The
    // channel is stored as 5 and reads "Ch 6".
    build<TransposeProcessor>(ToolType::transpose, [](auto& c) {
        c.semitones = -13;
        c.fromChannelOnly = true;
        c.fromChannel = 5;
    });
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Semitones = -13", "Octaves = -1", "Channel: Ch 6"}));
    EXPECT_EQ(row<PickerControl>(2).selectedIndex(), 5);
    EXPECT_EQ(portOf<PickerControl>(2), std::nullopt);

    // Rounding down would give -1 here; the count must be 0.
    build<TransposeProcessor>(ToolType::transpose, [](auto& c) { c.semitones = -5; });
    EXPECT_EQ(row<StepperControl>(1).currentValue(), 0);
    // The builder is called directly with a processor of the wrong class and must give no rows.
    EXPECT_TRUE(makeTransposeControls(std::make_shared<SplitProcessor>(), node->id(), engine).empty());
}

// Runs each case with and without an engine, because the rows have to move in both, while only the
// first may post anything.
TEST_F(SpecialPanelTest, TheOctaveEditKeepsTheSignedRemainderAndShowsTheCountInTheSemitoneRow) {
    struct Case {
        std::int64_t stored;
        std::vector<int> steps;  // +1 plus, -1 minus on "Octaves"
        std::vector<std::int64_t> posted;
    };
    // The first case goes from 14 to 26. The second goes from -5 to 7, across zero. The third goes
    // from -13 to -1 and back to -13, which shows that a step up and a step down cancel each other
    // out.
    for (const auto& c : std::vector<Case>{{14, {+1}, {26}}, {-5, {+1}, {7}}, {-13, {+1, -1}, {-1, -13}}}) {
        SCOPED_TRACE(c.stored);
        for (const bool withEngine : {true, false}) {
            // A fresh panel for each variant, so that the steps start from the stored number
            // again.
            auto transpose = build<TransposeProcessor>(
                ToolType::transpose, [&](auto& t) { t.semitones = c.stored; }, withEngine);
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                c.steps[i] > 0 ? stepUp(1) : stepDown(1);
                // Without an engine the count shown starts from the stored one.
                if (withEngine) {
                    // With an engine the semitone row is checked after each step, not just at the
                    // end.
                    EXPECT_EQ(row<StepperControl>(0).currentValue(), c.posted[i]);
                }
            }
            // Both rows show the new count, also without an engine.
            EXPECT_EQ(row<StepperControl>(0).currentValue(), c.posted.back());
            // Integer division drops the remainder toward zero, just as the row does: 7 gives 0
            // and -13 gives -1.
            EXPECT_EQ(row<StepperControl>(1).currentValue(), c.posted.back() / 12);
            if (!withEngine) {
                // The rows have moved, yet the queue is empty and the processor still holds the
                // number it was built with.
                EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
                EXPECT_EQ(transpose->configuration().semitones, c.stored);
                continue;
            }
            // One record is posted per step; steps are not merged.
            EXPECT_EQ(applyPosted(*transpose), static_cast<int>(c.steps.size()));
            EXPECT_EQ(transpose->configuration().semitones, c.posted.back());
            // The next build makes a new node, and the fixture's destructor looks after the last
            // one only.
            forgetPendingConfigEdits(node->id());
        }
    }
}

// Whichever way the semitones change, the Octaves row shows their whole
// octaves, and its steps start from what it shows: 12 down to 5 shows 0, and
// "+" then gives 17, not 29.
TEST_F(SpecialPanelTest, TheOctavesRowFollowsTheSemitonesItShows) {
    auto transpose = build<TransposeProcessor>(ToolType::transpose, [](auto& c) { c.semitones = 12; });
    // Both references stay valid through the test because the panel is not built again.
    auto& semitones = row<StepperControl>(0);
    auto& octaves = row<StepperControl>(1);
    // Seven single steps take the semitones from 12 to 5.
    for (int i = 0; i < 7; ++i) stepDown(0);
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Semitones = +5", "Octaves = 0"}));
    // Assistive technology has to report the refreshed count as well, not just the drawn text.
    EXPECT_EQ(octaves.accessibilityValue().value, 0);
    EXPECT_EQ(octaves.accessibilityValue().text, "0");
    stepUp(1);
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Semitones = +17", "Octaves = +1"}));
    // Two octaves down from 17 lead over 5 to -7, and both of these show 0 octaves.
    stepDown(1);
    stepDown(1);
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Semitones = -7", "Octaves = 0"}));
    // Set from assistive technology and from the keyboard's step.
    semitones.accessibilitySetValue(-30);
    // -30 holds two whole octaves and six semitones over, so the count is -2.
    EXPECT_EQ(octaves.currentValue(), -2);
    semitones.accessibilityStep(+1);
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Semitones = -29", "Octaves = -2"}));
    // The number of records does not matter here, only that the last state arrives.
    EXPECT_GT(applyPosted(*transpose), 0);
    EXPECT_EQ(transpose->configuration().semitones, -29);
}

// Reads the descriptors from the decorators of the two buttons and then calls their clear
// function, once with an engine and once without.
TEST_F(SpecialPanelTest, TheSemitoneButtonsLearnOntoTheTriggerPortsAndClearOnlyWithAnEngine) {
    for (const bool withEngine : {true, false}) {
        build<TransposeProcessor>(ToolType::transpose, {}, withEngine);
        auto& semitones = row<StepperControl>(0);
        struct Expected {
            const std::shared_ptr<MIDILearnDecorator>& decorator;
            const char* port;
            const char* name;
        };
        // The port names are written out instead of taken from the constants, so a changed
        // constant fails here; saved bindings refer to ports by name.
        for (const auto& e : {Expected{semitones.minusMIDILearnDecorator(), "semitonesDown", "Semitones -"},
                              Expected{semitones.plusMIDILearnDecorator(), "semitonesUp", "Semitones +"}}) {
            ASSERT_TRUE(e.decorator);
            const auto& d = e.decorator->descriptor();
            EXPECT_EQ(d.nodeID, node->id());
            EXPECT_EQ(d.portID, e.port);
            EXPECT_EQ(d.displayName, e.name);
            EXPECT_EQ(d.range, (MIDILearnRange{0, 1}));
            EXPECT_EQ(d.defaultTriggerMode, MIDILearnTriggerMode::momentary);
            EXPECT_EQ(d.placement, MIDILearnDotPlacement::stepper);
            // The function must be set even without an engine, since the next line calls it either
            // way.
            ASSERT_TRUE(d.clearLiveValue);
            d.clearLiveValue();
            const auto commands = engine->drainCommandQueueForTesting();
            // With an engine a call posts exactly one command; without one it must return quietly.
            ASSERT_EQ(commands.size(), withEngine ? 1u : 0u);
            if (!withEngine) continue;
            const auto* clear = commands[0].as<EngineCommand::ClearMIDILearnLiveValue>();
            ASSERT_TRUE(clear);
            EXPECT_EQ(clear->nodeID, node->id());
            // Both buttons are checked against their own port, which would reveal a closure
            // holding the port of the other button.
            EXPECT_EQ(clear->portID, e.port);
        }
    }
}

// The pickers share one numbering from 0, so the last title has to store 15 whichever tool it
// belongs to.
TEST_F(SpecialPanelTest, Ch16WritesFifteenInEveryChannelPicker) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<ToolProcessor>()> build;
        std::size_t row;
        std::function<int(const ToolProcessor&)> stored;
    };
    // The row positions depend on the flags set in each case: the transpose channel exists only
    // with its flag on, and "From Ch" comes right after the split's output channel.
    const std::vector<Case> cases{
        {"transpose",
         [&] { return build<TransposeProcessor>(ToolType::transpose, [](auto& c) { c.fromChannelOnly = true; }); }, 2,
         [](const ToolProcessor& p) { return dynamic_cast<const TransposeProcessor&>(p).configuration().fromChannel; }},
        {"split channel", [&] { return build<SplitProcessor>(ToolType::split); }, 2,
         [](const ToolProcessor& p) { return dynamic_cast<const SplitProcessor&>(p).configuration().outputChannel; }},
        {"split from",
         [&] { return build<SplitProcessor>(ToolType::split, [](auto& c) { c.fromChannelOnly = true; }); }, 3,
         [](const ToolProcessor& p) { return dynamic_cast<const SplitProcessor&>(p).configuration().fromChannel; }},
        {"set", [&] { return build<SetProcessor>(ToolType::set); }, 16,
         [](const ToolProcessor& p) { return dynamic_cast<const SetProcessor&>(p).configuration().channelValue; }},
        {"toggle", [&] { return build<ToggleProcessor>(ToolType::toggle); }, 14,
         [](const ToolProcessor& p) { return dynamic_cast<const ToggleProcessor&>(p).configuration().outputChannel; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto processor = c.build();
        pick(c.row, "Ch 16");
        // Exactly one record, because choosing a channel edits one field.
        EXPECT_EQ(applyPosted(*processor), 1);
        EXPECT_EQ(c.stored(*processor), 15);
        // Each case has its own node, so its pending edit is dropped before the next one is built.
        forgetPendingConfigEdits(node->id());
    }
}

// Only the transposing flag is on at first, so "Steps" directly follows the channel row.
TEST_F(SpecialPanelTest, SplitDirectionStepsAndItsConditionalRows) {
    auto split = build<SplitProcessor>(ToolType::split, [](auto& c) {
        c.isHigh = false;
        c.transposeMoved = true;
        c.transposeSteps = -3;
    });
    EXPECT_EQ(describeRows(rows),
              (std::vector<std::string>{"Direction: Below", "Split Key = 60", "Channel: Ch 1", "Steps = -3"}));
    // These names are the ports found for the labels "Split Key" and "Channel".
    EXPECT_EQ(portOf<SliderControl>(1), "splitKey");
    EXPECT_EQ(portOf<PickerControl>(2), "outputChannel");
    EXPECT_EQ(portOf<StepperControl>(3), std::nullopt);  // its port reads "Transpose"
    // Both directions are picked in turn, since one pick alone could pass with a fixed result.
    pick(0, "Above");
    EXPECT_EQ(applyPosted(*split), 1);
    EXPECT_TRUE(split->configuration().isHigh);
    pick(0, "Below");
    EXPECT_EQ(applyPosted(*split), 1);
    EXPECT_FALSE(split->configuration().isHigh);
    // Switching the flags elsewhere changes the panel's signature, so the
    // canvas and the chips rebuild it with the conditional rows.
    const auto before = dynamicInlineControlSignature(*node);
    // Without a signature the comparison below would prove nothing, so the test stops here if
    // there is none.
    ASSERT_TRUE(before);
    split->modifyConfiguration([](auto& c) { c.fromChannelOnly = true; });
    EXPECT_NE(dynamicInlineControlSignature(*node), before);
    // The rows already built do not change by themselves; the new flag shows only after a rebuild.
    EXPECT_EQ(rows.size(), 4u);
}

// Covers two short panels, including a field that has no row and the difference between a
// stepper's range and its learned range.
TEST_F(SpecialPanelTest, VelocityAndGateRows) {
    // This flag has no row, so it shows whether an edit of another field carries it along.
    auto velocity = build<VelocityProcessor>(ToolType::velocityModifier, [](auto& c) { c.affectOffVelocity = true; });
    EXPECT_EQ(describeRows(rows),
              (std::vector<std::string>{"Scale % = 100%", "Shift = 0", "Mode: Clip", "Min = 0", "Max = 127"}));
    // The fraction is cut off, not rounded: 63.7 becomes 63, not 64.
    slide(3, 63.7);
    EXPECT_EQ(applyPosted(*velocity), 1);
    EXPECT_EQ(velocity->configuration().minValue, 63);
    EXPECT_TRUE(velocity->configuration().affectOffVelocity);
    // The mode picker at position 2 is left out; the other four rows must each have a port.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i != 2) {
            // The cast to a reference throws if a row cannot be learned at all, which also fails
            // the test.
            EXPECT_TRUE(dynamic_cast<MIDILearnControllable&>(*rows[i]).midiLearnPortID()) << i;
        }

    auto gate = build<DurationProcessor>(ToolType::durationTool, [](auto& c) { c.durationMs = 250; });
    auto& duration = row<StepperControl>(0);
    EXPECT_EQ(duration.label(), "Duration ms");
    EXPECT_EQ(duration.range(), (StepperRange{1, 10000}));
    EXPECT_EQ(duration.step(), 10);
    // The unit belongs to the displayed text only; the stored number is plain milliseconds.
    EXPECT_EQ(duration.formatValue(250), "250ms");
    ASSERT_TRUE(duration.midiLearnDecorator());
    // Learning covers 1 to 5000, half of what the stepper can reach.
    EXPECT_EQ(duration.midiLearnDecorator()->descriptor().range, (MIDILearnRange{1, 5000}));
    stepUp(0);
    EXPECT_EQ(applyPosted(*gate), 1);
    EXPECT_EQ(gate->configuration().durationMs, 260);
}

// MARK: - Override and toggle

TEST_F(SpecialPanelTest, SetPanelHasEighteenRowsWhateverTheFlagsAndTheSliderTakesThePort) {
    // The four flags are switched together, once off and once on, to show that none of them adds
    // or removes a row.
    for (const bool flags : {false, true}) {
        build<SetProcessor>(ToolType::set, [flags](auto& c) {
            c.overrideNote = c.overridePitchWheel = c.overrideChannel = c.duplicate = flags;
        });
        EXPECT_EQ(rows.size(), 18u);
    }
    // The panel from the last pass is still in place; 8192 is the middle of the 0 to 16383 range.
    EXPECT_EQ(describeRows(rows)[14], "Pitch Wheel = 8192");
    // The switch and the slider are both labelled "Note", and only the slider may take the port.
    EXPECT_EQ(portOf<ToggleControl>(0), std::nullopt);
    EXPECT_EQ(portOf<SliderControl>(1), "noteValue");
    EXPECT_EQ(portOf<SliderControl>(7), "ccController");
    EXPECT_EQ(portOf<PickerControl>(16), "channelValue");

    auto set = build<SetProcessor>(ToolType::set);
    // The top of the 14-bit range must pass through the shared slider helper without being cut to
    // 127.
    slide(14, 16383);
    slide(1, 127.9);
    // The second edit is posted before the first has been applied, and both values must still be
    // there after the two imports.
    EXPECT_EQ(applyPosted(*set), 2);
    EXPECT_EQ(set->configuration().pitchWheelValue, 16383);
    EXPECT_EQ(set->configuration().noteValue, 127);
    // Moving the note slider must not switch its override on.
    EXPECT_FALSE(set->configuration().overrideNote);
}

TEST_F(SpecialPanelTest, TogglePanelStatusBytesAndSizes) {
    auto toggleTool = build<ToggleProcessor>(ToolType::toggle, [](auto& c) {
        // Size 0 is neither of the two offered, and the panel is expected to show it as "3 bytes".
        c.onSize = 0;
        // Another field without a row, checked at the end to see that it survived the edits.
        c.forwardOriginal = false;
    });
    EXPECT_EQ(rows.size(), 15u);
    EXPECT_EQ(describeRows(rows)[8], "On Size: 3 bytes");
    EXPECT_EQ(row<SliderControl>(6).range(), (MIDILearnRange{128, 240}));
    EXPECT_EQ(portOf<SliderControl>(3), "triggerCC");  // "CC#" matches "CC #"
    struct Case {
        std::size_t row;
        double value;
        int onStatus, offStatus;
    };
    // The cases share one processor, so each expects what the earlier ones left. 159.6 falls to
    // 144, 200 to 192, and 240 stays; then 143 on the off row gives 128 while the on status keeps
    // its 240.
    for (const auto& c :
         std::vector<Case>{{6, 159.6, 144, 176}, {6, 200, 192, 176}, {6, 240, 240, 176}, {10, 143, 240, 128}}) {
        SCOPED_TRACE(c.value);
        slide(c.row, c.value);
        EXPECT_EQ(applyPosted(*toggleTool), 1);
        EXPECT_EQ(toggleTool->configuration().onStatus, c.onStatus);
        EXPECT_EQ(toggleTool->configuration().offStatus, c.offStatus);
    }
    pick(8, "2 bytes");
    EXPECT_EQ(applyPosted(*toggleTool), 1);
    // The size is stored as a count of bytes: position 0 in the list becomes 2.
    EXPECT_EQ(toggleTool->configuration().onSize, 2);
    EXPECT_FALSE(toggleTool->configuration().forwardOriginal);
}

// MARK: - Chord, scale, latch

TEST_F(SpecialPanelTest, ChordScaleAndLatchShowStoredIndexesAndCarryTheRest) {
    // 60 lies past the end of the titles, and the intervals are there to show that a preset change
    // does not wipe them.
    auto chord = build<ChordProcessor>(ToolType::chord, [](auto& c) {
        c.preset = 60;
        c.customIntervals = {3, 10};
    });
    // With 46 titles the last position is 45, which is where the stored 60 is shown.
    EXPECT_EQ(row<PickerControl>(0).options().size(), 46u);
    EXPECT_EQ(row<PickerControl>(0).selectedIndex(), 45);
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Preset: Custom", "[ ] Suppress Root"}));
    pick(0, "Major");
    EXPECT_EQ(applyPosted(*chord), 1);
    // Picking replaces the number that was out of the list with the position of the title.
    EXPECT_EQ(chord->configuration().preset, 0);
    EXPECT_EQ(chord->configuration().customIntervals, (std::vector<std::int64_t>{3, 10}));

    // 12 lies beyond the last scale title and reads "Custom"; 3 semitones above C is D#, and
    // direction 2 is the third title.
    build<ScaleProcessor>(ToolType::scale, [](auto& c) {
        c.scaleType = 12;
        c.rootKey = 3;
        c.direction = 2;
    });
    EXPECT_EQ(describeRows(rows), (std::vector<std::string>{"Key: D#", "Scale: Custom", "Direction: Always Down"}));
    EXPECT_EQ(portOf<PickerControl>(0), "rootKey");
    EXPECT_EQ(portOf<PickerControl>(1), "scaleType");

    // The first flag is off so that the check at the end can tell a carried value from one that
    // was reset.
    auto latch = build<LatchProcessor>(ToolType::latch, [](auto& c) { c.toggleMode = false; });
    toggle(1);
    EXPECT_EQ(applyPosted(*latch), 1);
    EXPECT_TRUE(latch->configuration().exclusiveMode);
    EXPECT_FALSE(latch->configuration().toggleMode);
}

// MARK: - Note map

TEST_F(SpecialPanelTest, NoteMapRowsHintAndDraft) {
    // Without routes the hint stands between the heading and the divider, which puts the add row
    // at position 5.
    auto mapper = build<KeyMapperProcessor>(ToolType::keyMapper);
    EXPECT_EQ(describeRows(rows),
              (std::vector<std::string>{"Octave = 0", "<Active Remaps>", "hint: Create a remap below, then press Add.",
                                        "---", "<Create Remap>", "C4 | D4"}));
    auto& add = row<NoteMapAddControl>(5);
    // Each choice is queued right before the press on its box, since one press uses up one choice.
    view->presenter().chooseInNextPopUp("E4");
    EXPECT_TRUE(view->press(add, {add.fromBgLayer()->frame().midX(), 16}));
    view->presenter().chooseInNextPopUp("F4");
    EXPECT_TRUE(view->press(add, {add.toBgLayer()->frame().midX(), 16}));
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());  // a draft posts nothing

    // The rebuilt panel shows the draft.
    rows = makeNodeControls(node, engine);
    // The draft was kept by node id, so newly made rows for the same node pick it up.
    EXPECT_EQ(describeRows(rows).back(), "E4 | F4");
    // The draft is not a route; the configuration stays empty until the pair is added.
    EXPECT_EQ(mapper->configuration().routes.size(), 0u);
}

// Goes through removing, adding a known pair, adding a note to itself and an octave step on one
// panel. The panel is not rebuilt in between, so the row references stay good.
TEST_F(SpecialPanelTest, NoteMapAddRemoveAndOctave) {
    auto mapper = build<KeyMapperProcessor>(ToolType::keyMapper, [](auto& c) {
        // The first and last routes are equal, so the list shows the pair twice and a removal by
        // value can be told from one by position.
        c.routes = {{60, 62}, {64, 65}, {60, 62}};
        c.octaveShift = 1;
    });
    EXPECT_EQ(describeRows(rows),
              (std::vector<std::string>{"Octave = +1", "<Active Remaps>", "C4 \u2192 D4", "E4 \u2192 F4",
                                        "C4 \u2192 D4", "---", "<Create Remap>", "C4 | D4"}));
    // Three routes put the add row at position 7, two further down than in the empty panel.
    auto& add = row<NoteMapAddControl>(7);
    const ui::Point addBox{add.addBgLayer()->frame().midX(), 16};

    // Removing a route present twice takes both.
    auto& remap = row<NoteMapRemapControl>(4);
    // The press is on the second copy, at position 4, and the first one has to go as well.
    EXPECT_TRUE(view->press(remap, {remap.removeBgLayer()->frame().midX(), 11}));
    // Removing a route changes the number of rows, so this record must ask for a rebuild.
    EXPECT_EQ(applyPosted(*mapper, true), 1);
    EXPECT_EQ(mapper->configuration().routes, (std::vector<NoteRoute>{{64, 65}}));

    // E4 → F4 is there: the list goes unchanged, asking for a rebuild.
    view->presenter().chooseInNextPopUp("E4");
    // Source and target are chosen one after the other; together they form a pair that is already
    // in the list.
    view->press(add, {add.fromBgLayer()->frame().midX(), 16});
    view->presenter().chooseInNextPopUp("F4");
    view->press(add, {add.toBgLayer()->frame().midX(), 16});
    EXPECT_TRUE(view->press(add, addBox));
    EXPECT_EQ(applyPosted(*mapper, true), 1);
    EXPECT_EQ(mapper->configuration().routes, (std::vector<NoteRoute>{{64, 65}}));

    // A note mapped to itself posts nothing.
    view->presenter().chooseInNextPopUp("E4");
    // The source is still E4 from before, so changing only the target to E4 makes a note mapped to
    // itself.
    view->press(add, {add.toBgLayer()->frame().midX(), 16});
    EXPECT_TRUE(view->press(add, addBox));
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());

    stepUp(0);
    // An octave step leaves the list of rows as it is, so no rebuild is requested.
    EXPECT_EQ(applyPosted(*mapper, false), 1);
    EXPECT_EQ(mapper->configuration().octaveShift, 2);
    EXPECT_EQ(row<StepperControl>(0).range(), (StepperRange{-4, 4}));
}

// MARK: - Keystroke

TEST_F(SpecialPanelTest, KeystrokeRowsFollowTypeAnyValueAndMode) {
    // Three settings decide the rows: the trigger type, whether any value is accepted, and the
    // mode of the action.
    struct Case {
        std::int64_t type;
        bool any;
        std::int64_t mode;
        std::vector<std::string> rows;
    };
    const std::string chan = "Channel: Any";
    // The table covers types 0 to 4, plus a type 5 and a mode 7 that have no title and must read
    // as a dash. The delay row is expected only with mode 0, and the minimum only with types 0 and
    // 2.
    for (const auto& c : std::vector<Case>{
             {4,
              false,
              0,
              {"<TRIGGER>", "Type: Any", chan, "KEY", "<ACTION>", "Mode: Press + Release", "Delay (ms) = 0ms"}},
             {0,
              false,
              0,
              {"<TRIGGER>", "Type: Note On", "[ ] Any Value", "Note = 60", "Min Value = 1", chan, "KEY", "<ACTION>",
               "Mode: Press + Release", "Delay (ms) = 0ms"}},
             {0,
              true,
              1,
              {"<TRIGGER>", "Type: Note On", "[x] Any Value", "Min Value = 1", chan, "KEY", "<ACTION>",
               "Mode: Key Down only"}},
             {1,
              false,
              2,
              {"<TRIGGER>", "Type: Note Off", "[ ] Any Value", "Note = 60", chan, "KEY", "<ACTION>",
               "Mode: Key Up only"}},
             {2,
              false,
              1,
              {"<TRIGGER>", "Type: CC", "[ ] Any Value", "CC # = 1", "Min Value = 1", chan, "KEY", "<ACTION>",
               "Mode: Key Down only"}},
             {3,
              false,
              7,
              {"<TRIGGER>", "Type: Program Change", "[ ] Any Value", "Program = 0", chan, "KEY", "<ACTION>",
               "Mode: \u2014"}},
             {5,
              false,
              1,
              {"<TRIGGER>", "Type: \u2014", "[ ] Any Value", chan, "KEY", "<ACTION>", "Mode: Key Down only"}},
         }) {
        // The trace packs type and mode into one number: 307 is type 3 with mode 7.
        SCOPED_TRACE(c.type * 100 + c.mode);
        build<KeystrokeProcessor>(ToolType::keystroke, [&](auto& k) {
            k.triggerType = c.type;
            k.triggerAny = c.any;
            k.actionType = c.mode;
        });
        // Complete lists are compared, so a row that should have been left out fails as clearly as
        // one that should be there.
        EXPECT_EQ(describeRows(rows), c.rows);
    }
}

TEST_F(SpecialPanelTest, KeystrokeEditsAndBinding) {
    // A note-on trigger with a specific note and mode 0 gives the longest panel, ten rows, with
    // the delay at position 9.
    auto keystroke = build<KeystrokeProcessor>(ToolType::keystroke, [](auto& k) {
        k.triggerType = 0;
        k.triggerAny = false;
        k.slownessMs = 250;
        k.keyCode = 12;
    });
    // Rows: TRIGGER, Type, Any Value, Note, Min Value, Channel, KEY, ACTION, Mode, Delay.
    EXPECT_EQ(portOf<SliderControl>(4), "triggerMinValue");
    // The plain note row has no port of its own, unlike the minimum checked above.
    EXPECT_EQ(portOf<SliderControl>(3), std::nullopt);
    EXPECT_EQ(portOf<PickerControl>(5), std::nullopt);
    auto& delay = row<StepperControl>(9);
    EXPECT_EQ(delay.range(), (StepperRange{0, 5000}));
    EXPECT_EQ(delay.step(), 10);
    EXPECT_EQ(delay.formatValue(delay.currentValue()), "250ms");

    // "Any" takes position 0 in this picker, so "Ch 16" is stored as 16 and not 15.
    pick(5, "Ch 16");
    EXPECT_EQ(applyPosted(*keystroke), 1);
    EXPECT_EQ(keystroke->configuration().triggerChannel, 16);
    pick(5, "Any");
    slide(3, 63.9);
    stepUp(9);
    // Three different fields were changed without applying anything in between, and each posts its
    // own record.
    EXPECT_EQ(applyPosted(*keystroke), 3);
    EXPECT_EQ(keystroke->configuration().triggerChannel, 0);
    // The fraction is cut off, and the step of 10 takes the delay from 250 to 260 in the following
    // check.
    EXPECT_EQ(keystroke->configuration().triggerNote, 63);
    EXPECT_EQ(keystroke->configuration().slownessMs, 260);
    EXPECT_EQ(keystroke->configuration().keyCode, 12);  // the key is the key row's
}

// MARK: - Looks

TEST_F(SpecialPanelTest, SetPanelLayersAndGrabs) {
    // The note value is set to 64 so that its text can be found in the layer dump below.
    build<SetProcessor>(ToolType::set, [](auto& c) {
        c.overrideNote = true;
        c.noteValue = 64;
    });
    // The rows one under the other from y 2, each as high as its kind.
    std::string frames;
    // Name, top and height of each row are joined into one text, so a wrong height shows where the
    // positions begin to drift.
    for (const auto& r : rows) {
        const auto f = r->layer()->frame();
        frames += r->layer()->name() + " " + std::to_string(static_cast<int>(f.minY())) + "+" +
                  std::to_string(static_cast<int>(f.size.height)) + "\n";
    }
    // Each row starts where the one before it ends: 2 plus 22 for a switch gives 24, plus 28 for a
    // slider gives 52, and so on down to 424.
    EXPECT_EQ(frames,
              "ToggleControl 2+22\nSliderControl 24+28\nToggleControl 52+22\nSliderControl 74+28\n"
              "ToggleControl 102+22\nSliderControl 124+28\nToggleControl 152+22\nSliderControl 174+28\n"
              "SliderControl 202+28\nToggleControl 230+22\nSliderControl 252+28\nToggleControl 280+22\n"
              "SliderControl 302+28\nToggleControl 330+22\nSliderControl 352+28\nToggleControl 380+22\n"
              "PickerControl 402+22\nToggleControl 424+22\n");
    // The first slider's own layers.
    const auto dump = ui::dumpLayerTree(*rows[1]->layer());
    // On a mismatch the whole dump is printed, as the frame alone would not tell what has moved.
    EXPECT_NE(dump.find("TextLayer \"value\" frame=(110 2 102 14) text=\"64\""), std::string::npos) << dump;
    // The grabs only have to be non-empty; they are not compared with a reference image here.
    EXPECT_FALSE(view->grab("set-panel", QUORVANE_TEST_ARTIFACTS).empty());
    build<KeystrokeProcessor>(
        ToolType::keystroke,
        [](auto& k) {
            k.triggerAny = false;
            // A key with a modifier gives the key row something to draw, and the panel is built
            // 300 wide instead of the usual 220.
            k.keyCode = 19;
            k.modifierFlags = ui::modifier::shift;
        },
        true, 300);
    EXPECT_FALSE(view->grab("keystroke-panel", QUORVANE_TEST_ARTIFACTS).empty());
    // Two routes make the remap rows part of the picture instead of the hint.
    build<KeyMapperProcessor>(ToolType::keyMapper, [](auto& c) { c.routes = {{60, 62}, {64, 65}}; });
    EXPECT_FALSE(view->grab("note-map-panel", QUORVANE_TEST_ARTIFACTS).empty());
    // The flag adds the channel picker, so the grab shows the transpose panel with its three rows.
    build<TransposeProcessor>(ToolType::transpose, [](auto& c) {
        c.semitones = 7;
        c.fromChannelOnly = true;
    });
    EXPECT_FALSE(view->grab("transpose-panel", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
