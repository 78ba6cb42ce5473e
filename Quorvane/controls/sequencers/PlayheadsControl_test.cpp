// The playheads panel: its refresh from the processor and the repaint task
// in virtual time, the layout, the commands and configuration edits it
// posts, MIDI learn, accessibility, pointer routing, the roll's drawing on
// the recording painter, the roll's gestures, and a grab of a running panel.
#include <gtest/gtest.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_Playheads.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/sequencers/PlayheadColors.h"
#include "Quorvane/controls/sequencers/PlayheadsControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

namespace phpanel = playheads;
using pianoroll::kMaxPitchOffset;

// Layout keeps 8 points on either side, so the roll gets 300 - 16 = 284. The frames asserted in
// the layout test hold for this width, and the settings move when the panel is wider.
constexpr double kWidth = 300;  // the roll is then 284 × 136

// Each note gets a random id, so two notes of the same pitch and step still differ in selections.
// The defaults match what a plain click on the roll draws: one step long at velocity 100.
PlayheadsNoteData makeNote(std::uint8_t pitch, std::int64_t start, std::int64_t duration = 1,
                           std::uint8_t velocity = 100) {
    return {UUID::random(), pitch, velocity, start, duration};
}

ui::Point centre(ui::Rect r) {
    return {r.midX(), r.midY()};
}

// A posted command, in a word, with what the tests look at.
struct Posted {
    // The name decides which other field means something: "set" and "preview" carry a sequence,
    // "config" a configuration, and the numeric and on/off commands a value.
    std::string kind;
    std::optional<PlayheadsSequenceData> sequence;
    // Empty for other kinds, and also when the posted bytes could not be decoded.
    std::optional<PlayheadsProcessorConfig> config;
    // Flags are stored as 1 or 0, so switches and numbers can be compared the same way.
    double value = 0;
};

// Joins one control to a real processor and engine. What the control posts stays in the engine's
// queue until posted() drains it, and does not reach the processor by itself. A test that needs
// the effect of a command therefore changes the processor through configure(), pattern() or
// apply(), or starts and stops its transport directly.
class PlayheadsControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come before a control is built, because the control schedules its tasks as
        // soon as it is made. TearDown clears the pointer again while the fixture's scheduler is
        // still alive.
        setNodeControlScheduler(&scheduler);
        // The incoming clock: a started transport arms no timer.
        processor->modifyConfiguration([](PlayheadsProcessorConfig& c) { c.useInternalClock = false; });
    }
    void TearDown() override {
        ui::setCurrentModifierFlagsForTesting(std::nullopt);
        // The host goes first because it was given the control. The control is torn down next,
        // while the scheduler its tasks sit in is still installed.
        view.reset();
        // The pointer is null when a test built no control or dropped it itself. Some tests have
        // already called teardown, so a second call must do no harm.
        if (control) control->teardown();
        control.reset();
        setNodeControlScheduler(nullptr);
        // Configuration edits are remembered per node outside the control, so that a later edit
        // can build on one not yet applied. They are dropped here so that none outlives the test.
        forgetPendingConfigEdits(node);
    }

    // Replaces the fixture's control, so a reference returned by an earlier call must not be used
    // afterwards. Tests that build twice tear the old control down first. Layout runs before
    // returning because the frames, and with them cell() and childCentre(), depend on it.
    PlayheadsControl& build(const std::shared_ptr<EngineThread>& withEngine, double width = kWidth) {
        control = PlayheadsControl::make(processor, node, withEngine);
        control->layout(0, width);
        return *control;
    }
    PlayheadsControl& build() { return build(engine); }
    // A control built later starts from the change. One that already exists shows it after
    // refreshFromProcessor(), which is why many tests call that next.
    void configure(const std::function<void(PlayheadsProcessorConfig&)>& change) {
        processor->modifyConfiguration(change);
    }
    // A gesture started right after this already works on the new notes, without a refresh in
    // between. The length defaults to one bar, 16 steps, while a processor left alone has four.
    void pattern(std::vector<PlayheadsNoteData> notes, std::int64_t bars = 1) {
        processor->setSequence({std::move(notes), bars});
    }
    // What the engine would do with the sequence commands: the live pattern follows.
    void apply(const std::vector<Posted>& sent) {
        // Sequences are applied in the order they were posted, so the last one wins. Other
        // commands are passed over and leave the processor as it was.
        for (const auto& p : sent)
            if (p.sequence) processor->setSequence(*p.sequence);
    }

    // The centre of a cell of the roll, in roll coordinates.
    ui::Point cell(double step, int pitch) const {
        // Half a step and half a row are added to land in the middle of the cell, away from the
        // borders where rounding or the resize edge could decide. The current scroll offset is
        // used, so a point taken before scrolling names another pitch afterwards.
        const auto g = control->rollGeometry();
        return {g.xForStep(step + 0.5), g.yForPitch(pitch, control->pianoRollPitchOffset()) + g.rowHeight() / 2};
    }
    // The same in the control's coordinates.
    ui::Point inControl(ui::Point roll) const {
        // The roll's frame starts at (8, 46), so the roll point (10, 60) becomes (18, 106). The
        // handleMouse calls take roll coordinates, while mouseDown, mouseDragged, mouseUp and
        // hover take the control's.
        const auto f = control->rollLayer()->frame();
        return {roll.x + f.minX(), roll.y + f.minY()};
    }
    // Goes straight to the roll's gesture handlers and so skips the routing past buttons and
    // children.
    void click(ui::Point p, int clickCount = 1, std::uint64_t flags = 0) {
        control->handleMouseDown(flags, clickCount, p);
        control->handleMouseUp(flags, p);
    }
    ui::Point childCentre(const NodeControl& child) const { return centre(child.layer()->frame()); }

    // Draining empties the queue, so each call returns what was posted since the one before. Tests
    // use this to split a sequence of actions, and call it once more to show that an action posted
    // nothing.
    std::vector<Posted> posted() {
        std::vector<Posted> out;
        for (const auto& command : engine->drainCommandQueueForTesting()) {
            if (const auto* c = command.as<EngineCommand::SetPlayheadsSequence>()) {
                EXPECT_EQ(c->nodeID, node);
                out.push_back({"set", c->sequence, {}, 0});
            } else if (const auto* p = command.as<EngineCommand::PreviewPlayheadsSequence>()) {
                EXPECT_EQ(p->nodeID, node);
                out.push_back({"preview", p->sequence, {}, 0});
            } else if (const auto* t = command.as<EngineCommand::SetPlayheadsTransportRunning>()) {
                out.push_back({"running", {}, {}, t->isRunning ? 1.0 : 0.0});
            } else if (command.as<EngineCommand::ClearPlayheadsSequence>()) {
                out.push_back({"clear", {}, {}, 0});
            } else if (const auto* g = command.as<EngineCommand::SetPlayheadsGlobalTranspose>()) {
                out.push_back({"transpose", {}, {}, static_cast<double>(g->value)});
            } else if (const auto* b = command.as<EngineCommand::SetPlayheadsLengthBars>()) {
                out.push_back({"bars", {}, {}, static_cast<double>(b->value)});
            } else if (const auto* t2 = command.as<EngineCommand::SetPlayheadsBPM>()) {
                out.push_back({"bpm", {}, {}, t2->value});
            } else if (const auto* u = command.as<EngineCommand::SetPlayheadsUseInternalClock>()) {
                out.push_back({"internal", {}, {}, u->value ? 1.0 : 0.0});
            } else if (const auto* a = command.as<EngineCommand::ApplyToolConfigData>()) {
                // An edit made in the panel must not ask for a rebuild of the processing graph.
                EXPECT_FALSE(a->needsRebuild);
                // The command carries encoded data, which the processor's own decoder turns back
                // into a configuration, so tests compare fields and not bytes. A decode that fails
                // is reported here and leaves the field empty.
                auto decoded = detail::decodeConfiguration(*processor, a->configData);
                EXPECT_TRUE(decoded);
                out.push_back({"config", {}, decoded ? std::optional(decoded.value()) : std::nullopt, 0});
            } else if (const auto* m = command.as<EngineCommand::ClearMIDILearnLiveValue>()) {
                // The port becomes part of the name, so one string comparison checks both the
                // command and its target.
                out.push_back({"clearLive " + m->portID, {}, {}, 0});
            } else {
                // Unknown commands are kept and not dropped, so that an unexpected post shows up
                // in a comparison of kinds.
                out.push_back({"other", {}, {}, 0});
            }
        }
        return out;
    }
    // Tests compare this list with ASSERT before they index into the result, which stops them from
    // reading past the end when a command is absent.
    static std::vector<std::string> kinds(const std::vector<Posted>& p) {
        std::vector<std::string> k;
        for (const auto& x : p) k.push_back(x.kind);
        return k;
    }

    // Time moves when a test calls advance(), so tasks run at known moments. Declared before the
    // control, it is also destroyed after it.
    ui::VirtualScheduler scheduler;
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<PlayheadsProcessor> processor = std::make_shared<PlayheadsProcessor>();
    UUID node = UUID::random();
    std::shared_ptr<PlayheadsControl> control;
    // Made by the grab test alone; the other tests drive the control without a view.
    std::unique_ptr<testing::NodeControlTestHost> view;
};

// --- refresh ------------------------------------------------------------------------

TEST_F(PlayheadsControlTest, ASmallerPlayheadCountHidesRowsAndClampsTheSelection) {
    configure([](PlayheadsProcessorConfig& c) { c.playheadCount = 2; });
    auto& c = build();
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(c.enabledToggles()[k]->layer()->isHidden(), k >= 2) << k;
        EXPECT_EQ(c.selectorButtons()[k].backgroundLayer->isHidden(), k >= 2) << k;
        EXPECT_EQ(c.selectorButtons()[k].textLayer->isHidden(), k >= 2) << k;
    }
    // Index 3 is past the two playheads that exist, and the refresh brings it down to the last
    // one, 2 - 1 = 1.
    c.setSelectedPlayheadIdx(3);
    c.refreshFromProcessor();
    EXPECT_EQ(c.selectedPlayheadIdx(), 1);
    // A hidden selector can still be pressed; the same press's refresh clamps.
    EXPECT_TRUE(c.mouseDown(centre(c.selectorButtons()[3].frame), {}));
    EXPECT_EQ(c.selectedPlayheadIdx(), 1);
    // Fewer configurations than the count: the configurations decide.
    configure([](PlayheadsProcessorConfig& c) {
        c.playheadCount = 4;
        // The count says 4 but one configuration is left, so the smaller number applies and index
        // 0 is the highest that can be selected.
        c.playheadConfigs.resize(1);
    });
    c.refreshFromProcessor();
    EXPECT_EQ(c.selectedPlayheadIdx(), 0);
    EXPECT_TRUE(c.enabledToggles()[1]->layer()->isHidden());
}

TEST_F(PlayheadsControlTest, TheTopBarShowsTheConfigurationAndTheExternalClockDisablesTheTempo) {
    configure([](PlayheadsProcessorConfig& c) {
        c.bpm = 120.5;
        c.globalTranspose = 5;
        c.useInternalClock = true;
    });
    // The bars stepper takes its number from the pattern and not from the configuration, hence the
    // 3 bars given here.
    pattern({}, 3);
    auto& c = build();
    // The stepper works in whole numbers, so 120.5 is shown rounded to 121.
    EXPECT_EQ(c.bpmStepper()->currentValue(), 121);
    EXPECT_EQ(c.transposeStepper()->currentValue(), 5);
    EXPECT_EQ(c.transposeStepper()->formatValue(5), "+5");
    EXPECT_EQ(c.barsStepper()->currentValue(), 3);
    EXPECT_FALSE(c.extClockToggle()->isOn());
    EXPECT_TRUE(c.bpmStepper()->isEnabled());
    configure([](PlayheadsProcessorConfig& c) { c.useInternalClock = false; });
    c.refreshFromProcessor();
    EXPECT_TRUE(c.extClockToggle()->isOn());
    EXPECT_FALSE(c.bpmStepper()->isEnabled());
    // A live transposition shows over the configured one.
    processor->setValue(-7, "globalTranspose");
    c.refreshFromProcessor();
    // The live value goes on display while the configured one is kept beside it, so the 5 is still
    // there once the live value goes away.
    EXPECT_EQ(c.transposeStepper()->currentValue(), -7);
    EXPECT_EQ(c.transposeStepper()->configValue(), 5);
}

TEST_F(PlayheadsControlTest, LiveValuesShowOverConfiguredOnesButTheSelectorKeepsTheConfiguredLook) {
    configure([](PlayheadsProcessorConfig& c) {
        auto& e = c.playheadConfigs[0];
        e.direction = 1;
        e.speedIndex = 3;
        e.midiChannel = 9;
        e.startStepOffset = 12;
        e.octave = 1;
    });
    auto& c = build();
    EXPECT_EQ(c.directionPicker()->selectedIndex(), 1);
    EXPECT_EQ(c.speedPicker()->selectedIndex(), 3);
    EXPECT_EQ(c.channelPicker()->selectedIndex(), 9);
    EXPECT_EQ(c.startKnob()->currentValue(), 12);
    const ui::Color lookBefore = c.selectorButtons()[0].backgroundLayer->backgroundColor();
    // Live values arrive as numbers even for switches: 0.4 reads as off here, and 0.7 below reads
    // as on.
    processor->setValue(0.4, "ph.0.enabled");
    processor->setValue(2, "ph.0.direction");
    processor->setValue(30, "ph.0.startStepOffset");
    processor->setValue(0.7, "ph.0.invert");
    c.refreshFromProcessor();
    EXPECT_FALSE(c.enabledToggles()[0]->isOn());
    EXPECT_TRUE(c.enabledToggles()[0]->configValue());
    // The live value has just switched playhead 0 off, yet the selector keeps its colour because
    // it follows the configured flag. The checkbox beside it shows the live state.
    EXPECT_EQ(c.selectorButtons()[0].backgroundLayer->backgroundColor(), lookBefore);
    EXPECT_EQ(lookBefore, playheadColors()[0].withAlpha(0.8));  // selected and enabled
    EXPECT_EQ(c.directionPicker()->selectedIndex(), 2);
    EXPECT_EQ(c.startKnob()->currentValue(), 30);
    EXPECT_EQ(c.startKnob()->configValue(), 12);
    // No live octave was set, so the configured 1 shows through. The fallback is made per value
    // and not per playhead.
    EXPECT_EQ(c.octaveKnob()->currentValue(), 1);
    EXPECT_TRUE(c.invertToggle()->isOn());
}

TEST_F(PlayheadsControlTest, ExactlyOneRepaintTaskWhileRunningAndNoneOnceStopped) {
    auto& c = build();
    EXPECT_FALSE(c.hasAnimationTimer());
    // Besides the repaint task, one task follows the configuration at all times.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    processor->startTransport();
    // Refreshing again and again must not add a repaint task each time; the count stays at the two
    // tasks: one that follows the configuration and one that repaints.
    for (int i = 0; i < 3; ++i) {
        c.refreshFromProcessor();
        EXPECT_TRUE(c.hasAnimationTimer());
        EXPECT_EQ(scheduler.pendingCount(), 2u);
    }
    // The task only resynchronises the roll.
    const auto before = c.rollLayer()->redrawRequests();
    // Three redraws in a tenth of a second amount to about thirty a second. The task that follows
    // the configuration adds none of its own, since nothing in the configuration changed.
    scheduler.advance(0.1);
    EXPECT_EQ(c.rollLayer()->redrawRequests(), before + 3);
    // Stopping the processor does not cancel the task by itself. The refresh that follows sees the
    // stopped transport and drops it.
    processor->stopTransport();
    c.refreshFromProcessor();
    EXPECT_FALSE(c.hasAnimationTimer());
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // A control that is gone leaves a task that does nothing.
    processor->startTransport();
    c.refreshFromProcessor();
    // The control is released without teardown while both tasks are pending. They must not keep it
    // alive or reach into it, and both are gone after the advance. The reference c is no longer
    // valid from here.
    control.reset();
    scheduler.advance(0.1);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// --- layout -------------------------------------------------------------------------

TEST_F(PlayheadsControlTest, LayoutPlacesButtonsRollRowsAndSettings) {
    auto& c = build();
    EXPECT_EQ(c.height(), 308);
    c.setBodyHeight(400);
    // 308 is the least height that holds the content. A body height above it is taken as given,
    // and one below it, such as 100, is raised to 308.
    EXPECT_EQ(c.height(), 400);
    c.setBodyHeight(100);
    EXPECT_EQ(c.height(), 308);
    EXPECT_EQ(c.transportButtons()[0].frame, controls::rect(8, 8, 30, 28));
    EXPECT_EQ(c.transportButtons()[1].frame, controls::rect(42, 8, 30, 28));
    EXPECT_EQ(c.rollLayer()->frame(), controls::rect(8, 46, 284, 136));
    // The top of the playhead rows. The roll ends at 46 + 136 = 182, and the rows start 17 points
    // below that, one every 24 points.
    const double R = 199;
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(c.selectorButtons()[k].frame, controls::rect(8, R + 24 * static_cast<double>(k), 24, 20));
        EXPECT_EQ(c.enabledToggles()[k]->layer()->frame().origin, (ui::Point{36, R + 24 * static_cast<double>(k)}));
    }
    EXPECT_EQ(c.transposeStepper()->layer()->frame().origin, (ui::Point{90, 8}));
    // The top bar keeps its positions in a narrow panel: at a width of 300 this toggle starts at
    // 490, beyond the right edge.
    EXPECT_EQ(c.extClockToggle()->layer()->frame().origin, (ui::Point{490, 11}));
    EXPECT_EQ(c.directionPicker()->layer()->frame().origin, (ui::Point{64, R + 2}));
    EXPECT_EQ(c.startKnob()->layer()->frame().origin, (ui::Point{64, R + 36}));
    EXPECT_EQ(c.velocityKnob()->layer()->frame().origin, (ui::Point{64 + 222, R + 36}));
    // A wider panel moves the settings to the right, the pickers and the knobs by different
    // amounts: from 64 to 101 and from 64 to 134.
    c.layout(0, 500);
    EXPECT_EQ(c.directionPicker()->layer()->frame().minX(), 101);
    EXPECT_EQ(c.startKnob()->layer()->frame().minX(), 134);
    // The "play" dot sits against PLAY; the two never-laid-out toggles are not in the tree.
    EXPECT_EQ(c.midiLearnDecorators().at("play")->anchorRect(), c.transportButtons()[0].frame);
    const auto& subs = c.layer()->sublayers();
    // Both toggles exist and have learn ports, but they have no place in the layout, so their
    // layers are kept out of the tree.
    EXPECT_EQ(std::count(subs.begin(), subs.end(), c.forwardClockToggle()->layer()), 0);
    EXPECT_EQ(std::count(subs.begin(), subs.end(), c.forwardInToggle()->layer()), 0);
    EXPECT_EQ(c.childControls().size(), 16u);
}

// --- commands -----------------------------------------------------------------------

TEST_F(PlayheadsControlTest, PlayFollowsTheTransportAndWithoutAnEngineOnlyRefreshes) {
    auto& c = build();
    c.togglePlayback();
    // The command asks for the opposite of the processor's present state. The first press has not
    // reached the processor, so the test starts it by hand to make the second press a stop.
    processor->startTransport();
    c.togglePlayback();
    auto sent = posted();
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"running", "running"}));
    EXPECT_EQ(sent[0].value, 1);
    EXPECT_EQ(sent[1].value, 0);
    // PLAY looks active while running.
    EXPECT_EQ(c.transportButtons()[0].backgroundLayer->backgroundColor(), ui::Theme::systemGreen().withAlpha(0.24));
    EXPECT_EQ(c.transportButtons()[0].symbolLayer->symbolContents()->name, "play.fill");
    EXPECT_TRUE(c.transportButtons()[0].textLayer->isHidden());

    std::shared_ptr<EngineThread> none;
    // The old control must be torn down before build() replaces it, and c is not used after this
    // line.
    control->teardown();
    auto& offline = build(none);
    const auto redraws = offline.rollLayer()->redrawRequests();
    offline.togglePlayback();
    // With no engine to post to, the press still refreshes the panel, which shows as at least one
    // more redraw of the roll.
    EXPECT_GT(offline.rollLayer()->redrawRequests(), redraws);
    EXPECT_TRUE(posted().empty());
}

TEST_F(PlayheadsControlTest, ClearResetsTheSelectionsWithOrWithoutAnEngine) {
    // The local state has to be reset in both cases, since a panel without an engine gets nothing
    // back that could reset it.
    for (const bool withEngine : {true, false}) {
        auto& c = build(withEngine ? engine : nullptr);
        pattern({makeNote(60, 0), makeNote(62, 4)});
        c.handleMouseDown(0, 1, cell(0, 60));
        // Moving the note by one step creates a draft, which the roll shows in place of the live
        // pattern until the release commits it.
        c.handleMouseDragged(cell(1, 60));  // a preview is pending
        ASSERT_TRUE(c.previewSequenceDraft());
        c.setSelectedPlayheadIdx(2);
        c.clearSequence();
        EXPECT_EQ(c.selectedPlayheadIdx(), 0);
        EXPECT_TRUE(c.selectedNoteIDs().empty());
        EXPECT_FALSE(c.previewSequenceDraft());
        const auto sent = posted();
        EXPECT_EQ(kinds(sent),
                  withEngine ? (std::vector<std::string>{"preview", "clear"}) : std::vector<std::string>{});
        // The gesture was open when the pattern was cleared. If the draft survived, this release
        // would post it and bring the cleared notes back.
        c.handleMouseUp(0, cell(1, 60));
        EXPECT_TRUE(posted().empty());  // nothing left to commit
        control->teardown();
    }
}

TEST_F(PlayheadsControlTest, TheTopBarControlsPostTheirCommands) {
    configure([](PlayheadsProcessorConfig& c) { c.useInternalClock = true; });
    auto& c = build();
    // Presses the plus button inside the stepper's own coordinates, past the control's routing. A
    // disabled stepper has to refuse the press by itself.
    const auto plus = [](StepperControl& s) { s.mouseDown(centre(s.plusFrame()), s.layer()->frame()); };
    plus(*c.transposeStepper());
    plus(*c.barsStepper());
    plus(*c.bpmStepper());
    // The processor does not change between the two presses, so the toggle must flip its own state
    // for the second one to post the opposite value.
    c.extClockToggle()->mouseDown({}, {});  // ticked: the incoming clock
    c.extClockToggle()->mouseDown({}, {});
    const auto sent = posted();
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"transpose", "bars", "bpm", "internal", "internal"}));
    EXPECT_EQ(sent[0].value, 1);
    // The default pattern has 4 bars, and one press of plus makes 5. The tempo goes from 120 to
    // 121 in the same way.
    EXPECT_EQ(sent[1].value, 5);
    EXPECT_EQ(sent[2].value, 121);
    EXPECT_EQ(sent[3].value, 0);  // ticked: not the internal clock
    EXPECT_EQ(sent[4].value, 1);
    // On the incoming clock the tempo stepper is disabled and posts nothing.
    configure([](PlayheadsProcessorConfig& c) { c.useInternalClock = false; });
    c.refreshFromProcessor();
    plus(*c.bpmStepper());
    EXPECT_TRUE(posted().empty());
}

TEST_F(PlayheadsControlTest, PerPlayheadEditsChangeTheSelectedPlayheadOnly) {
    auto& c = build();
    c.mouseDown(centre(c.selectorButtons()[1].frame), {});
    c.mouseUp({}, {});
    EXPECT_EQ(c.selectedPlayheadIdx(), 1);
    c.invertToggle()->mouseDown({}, {});
    // A knob dragged far up ends at the top of its range.
    auto& knob = *c.startKnob();
    // A knob accepts a press on its dial, so the drag has to start from the centre. Moving up
    // raises the value, and 1000 points are far more than the range needs, so it stops at 63.
    ASSERT_TRUE(knob.mouseDown(knob.knobCenter(), {}));
    knob.mouseDragged({knob.knobCenter().x, knob.knobCenter().y - 1000}, {});
    knob.mouseUp({}, {});
    // A row's checkbox edits its own playhead, here 3, although playhead 1 is selected.
    c.enabledToggles()[3]->mouseDown({}, {});
    const auto sent = posted();
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"config", "config", "config"}));
    const auto defaults = PlayheadsProcessorConfig::defaultPlayheads();
    // Every command carries a whole configuration and not a difference. The invert of the first
    // edit must therefore still be in the second, although the processor has not received it yet;
    // otherwise the second edit would undo the first.
    EXPECT_TRUE(sent[0].config->playheadConfigs[1].invert);
    EXPECT_EQ(sent[1].config->playheadConfigs[1].startStepOffset, 63);
    EXPECT_TRUE(sent[1].config->playheadConfigs[1].invert);  // edits build on the pending one
    EXPECT_EQ(sent[1].config->playheadConfigs[0], defaults[0]);
    EXPECT_FALSE(sent[2].config->playheadConfigs[3].enabled);
}

TEST_F(PlayheadsControlTest, AnEditForAMissingPlayheadPostsTheCopyUnchanged) {
    auto& c = build();
    // The configurations shrink after the control was built and no refresh follows, so an index
    // can point past the end. Indexes 3 and 5 are both outside the two that remain, and the edits
    // must leave the copy alone and not write there.
    configure([](PlayheadsProcessorConfig& c) { c.playheadConfigs.resize(2); });
    c.setSelectedPlayheadIdx(3);
    c.editSelectedPlayhead([](PlayheadConfigData& e) { e.octave = 2; });
    c.setPlayheadEnabled(5, false);
    const auto sent = posted();
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"config", "config"}));
    EXPECT_EQ(*sent[0].config, processor->configuration());
    EXPECT_EQ(*sent[1].config, processor->configuration());
}

TEST_F(PlayheadsControlTest, APressedButtonLooksPressedUntilAnyMouseUp) {
    auto& c = build();
    ASSERT_TRUE(c.mouseDown(centre(c.transportButtons()[1].frame), {}));
    EXPECT_EQ(c.pressedButton(), PlayheadsPressedButton::transport(1));
    EXPECT_TRUE(c.transportButtons()[1].isPressed);
    EXPECT_EQ(c.transportButtons()[1].backgroundLayer->backgroundColor(), ui::Theme::systemRed().withAlpha(0.42));
    // The release lies far outside the panel and still ends the pressed look. A release that was
    // missed would leave the button looking held.
    c.mouseUp({-500, -500}, {});
    EXPECT_FALSE(c.pressedButton());
    EXPECT_FALSE(c.transportButtons()[1].isPressed);
    ASSERT_TRUE(c.mouseDown(centre(c.selectorButtons()[2].frame), {}));
    // The pressed look uses an opacity of 0.95. It falls back to 0.8 afterwards and not to an
    // unselected look, because the press has also selected this playhead.
    EXPECT_EQ(c.selectorButtons()[2].backgroundLayer->backgroundColor(), playheadColors()[2].withAlpha(0.95));
    EXPECT_EQ(c.selectorButtons()[2].textLayer->foregroundColor(), ui::Color::white());
    // The host ends press feedback when the pointer leaves.
    c.setPressed(true);
    EXPECT_TRUE(c.pressedButton());
    c.setPressed(false);
    EXPECT_FALSE(c.pressedButton());
    EXPECT_EQ(c.selectorButtons()[2].backgroundLayer->backgroundColor(), playheadColors()[2].withAlpha(0.8));
}

// --- MIDI learn ---------------------------------------------------------------------

TEST_F(PlayheadsControlTest, LearnPortsFollowTheSelectedPlayhead) {
    auto& c = build();
    EXPECT_EQ(c.transposeStepper()->midiLearnPortID(), "globalTranspose");
    EXPECT_EQ(c.forwardClockToggle()->midiLearnPortID(), "forwardClock");
    EXPECT_EQ(c.forwardInToggle()->midiLearnPortID(), "forwardIn");
    for (int k = 0; k < 4; ++k) {
        const auto& toggle = *c.enabledToggles()[static_cast<std::size_t>(k)];
        EXPECT_EQ(toggle.midiLearnPortID(), "ph." + std::to_string(k) + ".enabled");
        EXPECT_EQ(toggle.midiLearnDecorator()->descriptor().defaultTriggerMode, MIDILearnTriggerMode::toggle);
    }
    const auto& play = c.midiLearnDecorators().at("play")->descriptor();
    EXPECT_EQ(play.portID, "play");
    EXPECT_EQ(play.displayName, "Play");
    EXPECT_EQ(play.defaultTriggerMode, MIDILearnTriggerMode::momentary);
    EXPECT_EQ(play.placement, MIDILearnDotPlacement::button);
    // PLAY has no live value to take back, so its descriptor leaves this callback empty, and a
    // caller has to test it before calling.
    EXPECT_FALSE(play.clearLiveValue);
    // Learned values for the speed are positions in the picker, 0 to 11, and not speeds.
    EXPECT_EQ(c.speedPicker()->midiLearnDecorator()->descriptor().range, (MIDILearnRange{0, 11}));
    EXPECT_EQ(c.velocityKnob()->midiLearnDecorator()->descriptor().range, (MIDILearnRange{-64, 63}));
    EXPECT_FALSE(c.channelPicker()->midiLearnPortID());
    EXPECT_EQ(c.startKnob()->midiLearnPortID(), "ph.0.startStepOffset");
    // The setting controls are shared by the playheads, so selecting another one must give each of
    // them the port of that playhead. A port left behind would send learned values to the wrong
    // playhead.
    c.mouseDown(centre(c.selectorButtons()[1].frame), {});
    EXPECT_EQ(c.startKnob()->midiLearnPortID(), "ph.1.startStepOffset");
    EXPECT_EQ(c.invertToggle()->midiLearnPortID(), "ph.1.invert");
    // Clearing a learned value goes to the engine.
    c.startKnob()->midiLearnDecorator()->descriptor().clearLiveValue();
    const auto sent = posted();
    // The selection may have posted something as well, so the last command is the one looked at.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().kind, "clearLive ph.1.startStepOffset");
}

TEST_F(PlayheadsControlTest, TheHoveredValuePortLightsOnlyItsChild) {
    auto& c = build();
    // A highlight layer stays in place and turns transparent when off, so its alpha tells whether
    // it is lit.
    const auto lit = [](const auto& child) { return child.highlightLayer()->backgroundColor().alpha > 0; };
    c.hoveredValuePortDidChange(std::string("ph.0.octave"));
    EXPECT_TRUE(lit(*c.octaveKnob()));
    EXPECT_FALSE(lit(*c.pitchKnob()));
    // The channel picker has no port at all, and a missing port must not count as a match.
    EXPECT_FALSE(lit(*c.channelPicker()));
    // Selecting playhead 2 moves the port away from the hovered one.
    c.mouseDown(centre(c.selectorButtons()[1].frame), {});
    EXPECT_FALSE(lit(*c.octaveKnob()));
    c.hoveredValuePortDidChange(std::nullopt);
    EXPECT_EQ(c.hoveredValuePortID(), std::nullopt);
    EXPECT_FALSE(lit(*c.octaveKnob()));
}

// --- accessibility ------------------------------------------------------------------

TEST_F(PlayheadsControlTest, AccessibilityNamesTheButtonsAndSelectsPlayheads) {
    configure([](PlayheadsProcessorConfig& c) { c.playheadCount = 4; });
    auto& c = build();
    const auto items = c.accessibilityActionItems();
    // The panel's own buttons come first in a fixed order, and the children's items add to them,
    // so the total is checked as a minimum.
    ASSERT_GE(items.size(), 6u);
    const std::vector<std::string> expected{"playheads-transport-play", "playheads-transport-clear",
                                            "playheads-selector-0",     "playheads-selector-1",
                                            "playheads-selector-2",     "playheads-selector-3"};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(items[i].identifier, expected[i]);
    EXPECT_EQ(items[0].label, "PLAY");
    EXPECT_EQ(items[5].frame, c.selectorButtons()[3].frame);
    // Children's items follow, moved into the control's coordinates.
    const auto knobItems = c.startKnob()->accessibilityActionItems();
    ASSERT_FALSE(knobItems.empty());
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const auto& item) { return item.identifier == knobItems[0].identifier; });
    ASSERT_NE(it, items.end());
    // A child reports frames relative to itself. Adding the child's own position gives the place
    // in the panel where a screen reader should point.
    EXPECT_EQ(it->frame.origin.x, knobItems[0].frame.origin.x + c.startKnob()->layer()->frame().minX());

    EXPECT_TRUE(c.performAccessibilityAction("playheads-selector-2"));
    EXPECT_EQ(c.selectedPlayheadIdx(), 2);
    // An action has no release that would end the pressed look, so it must not leave one behind.
    EXPECT_FALSE(c.pressedButton());
    EXPECT_EQ(c.startKnob()->midiLearnPortID(), "ph.2.startStepOffset");
    EXPECT_FALSE(c.performAccessibilityAction("playheads-selector-9"));
    // The number after the prefix is missing here and out of range in the line before. Both are
    // refused and the selection stays as it was; reading an empty number as 0 would select the
    // first playhead.
    EXPECT_FALSE(c.performAccessibilityAction("playheads-selector-"));
    EXPECT_EQ(c.selectedPlayheadIdx(), 2);
    EXPECT_TRUE(c.performAccessibilityAction("playheads-transport-play"));
    EXPECT_TRUE(c.performAccessibilityAction("playheads-transport-clear"));
    EXPECT_EQ(kinds(posted()), (std::vector<std::string>{"running", "clear"}));
    EXPECT_EQ(c.selectedPlayheadIdx(), 0);
}

// --- pointer routing ----------------------------------------------------------------

TEST_F(PlayheadsControlTest, PressesGoToButtonsThenChildrenThenTheRoll) {
    auto& c = build();
    // An enabled checkbox flips at once and takes the drags until the release.
    EXPECT_TRUE(c.mouseDown(childCentre(*c.enabledToggles()[1]), {}));
    EXPECT_EQ(c.activeChild(), c.enabledToggles()[1]);
    auto sent = posted();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"config"});
    EXPECT_FALSE(sent[0].config->playheadConfigs[1].enabled);
    // The release goes to the child that took the press, wherever the pointer is, and then frees
    // the next press to be routed anew.
    c.mouseUp({}, {});
    EXPECT_FALSE(c.activeChild());
    // A knob takes a press on its dial; outside the dial it declines, and
    // nothing later is there.
    const auto& knob = *c.startKnob();
    const auto f = knob.layer()->frame();
    // The dial's centre is given in the knob's coordinates, so the knob's frame is added to reach
    // the control's.
    EXPECT_TRUE(c.mouseDown({f.minX() + knob.knobCenter().x, f.minY() + knob.knobCenter().y}, {}));
    EXPECT_EQ(c.activeChild(), c.startKnob());
    const auto redraws = c.rollLayer()->redrawRequests();
    c.mouseUp({}, {});
    EXPECT_GT(c.rollLayer()->redrawRequests(), redraws);  // the release refreshes
    // This point is half a point inside the knob's lower left corner, within its frame but off the
    // dial. The press goes on to whatever comes next and finds nothing there.
    EXPECT_FALSE(c.mouseDown({f.minX() + 0.5, f.maxY() - 0.5}, {}));
    // A picker outside a view declines as well.
    EXPECT_FALSE(c.mouseDown(childCentre(*c.directionPicker()), {}));
    EXPECT_FALSE(c.activeChild());
    // The roll.
    EXPECT_TRUE(c.mouseDown(inControl(cell(2, 60)), {}));
    EXPECT_TRUE(std::holds_alternative<phpanel::DrawingNote>(c.mouseMode()));
    c.mouseDragged(inControl(cell(5, 60)), {});
    EXPECT_EQ(std::get<phpanel::DrawingNote>(c.mouseMode()).currentStep, 5);
    // A gesture follows the pointer outside the roll.
    c.mouseDragged({1000, 60}, {});
    // The pointer is far to the right of the roll, so the step is held at the last one of the
    // pattern, 4 × 16 - 1 = 63.
    EXPECT_EQ(std::get<phpanel::DrawingNote>(c.mouseMode()).currentStep, 63);  // 4 bars
    c.mouseUp({1000, 60}, {});
    EXPECT_TRUE(std::holds_alternative<phpanel::Idle>(c.mouseMode()));
    sent = posted();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"set"});
    // Both ends count: from step 2 to step 63 makes 63 - 2 + 1 = 62 steps.
    EXPECT_EQ(sent[0].sequence->notes[0].durationSteps, 62);
    // Idle: a drag outside the roll is ignored.
    const auto idleRedraws = c.rollLayer()->redrawRequests();
    c.mouseDragged({1000, 1000}, {});
    EXPECT_EQ(c.rollLayer()->redrawRequests(), idleRedraws);
    EXPECT_FALSE(c.mouseDown({4, 300}, {}));
}

TEST_F(PlayheadsControlTest, TheWheelScrollsOnlyOverTheGrid) {
    auto& c = build();
    // A wheel event brings no position, so the last hover point decides whether it is over the
    // grid. Without one the event is declined and can go to whatever surrounds the panel.
    EXPECT_FALSE(c.scrollWheel(0, 1, false));  // no hover yet
    c.hover(centre(c.transportButtons()[0].frame), {});
    EXPECT_FALSE(c.scrollWheel(0, 1, false));
    c.hover(inControl({10, 60}), {});  // the label gutter
    EXPECT_FALSE(c.scrollWheel(0, 1, false));
    c.hover(inControl(cell(3, 60)), {});
    EXPECT_TRUE(c.scrollWheel(0, 1, false));
    // The offset starts at 48, and one notch up raises it by one row.
    EXPECT_EQ(c.pianoRollPitchOffset(), 49);
    // A fraction still ends on a whole row: from 49, a turn of -2.5 lands on 46.
    EXPECT_TRUE(c.scrollWheel(0, -2.5, false));
    EXPECT_EQ(c.pianoRollPitchOffset(), 46);
    // Precise deltas are distances and not notches, and 6 of them make one row.
    EXPECT_TRUE(c.scrollWheel(0, 6, true));
    EXPECT_EQ(c.pianoRollPitchOffset(), 47);
    EXPECT_TRUE(c.scrollWheel(0, 2, true));  // a third of a row: nothing moves
    EXPECT_EQ(c.pianoRollPitchOffset(), 47);
    // At the top pitch 127 is in view, and an upward event is consumed without a redraw.
    EXPECT_TRUE(c.scrollWheel(0, 500, false));
    EXPECT_EQ(c.pianoRollPitchOffset(), kMaxPitchOffset);
    EXPECT_EQ(c.pitchAt(0), 127);
    const auto redraws = c.rollLayer()->redrawRequests();
    EXPECT_TRUE(c.scrollWheel(0, 1, false));
    EXPECT_EQ(c.rollLayer()->redrawRequests(), redraws);
    // The scrollbar reaches the same top.
    c.scrollToScrollbarPosition({0, 1000});
    EXPECT_EQ(c.pianoRollPitchOffset(), 0);
    c.scrollToScrollbarPosition({0, 0});
    EXPECT_EQ(c.pianoRollPitchOffset(), kMaxPitchOffset);
}

TEST_F(PlayheadsControlTest, HoverAndContextMenusReachThePlayDotAndTheChildren) {
    auto& c = build();
    const auto& play = c.midiLearnDecorators().at("play");
    c.hover(centre(c.transportButtons()[0].frame), {});
    EXPECT_TRUE(play->isHovered());
    EXPECT_EQ(c.lastMousePoint(), centre(c.transportButtons()[0].frame));
    // Any point off the button ends the dot's hover; it does not need a separate event for
    // leaving.
    c.hover({200, 300}, {});
    EXPECT_FALSE(play->isHovered());
    EXPECT_TRUE(c.contextMenu(centre(c.transportButtons()[0].frame), {}));
    EXPECT_TRUE(c.contextMenu(childCentre(*c.invertToggle()), {}));
    EXPECT_FALSE(c.contextMenu(inControl(cell(3, 60)), {}));  // the roll has none
    c.hover(centre(c.transportButtons()[0].frame), {});
    // The refresh drops the hover although the pointer is still on the button. The next hover
    // event sets it again.
    c.refreshMIDILearnState();
    EXPECT_FALSE(play->isHovered());
}

TEST_F(PlayheadsControlTest, TeardownDropsTheTaskTheChildrenAndTheLayers) {
    auto& c = build();
    processor->startTransport();
    // Both tasks are pending now, the one that follows the configuration and the one that
    // repaints.
    c.refreshFromProcessor();
    c.setSelectedNoteIDs({UUID::random()});
    c.hover({10, 10}, {});
    c.teardown();
    EXPECT_FALSE(c.hasAnimationTimer());
    // Teardown cancels the tasks at once; the count is zero without any time having passed.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_TRUE(c.childControls().empty());
    EXPECT_TRUE(c.midiLearnDecorators().empty());
    EXPECT_TRUE(c.selectedNoteIDs().empty());
    EXPECT_FALSE(c.lastMousePoint());
    EXPECT_TRUE(c.layer()->sublayers().empty());
    // Taking the panel down is not an edit and must leave the pattern and the configuration alone.
    EXPECT_TRUE(posted().empty());
}

// --- the roll's drawing -------------------------------------------------------------

class PlayheadsRollDrawingTest : public PlayheadsControlTest {
protected:
    // The painter records each drawing call as a line of text in drawing order, so tests can check
    // both what is drawn and what lies on top.
    std::vector<std::string> draw() {
        ui::RecordingPainter painter;
        control->rollLayer()->drawContents(painter);
        return painter.calls();
    }
    // Counts the calls that contain the text anywhere. A part ending in "width=1" would also match
    // "width=1.5", so the tests put the colour in front of the width.
    static std::size_t count(const std::vector<std::string>& calls, const std::string& part) {
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [&](const std::string& c) { return c.find(part) != std::string::npos; }));
    }
    // Changes a copy of the layer's state and hands it back, past the control. Syncing or
    // refreshing the control sets the layer from the control again, so it must not come between
    // this and draw().
    void setRoll(const std::function<void(PlayheadsRollLayer::State&)>& change) {
        auto s = control->rollLayer()->state();
        change(s);
        control->rollLayer()->setState(s);
    }
};

TEST_F(PlayheadsRollDrawingTest, ColumnsFollowThePatternLength) {
    build();
    const auto& p = phpanel::rollPalette();
    const std::string bar = ui::dumpColor(p.barLine) + " width=1";
    struct Case {
        std::int64_t bars;
        std::size_t barLines, columns;
    };
    // There is a line at each bar's start and one at the right edge: 4 bars give 4 + 1 = 5 lines
    // and 4 × 16 = 64 columns. A pattern of 0 bars is still drawn with one column, which keeps the
    // geometry from dividing the width by zero columns, and with one line.
    for (const Case k : {Case{4, 5, 64}, Case{1, 2, 16}, Case{0, 1, 1}}) {
        setRoll([&](auto& s) { s.sequence.lengthBars = k.bars; });
        const auto calls = draw();
        EXPECT_EQ(count(calls, bar), k.barLines) << k.bars;
        EXPECT_EQ(control->rollLayer()->geometry().totalSteps(), static_cast<int>(k.columns));
    }
    setRoll([&](auto& s) { s.sequence.lengthBars = 4; });
    const auto g = control->rollLayer()->geometry();
    const auto calls = draw();
    for (int k : {0, 16, 32, 48, 64}) {
        const double x = g.xForStep(k);
        const std::string line = "strokePath " + ui::Path().addLine({x, 0}, {x, 136}).describe() + ' ' + bar;
        EXPECT_EQ(count(calls, line), 1u) << k;
    }
}

TEST_F(PlayheadsRollDrawingTest, OnlyEnabledPlayheadsInsideTheGridAreDrawn) {
    build();
    setRoll([](auto& s) {
        s.sequence.lengthBars = 1;
        s.isPlaying = true;
        s.playheadCount = 4;
        s.playheadEnabled = {true, false, true, true};
        // The shortest of the lists and the count sets the limit. Playhead 1 is disabled and
        // playhead 3 has no position, so 0 and 2 remain, and each is reported under its own index.
        s.playheadPositions = {2, 4, 8};  // three positions: the fourth is not considered
    });
    const auto heads = control->rollLayer()->visiblePlayheads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].first, 0u);
    EXPECT_EQ(heads[1].first, 2u);
    const auto calls = draw();
    const auto& colors = playheadColors();
    // A playhead is drawn twice: a wide faint line of width 4 as a glow and a narrow strong one of
    // width 1.5.
    EXPECT_EQ(count(calls, ui::dumpColor(colors[0].withAlpha(0.9)) + " width=1.5"), 1u);
    EXPECT_EQ(count(calls, ui::dumpColor(colors[0].withAlpha(0.25)) + " width=4"), 1u);
    EXPECT_EQ(count(calls, ui::dumpColor(colors[1].withAlpha(0.9))), 0u);
    EXPECT_EQ(count(calls, ui::dumpColor(colors[2].withAlpha(0.9))), 1u);
    EXPECT_EQ(count(calls, ui::dumpColor(colors[3].withAlpha(0.9))), 0u);
    // Outside the grid, or stopped: none.
    setRoll([](auto& s) { s.playheadPositions = {-1, 0, 17, 16}; });
    const auto edges = control->rollLayer()->visiblePlayheads();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].first, 3u);  // the right edge itself is inside
    setRoll([](auto& s) { s.isPlaying = false; });
    EXPECT_TRUE(control->rollLayer()->visiblePlayheads().empty());
    setRoll([](auto& s) {
        s.isPlaying = true;
        // Four valid positions are given, and the count alone cuts them down to the first.
        s.playheadCount = 1;
        s.playheadPositions = {2, 4, 8, 10};
    });
    EXPECT_EQ(control->rollLayer()->visiblePlayheads().size(), 1u);
}

TEST_F(PlayheadsRollDrawingTest, AMarqueeDraggedUpAndLeftIsDrawnAsOneDraggedDownAndRight) {
    build();
    std::vector<std::string> drawn;
    // The same two corners in either order. Both must give the rectangle at (40, 20) of size 80 ×
    // 70; without ordering the corners, the second would have a negative width and height.
    for (const auto& [a, b] : {std::pair<ui::Point, ui::Point>{{40, 20}, {120, 90}}, {{120, 90}, {40, 20}}}) {
        setRoll([&](auto& s) { s.mouseMode = phpanel::MarqueeSelect{a, b}; });
        const auto calls = draw();
        const ui::Rect r = controls::rect(40, 20, 80, 70);
        EXPECT_EQ(count(calls, "fillRect 40 20 80 70 " + ui::dumpColor(ui::Color::rgb(0.5, 0.8, 1.0, 0.1))), 1u);
        EXPECT_EQ(count(calls, "strokePath " + ui::Path::rect(r).describe() + ' ' +
                                   ui::dumpColor(ui::Color::rgb(0.5, 0.8, 1.0, 0.8)) + " width=0.75 dash=[4 3]"),
                  1u);
    }
}

TEST_F(PlayheadsRollDrawingTest, SelectedNotesUseTheRollsColoursAndTheLatestIsOnTop) {
    // The notes share a pitch and overlap: one covers steps 0 to 3 and the other 2 to 5, so step 3
    // lies in both. Velocities at the two ends of the scale are used, since the fill depends on
    // velocity.
    const auto under = makeNote(60, 0, 4, 127), over = makeNote(60, 2, 4, 0);
    pattern({under, over});
    auto& c = build();
    c.setSelectedNoteIDs({under.id});
    // The selection lives in the control, and the layer draws from its own state, so it has to be
    // synced before drawing.
    c.syncRollLayer();
    const auto calls = draw();
    const auto& p = phpanel::rollPalette();
    EXPECT_EQ(p.noteFill(127, true), ui::Color::rgb(0.5, 0.8, 1.0));
    const auto g = c.rollLayer()->geometry();
    const std::string a = "fillPath " + ui::Path::roundedRect(g.noteRect(0, 4, 60, 48), 1.5).describe();
    const std::string b = "fillPath " + ui::Path::roundedRect(g.noteRect(2, 4, 60, 48), 1.5).describe();
    // The text is compared from its start because the colour follows the shape in the recorded
    // call.
    const auto ia = std::find_if(calls.begin(), calls.end(), [&](const auto& s) { return s.rfind(a, 0) == 0; });
    const auto ib = std::find_if(calls.begin(), calls.end(), [&](const auto& s) { return s.rfind(b, 0) == 0; });
    ASSERT_NE(ia, calls.end());
    ASSERT_NE(ib, calls.end());
    EXPECT_LT(ia, ib);
    EXPECT_NE(ia->find(ui::dumpColor(p.noteFill(127, true))), std::string::npos);
    // A press picks the earliest of the two.
    EXPECT_EQ(c.noteAt(cell(3, 60))->id, under.id);
}

// --- the roll's gestures ------------------------------------------------------------

TEST_F(PlayheadsControlTest, AClickDrawsAOneStepNoteAndADoubleClickDeletesIt) {
    auto& c = build();
    click(cell(5, 64));
    auto sent = posted();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"set"});
    ASSERT_EQ(sent[0].sequence->notes.size(), 1u);
    const auto n = sent[0].sequence->notes[0];
    EXPECT_EQ(n.startStep, 5);
    EXPECT_EQ(n.durationSteps, 1);
    EXPECT_EQ(n.velocity, 100);
    EXPECT_EQ(n.pitch, 64);
    EXPECT_EQ(c.selectedNoteIDs(), std::set<UUID>{n.id});
    // The next press has to find the note, so the processor must have it first.
    apply(sent);
    c.handleMouseDown(0, 1, cell(5, 64));
    c.handleMouseUp(0, cell(5, 64));
    EXPECT_TRUE(posted().empty());  // a click on a note without movement
    // The second press of a double click deletes at once and leaves no gesture behind, so nothing
    // remains for the release to commit.
    c.handleMouseDown(0, 2, cell(5, 64));
    EXPECT_TRUE(std::holds_alternative<phpanel::Idle>(c.mouseMode()));
    sent = posted();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"set"});
    EXPECT_TRUE(sent[0].sequence->notes.empty());
    EXPECT_TRUE(c.selectedNoteIDs().empty());
}

TEST_F(PlayheadsControlTest, DrawingBackwardsAndMovingAgainstThePatternEnd) {
    pattern({}, 2);
    auto& c = build();
    c.handleMouseDown(0, 1, cell(9, 60));
    c.handleMouseDragged(cell(3, 60));
    c.handleMouseUp(0, cell(3, 60));
    auto sent = posted();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"set"});
    EXPECT_EQ(sent[0].sequence->notes[0].startStep, 3);
    // Drawn from step 9 back to step 3, the note starts at the lower step and covers both ends: 9
    // - 3 + 1 = 7 steps.
    EXPECT_EQ(sent[0].sequence->notes[0].durationSteps, 7);
    EXPECT_EQ(sent[0].sequence->lengthBars, 2);
    auto drawn = sent[0].sequence->notes;
    const auto later = makeNote(64, 20);
    drawn.push_back(later);
    pattern(drawn, 2);
    c.setSelectedNoteIDs({drawn[0].id, later.id});
    // Both move by 28 steps: the first reaches 31 and the second stops there.
    c.handleMouseDown(0, 1, cell(3, 60));
    // Each drag measures from the press and not from the drag before, so repeating it three times
    // moves the notes no further. The pointer is held at step 31, which gives 31 - 3 = 28 steps
    // and two rows up.
    for (int i = 0; i < 3; ++i) c.handleMouseDragged({1000, cell(3, 62).y});
    c.handleMouseUp(0, {1000, cell(3, 62).y});
    sent = posted();
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"preview", "preview", "preview", "set"}));
    const auto& moved = sent[3].sequence->notes;
    EXPECT_EQ(moved[0].startStep, 31);
    EXPECT_EQ(moved[0].pitch, 62);
    // The length is kept, although 31 + 7 = 38 runs past the pattern's 32 steps. The limit applies
    // to the start.
    EXPECT_EQ(moved[0].durationSteps, 7);
    // 20 + 28 = 48 would lie outside, so this note stops at 31 on its own, and the distance
    // between the two is lost.
    EXPECT_EQ(moved[1].startStep, 31);
    EXPECT_EQ(moved[1].pitch, 66);
    EXPECT_EQ(sent[3].sequence->lengthBars, 2);
}

TEST_F(PlayheadsControlTest, AShiftDragChangesEverySelectedVelocityByTheSameAmount) {
    const std::vector<PlayheadsNoteData> notes{makeNote(60, 0, 1, 100), makeNote(62, 2, 1, 120), makeNote(64, 4, 1, 3)};
    pattern(notes);
    auto& c = build();
    c.setSelectedNoteIDs({notes[0].id, notes[1].id, notes[2].id});
    const auto p = cell(0, 60);
    c.handleMouseDown(ui::modifier::shift, 1, p);
    ASSERT_TRUE(std::holds_alternative<phpanel::DraggingVelocity>(c.mouseMode()));
    // 1.5 points make one unit of velocity, so 15 points up add 10.
    c.handleMouseDragged({p.x, p.y - 15});
    ASSERT_TRUE(c.velocityTooltip());
    EXPECT_EQ(c.velocityTooltip()->text, "10%");  // the last note written: 3 + 10
    c.handleMouseDragged({p.x, p.y + 30});
    c.handleMouseUp(ui::modifier::shift, {p.x, p.y + 30});
    EXPECT_FALSE(c.velocityTooltip());
    const auto sent = posted();
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"preview", "preview", "set"}));
    EXPECT_EQ(sent[0].sequence->notes[0].velocity, 110);
    // 120 + 10 = 130 is held at the top of the MIDI range, 127.
    EXPECT_EQ(sent[0].sequence->notes[1].velocity, 127);
    EXPECT_EQ(sent[0].sequence->notes[2].velocity, 13);
    // Each drag counts from the velocities at the press: 30 points down make 100 - 20 = 80, not
    // 110 - 20.
    EXPECT_EQ(sent[2].sequence->notes[0].velocity, 80);
    // 3 - 20 is held at 1, since in MIDI a note-on with velocity 0 means note off.
    EXPECT_EQ(sent[2].sequence->notes[2].velocity, 1);
    // A Shift press on an unselected note selects only it: up 15 points from 100 is 110.
    c.setSelectedNoteIDs({notes[1].id});
    c.handleMouseDown(ui::modifier::shift, 1, p);
    EXPECT_EQ(c.selectedNoteIDs(), std::set<UUID>{notes[0].id});
    c.handleMouseDragged({p.x, p.y - 15});
    // The tooltip shows the share of 127: 110 / 127 is 86.6 percent, shown as 87%.
    EXPECT_EQ(c.velocityTooltip()->text, "87%");
    // The release is back at the starting point, and 110 is committed all the same. The last drag
    // decides and not the place of the release.
    c.handleMouseUp(0, p);
    const auto single = posted();
    ASSERT_EQ(kinds(single), (std::vector<std::string>{"preview", "set"}));
    EXPECT_EQ(single[1].sequence->notes[0].velocity, 110);
    EXPECT_EQ(single[1].sequence->notes[1].velocity, 120);
}

TEST_F(PlayheadsControlTest, AnOptionDragAddsSelectedCopiesAndAnOptionClickChangesNothing) {
    const std::vector<PlayheadsNoteData> notes{makeNote(60, 0), makeNote(62, 2), makeNote(64, 8)};
    pattern(notes);
    auto& c = build();
    c.setSelectedNoteIDs({notes[0].id, notes[1].id});
    c.handleMouseDown(ui::modifier::option, 1, cell(2, 62));
    ASSERT_TRUE(std::holds_alternative<phpanel::DuplicatingNotes>(c.mouseMode()));
    c.handleMouseDragged(cell(3, 62));
    // Copies are held back until the release, so a duplicating drag sends no previews, unlike a
    // move.
    EXPECT_TRUE(posted().empty());
    c.handleMouseUp(ui::modifier::option, cell(3, 62));
    const auto sent = posted();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"set"});
    const auto& out = sent[0].sequence->notes;
    ASSERT_EQ(out.size(), 5u);
    std::vector<std::int64_t> starts;
    for (const auto& n : out) starts.push_back(n.startStep);
    // The copies sit one step after their originals, at 1 and 3, and the result is ordered by
    // start. The originals at 0, 2 and 8 stay as they were.
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 1, 2, 3, 8}));
    EXPECT_EQ(out[0], notes[0]);
    EXPECT_EQ(out[2], notes[1]);
    EXPECT_EQ(out[4], notes[2]);
    // The selection passes to the copies, so the next drag moves them and not the originals.
    EXPECT_EQ(c.selectedNoteIDs(), (std::set<UUID>{out[1].id, out[3].id}));
    // Without movement there are no copies and no command, but the press still selects the note
    // under it.
    c.handleMouseDown(ui::modifier::option, 1, cell(8, 64));
    c.handleMouseUp(ui::modifier::option, cell(8, 64));
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(c.selectedNoteIDs(), std::set<UUID>{notes[2].id});
}

TEST_F(PlayheadsControlTest, OptionBeatsTheResizeEdgeAndTheEdgeBeatsShift) {
    const auto n = makeNote(60, 2, 3);
    pattern({n});
    auto& c = build();
    const auto g = c.rollGeometry();
    // The note ends at the border of step 5, and 2 points to its left is inside the note, in step
    // 4, and within the edge that starts a resize.
    const ui::Point edge{g.xForStep(5) - 2, cell(0, 60).y};
    c.handleMouseDown(ui::modifier::option, 1, edge);
    EXPECT_TRUE(std::holds_alternative<phpanel::DuplicatingNotes>(c.mouseMode()));
    c.handleMouseUp(0, edge);
    c.handleMouseDown(ui::modifier::shift, 1, edge);
    ASSERT_TRUE(std::holds_alternative<phpanel::ResizingNote>(c.mouseMode()));
    c.handleMouseDragged({g.xForStep(12), edge.y});
    c.handleMouseDragged({g.xForStep(0), edge.y});  // never below one step
    c.handleMouseDragged({g.xForStep(15.5), edge.y});
    c.handleMouseUp(0, {g.xForStep(15.5), edge.y});
    const auto sent = posted();
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"preview", "preview", "preview", "set"}));
    // Pressed in step 4 of a note of 3 steps from 2: a drag to step 12 makes 11.
    EXPECT_EQ(sent[0].sequence->notes[0].durationSteps, 11);
    // From step 4 to step 0 would make 3 - 4 = -1 steps, and the length is held at 1.
    EXPECT_EQ(sent[1].sequence->notes[0].durationSteps, 1);
    // 15.5 lies in step 15, so the length is 3 + (15 - 4) = 14. The release commits what the last
    // preview showed.
    EXPECT_EQ(sent[3].sequence->notes[0].durationSteps, 14);
}

TEST_F(PlayheadsControlTest, ARubberBandSelectsAndShiftTogglesAtRelease) {
    const std::vector<PlayheadsNoteData> notes{makeNote(60, 1), makeNote(62, 3), makeNote(70, 12)};
    pattern(notes);
    auto& c = build();
    // On an empty cell a plain press draws a note, so Shift is what starts the rubber band here.
    c.handleMouseDown(ui::modifier::shift, 1, cell(5, 63));
    ASSERT_TRUE(std::holds_alternative<phpanel::MarqueeSelect>(c.mouseMode()));
    c.handleMouseDragged(cell(0, 59));
    // The release comes without Shift, so the band replaces the selection, even though the press
    // had Shift held.
    c.handleMouseUp(0, cell(0, 59));
    EXPECT_EQ(c.selectedNoteIDs(), (std::set<UUID>{notes[0].id, notes[1].id}));
    c.handleMouseDown(ui::modifier::shift, 1, cell(2, 59));
    c.handleMouseDragged(cell(14, 71));
    // The band covers the notes at steps 3 and 12 but not the one at step 1. With Shift at the
    // release the first of these leaves the selection, the second joins it, and the note outside
    // keeps its state.
    c.handleMouseUp(ui::modifier::shift, cell(14, 71));
    EXPECT_EQ(c.selectedNoteIDs(), (std::set<UUID>{notes[0].id, notes[2].id}));
    EXPECT_TRUE(posted().empty());
    // A plain press on an empty cell empties the selection.
    c.handleMouseDown(0, 1, cell(8, 50));
    EXPECT_TRUE(c.selectedNoteIDs().empty());
}

// --- the builder and a grab ---------------------------------------------------------

TEST_F(PlayheadsControlTest, TheBuilderMakesOneControlForAPlayheadsProcessorOnly) {
    EXPECT_EQ(makePlayheadsControls(processor, node, engine).size(), 1u);
    // A null processor gives an empty list and not a control that has nothing to show.
    EXPECT_TRUE(makePlayheadsControls(nullptr, node, engine).empty());
}

TEST_F(PlayheadsControlTest, GrabOfARunningPanelWithFourPlayheads) {
    std::vector<PlayheadsNoteData> notes;
    // Starts are four steps apart and lengths at most three, so no notes overlap and the last ends
    // inside the 64 steps. Pitches stay within 52 to 70, and velocities rise from 40 to 115 to
    // show the range of fills.
    for (int i = 0; i < 16; ++i)
        notes.push_back(makeNote(static_cast<std::uint8_t>(52 + (i * 5) % 19), i * 4, 1 + i % 3,
                                 static_cast<std::uint8_t>(40 + i * 5)));
    pattern(notes, 4);
    configure([](PlayheadsProcessorConfig& c) {
        // The offsets are 5, 20, 35 and 50, so the four lines stand well apart in the picture.
        for (std::size_t k = 0; k < 4; ++k)
            c.playheadConfigs[k].startStepOffset = 5 + 15 * static_cast<std::int64_t>(k);
        c.playheadConfigs[2].direction = 1;
        c.bpm = 128;
    });
    processor->startTransport();
    auto& c = build(engine, 460);
    view = std::make_unique<testing::NodeControlTestHost>(460);
    view->setControls({control});
    c.setSelectedNoteIDs({notes[3].id, notes[4].id});
    c.mouseDown(centre(c.selectorButtons()[1].frame), {});
    c.mouseUp({}, {});
    // The notes were selected after the panel was built, so the layer is brought up to date before
    // the picture is taken.
    c.syncRollLayer();
    // Checked first, because a grab that shows fewer playheads would still succeed.
    ASSERT_EQ(c.rollLayer()->visiblePlayheads().size(), 4u);
    EXPECT_FALSE(view->grab("playheads_panel_running", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
