// The playheads pattern editor over a real processor and an engine whose
// thread is not started: its layout at 600 points, what syncUI shows for
// stored values, the commands its actions and its roll operations post, the
// paths without engine or node id, the MIDI-learn decorations, the hovered
// value port, and a grab at 600 × 304.
#include <gtest/gtest.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include <QLabel>

#include <string>
#include <vector>

#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/MIDILearnBindingRegistry.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/PlayheadsControl.h"
#include "Quorvane/controls/sequencers/PlayheadsNodeView.h"
#include "Quorvane/controls/sequencers/PlayheadsRollLayer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

// geometry() is relative to the parent widget, so the expected numbers below are view coordinates
// for the view's direct children.
double xOf(const QWidget* w) {
    return w->geometry().x();
}

// Each test gets its own engine, processor, node id and view. No thread works off the engine's
// queue, so a posted command stays there until drained() takes it, and the processor changes only
// when the test itself changes it. Time moves only through scheduler.advance.
class NodeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the view is built, so that no timing of the view can start on the real
        // clock.
        setNodeControlScheduler(&scheduler);
        view = std::make_unique<PlayheadsNodeView>();
        view->resize(600, 304);
        view->setMenuPresenter(&presenter);
        view->show();  // hidden widgets get their resize events only when shown
    }
    void TearDown() override {
        // The view goes first, while the scheduler it ran on is still installed. The pending edits
        // are kept by node id outside the fixture and would outlive it, and the scheduler pointer
        // must be cleared because its target is a member that dies with the test.
        view.reset();
        forgetPendingConfigEdits(node);
        setNodeControlScheduler(nullptr);
    }
    // Passing false leaves that half unset, which is how a test reaches the paths where nothing
    // may be posted.
    void attach(bool withEngine = true, bool withNode = true) {
        view->setProcessor(processor);
        if (withEngine) view->setEngine(engine);
        if (withNode) view->setNodeID(node);
    }
    template <typename F>
    void configure(F&& f) {
        // Changes the stored configuration directly, past the engine's queue. The view shows
        // nothing of it until syncUI runs or the follow timer notices the change.
        processor->modifyConfiguration(std::forward<F>(f));
    }
    // Draining also empties the queue, so each call returns only what was posted since the last
    // one. Some tests call it just to throw earlier commands away.
    std::vector<EngineCommand> drained() { return engine->drainCommandQueueForTesting(); }
    // The configuration an ApplyToolConfigData posted, decoded.
    PlayheadsProcessorConfig postedConfig(const EngineCommand& c) {
        const auto* apply = c.as<EngineCommand::ApplyToolConfigData>();
        EXPECT_TRUE(apply);
        // The bytes are decoded by a second processor, so reading a posted command leaves the
        // fixture's own processor as it was.
        auto copy = std::make_shared<PlayheadsProcessor>();
        copy->importConfig(apply->configData);
        return copy->configuration();
    }

    ui::VirtualScheduler scheduler;
    ui::testing::ScriptedMenuPresenter presenter;
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<PlayheadsProcessor> processor = std::make_shared<PlayheadsProcessor>();
    // Random for each test, because the binding registry is shared by the whole process and finds
    // its entries by node id.
    UUID node = UUID::random();
    // Declared last, so that even without TearDown the view would be destroyed before the
    // scheduler, presenter, engine and processor.
    std::unique_ptr<PlayheadsNodeView> view;
};

// Pins the pixel positions at the width the editor is designed around. Each checked divider sits 9
// points left of the stepper after it: 377 before 386, and 109 before 118.
TEST_F(NodeViewTest, LayoutAt600) {
    EXPECT_EQ(xOf(view->extClockToggle()), 520);
    EXPECT_EQ(xOf(view->bpmStepper()), 386);
    EXPECT_EQ(view->dividerFrames().divider2.minX(), 377);
    EXPECT_EQ(xOf(view->barsStepper()), 242);
    EXPECT_EQ(xOf(view->transposeStepper()), 118);
    EXPECT_EQ(view->dividerFrames().divider1.minX(), 109);
    EXPECT_EQ(view->directionPopup()->geometry(), QRect(148, 198, 98, 28));
    EXPECT_EQ(xOf(view->speedPopup()), 254);
    EXPECT_EQ(xOf(view->channelPopup()), 344);
    EXPECT_EQ(xOf(view->invertToggle()), 434);
    const PHKnobView* knobs[] = {view->startKnob(), view->octaveKnob(), view->pitchKnob(), view->velocityKnob()};
    // The knobs step by 74 points, 66 of width plus a gap of 8, so the row runs from 181 to 403 +
    // 66 = 469.
    const int xs[] = {181, 255, 329, 403};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(knobs[i]->geometry(), QRect(xs[i], 230, 66, 66));
    // Narrow: both rows start at 58.
    const auto narrow = ph::nodeViewFrames(300);
    // The frames come from a plain function of the width, so no widget has to be resized. Four
    // knobs with their gaps need 4 × 66 + 3 × 8 = 288 points, more than the 242 right of x = 58 at
    // this width, and the row then stays at 58 instead of moving further left.
    EXPECT_EQ(narrow.direction.minX(), 58);
    EXPECT_EQ(narrow.knobs[0].minX(), 58);
}

TEST_F(NodeViewTest, SyncShowsSlotsAndClampsTheSelection) {
    attach();
    configure([](PlayheadsProcessorConfig& c) { c.playheadCount = 2; });
    // The setter stores the index unchecked; it is syncUI that brings it into range. With two
    // playheads the last valid index is 1, so 3 becomes 1.
    view->setSelectedPlayheadIdx(3);
    view->syncUI();
    EXPECT_EQ(view->selectedPlayheadIdx(), 1);
    // isVisibleTo asks whether the button itself is hidden within the view, whatever the state of
    // the window.
    EXPECT_FALSE(view->selectorButtons()[2]->isVisibleTo(view.get()));
    EXPECT_FALSE(view->selectorToggles()[3]->isVisibleTo(view.get()));
    EXPECT_TRUE(view->selectorButtons()[1]->isVisibleTo(view.get()));
    // With no playheads, count − 1 would be −1. The selection stops at 0 instead, and the settings
    // rows go on reading the first playhead's configuration although its selector is hidden.
    configure([](PlayheadsProcessorConfig& c) {
        c.playheadCount = 0;
        c.playheadConfigs[0].direction = 2;
    });
    view->syncUI();
    EXPECT_EQ(view->selectedPlayheadIdx(), 0);
    EXPECT_FALSE(view->selectorButtons()[0]->isVisibleTo(view.get()));
    EXPECT_EQ(view->directionPopup()->menuButton()->selectedIndex(), 2);  // playhead 0 still shown
}

TEST_F(NodeViewTest, SelectorLooks) {
    // The first flag separates the strong fills (0.8 and 0.3) from the faint ones (0.15 and 0.05);
    // the second picks the stronger of each pair.
    const auto c = ui::Color::rgb(0.95, 0.35, 0.55);
    EXPECT_EQ(ph::selectorLook(c, true, true), (ph::SelectorLook{ui::Color::white(), c.withAlpha(0.8)}));
    EXPECT_EQ(ph::selectorLook(c, true, false).background, c.withAlpha(0.3));
    EXPECT_EQ(ph::selectorLook(c, false, true), (ph::SelectorLook{c, c.withAlpha(0.15)}));
    EXPECT_EQ(ph::selectorLook(c, false, false), (ph::SelectorLook{c.withAlpha(0.4), c.withAlpha(0.05)}));
}

TEST_F(NodeViewTest, SyncShowsStoredValuesClamped) {
    attach();
    // Every value here but the clock flag is fractional or beyond what its control can show. The
    // rows must show the nearest value they have: 120.5 rounds up to 121, speed −2 becomes the
    // first entry, channel 20 becomes 16 and transpose 30 becomes 24.
    configure([](PlayheadsProcessorConfig& c) {
        c.bpm = 120.5;
        c.useInternalClock = false;
        c.playheadConfigs[0].direction = 7;
        c.playheadConfigs[0].speedIndex = -2;
        c.playheadConfigs[0].midiChannel = 20;
        c.globalTranspose = 30;
    });
    view->syncUI();
    EXPECT_EQ(view->bpmStepper()->stepper()->currentValue(), 121);
    EXPECT_EQ(view->extClockToggle()->selectedIndex(), 1);
    // An external clock sets the tempo, so the tempo pill is disabled and dimmed.
    EXPECT_FALSE(view->bpmStepper()->isPillEnabled());
    EXPECT_DOUBLE_EQ(phAlpha(*view->bpmStepper()), 0.4);
    EXPECT_EQ(view->directionPopup()->menuButton()->titleField()->text().toStdString(), "↔←");
    EXPECT_EQ(view->speedPopup()->menuButton()->titleField()->text().toStdString(), "÷8");
    EXPECT_EQ(view->channelPopup()->menuButton()->titleField()->text().toStdString(), "16");
    EXPECT_EQ(view->transposeStepper()->stepper()->currentValue(), 24);
    // The other side of the rounding: 100.4 goes down to 100.
    configure([](PlayheadsProcessorConfig& c) { c.bpm = 100.4; });
    view->syncUI();
    EXPECT_EQ(view->bpmStepper()->stepper()->currentValue(), 100);
    // If setting the controls counted as a user's edit, merely showing a pattern would write the
    // clamped and rounded values back over the stored ones.
    EXPECT_TRUE(drained().empty());  // a refresh posts nothing
}

TEST_F(NodeViewTest, TheStartKnobFollowsThePatternLength) {
    attach();
    const auto bars = [&](std::int64_t n) {
        configure([n](PlayheadsProcessorConfig& c) { c.sequence.lengthBars = n; });
        view->syncUI();
        // A bar has 16 steps and the knob counts from 0, so the upper end is bars × 16 − 1: 63, 31
        // and 15 for 4, 2 and 1 bars.
        return view->startKnob()->knob()->range().upper;
    };
    // Taken before the first sync. The knob already covers 0 to 63, so syncing a pattern of four
    // bars must leave it alone.
    const int rebuilt = view->startKnob()->rebuildCount();
    EXPECT_EQ(bars(4), 63);
    EXPECT_EQ(view->startKnob()->rebuildCount(), rebuilt);
    EXPECT_EQ(bars(2), 31);
    EXPECT_EQ(bars(1), 15);
    EXPECT_EQ(bars(1), 15);
    // Taken after the length has settled at one bar, so the step back to four bars must account
    // for exactly one rebuild.
    const int before = view->startKnob()->rebuildCount();
    EXPECT_EQ(bars(4), 63);
    EXPECT_EQ(view->startKnob()->rebuildCount(), before + 1);
}

TEST_F(NodeViewTest, PatternEditsTheViewMakes) {
    attach();
    const auto n0 = PlayheadsNoteData{UUID::random(), 60, 100, 0, 1};
    const auto n5 = PlayheadsNoteData{UUID::random(), 62, 100, 5, 1};
    const auto n8 = PlayheadsNoteData{UUID::random(), 64, 100, 8, 1};
    // The view builds an edit from the pattern the processor holds. Since nothing runs the posted
    // commands, the test stores each starting pattern itself.
    processor->setSequence({{n0, n5, n8}, 4});
    const auto added = PlayheadsNoteData{UUID::random(), 70, 90, 5, 2};
    view->addNote(added);
    auto commands = drained();
    ASSERT_EQ(commands.size(), 1u);
    const auto* set = commands[0].as<EngineCommand::SetPlayheadsSequence>();
    ASSERT_TRUE(set);
    // Notes stay ordered by start step, and a new note goes behind those already on its step: the
    // one added at 5 lands after n5 and before n8.
    EXPECT_EQ(set->sequence.notes, (std::vector<PlayheadsNoteData>{n0, n5, added, n8}));

    const auto a = PlayheadsNoteData{UUID::random(), 120, 100, 10, 0};
    processor->setSequence({{a}, 4});
    // Every part of the copy leaves its range. Step 10 + 70 = 80 is held at 63, the last step of
    // four bars; pitch 120 + 12 = 132 is held at 127; and the length of 0 is raised to 1. The
    // returned set names the copy, not the source note.
    const auto ids = view->duplicateNotes({a.id}, 70, 12);
    ASSERT_EQ(ids.size(), 1u);
    commands = drained();
    // This refers into commands, so it must not be read once the next drain has replaced that
    // vector.
    const auto& notes = commands.at(0).as<EngineCommand::SetPlayheadsSequence>()->sequence.notes;
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].startStep, 63);
    EXPECT_EQ(notes[1].durationSteps, 1);
    EXPECT_EQ(notes[1].pitch, 127);
    EXPECT_EQ(*ids.begin(), notes[1].id);

    // A preview is posted at once and also kept as the draft, which commitPreview then sends as
    // the real edit. One preview and two commits therefore leave two commands, not three.
    view->previewSequence({{a}, 2});
    view->commitPreview();
    view->commitPreview();  // the draft went with the first
    commands = drained();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(commands[0].as<EngineCommand::PreviewPlayheadsSequence>());
    EXPECT_EQ(commands[1].as<EngineCommand::SetPlayheadsSequence>()->sequence.lengthBars, 2);
}

TEST_F(NodeViewTest, ActionsPostTheirCommands) {
    attach();
    view->syncUI();
    // Starts from an empty queue, so that the indices below count from the first action.
    drained();
    view->togglePlayback();
    view->transposeStepper()->stepper()->stepUp();
    // x = 60 falls in the second segment, the external clock, hence the posted value false for the
    // internal one.
    view->extClockToggle()->press({60, 10});
    view->selectPlayhead(2);
    // Edits go to the selected playhead, so this one must land in slot 2. Selecting posts nothing
    // itself, which is why five actions give four commands.
    view->speedPopup()->menuButton()->pickItem(9);
    auto commands = drained();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_TRUE(commands[0].as<EngineCommand::SetPlayheadsTransportRunning>()->isRunning);
    EXPECT_EQ(commands[1].as<EngineCommand::SetPlayheadsGlobalTranspose>()->value, 1);
    EXPECT_FALSE(commands[2].as<EngineCommand::SetPlayheadsUseInternalClock>()->value);
    // A playhead setting travels inside a whole encoded configuration, not as a command of its
    // own, so it has to be decoded first.
    EXPECT_EQ(postedConfig(commands[3]).playheadConfigs[2].speedIndex, 9);
    view->setSelectedNoteIDs({UUID::random()});
    view->clearSequence();
    // Both selections are reset in the view at once, without waiting for the engine to run the
    // clear.
    EXPECT_EQ(view->selectedPlayheadIdx(), 0);
    EXPECT_TRUE(view->selectedNoteIDs().empty());
    commands = drained();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].as<EngineCommand::ClearPlayheadsSequence>());
}

TEST_F(NodeViewTest, WithoutEngineOrNodeNothingIsPostedAndSyncStillRuns) {
    attach(false, true);
    configure([](PlayheadsProcessorConfig& c) { c.playheadConfigs[0].direction = 1; });
    // The pick cannot be posted, and the action's closing syncUI puts the menu back from 3 to the
    // stored 1. Without that the control would show a value nobody holds.
    view->directionPopup()->menuButton()->pickItem(3);
    EXPECT_EQ(view->directionPopup()->menuButton()->selectedIndex(), 1);  // the refresh ran
    view->togglePlayback();
    view->addNote({UUID::random(), 60, 100, 0, 1});
    // An engine set later receives nothing of the earlier actions: they were dropped, not kept for
    // delivery.
    view->setEngine(engine);
    EXPECT_TRUE(drained().empty());
    view->setNodeID(std::nullopt);
    // A drag from the middle of the 66 point knob to its top edge, enough to turn it away from 0.
    view->octaveKnob()->pressAt({33, 33});
    view->octaveKnob()->dragTo({33, 0});
    view->transposeStepper()->stepper()->stepUp();
    view->previewSequence({});
    EXPECT_TRUE(drained().empty());
    EXPECT_EQ(view->octaveKnob()->currentValue(), 0);  // refreshed back to the stored value
}

TEST_F(NodeViewTest, ThePlayButtonAndTheNodesRollFollowWhatTheEngineDid) {
    configure([](PlayheadsProcessorConfig& c) { c.useInternalClock = false; });  // no clock thread
    attach();
    const auto roll = PlayheadsControl::make(processor, node, engine);  // the node's own panel
    roll->layout(0, 300);
    view->syncUI();
    drained();
    // Advances by one follow interval, enough for one look at the engine's state.
    const auto tick = [&] { scheduler.advance(PlayheadsNodeView::kFollowInterval); };

    // The click posts; until the engine has run it the button shows the transport as it is.
    view->togglePlayback();
    ASSERT_EQ(drained().size(), 1u);
    EXPECT_EQ(view->playButton()->symbol(), "play.fill");
    // The test plays the engine's part here by making the change that the drained command asks
    // for.
    processor->startTransport();  // the engine runs the command
    tick();
    EXPECT_EQ(view->playButton()->symbol(), "stop.fill");
    processor->stopTransport();  // stopped elsewhere: the node's own button, a learned control
    tick();
    EXPECT_EQ(view->playButton()->symbol(), "play.fill");

    // A note added in the editor reaches the node's roll once the engine stored it.
    const PlayheadsNoteData note{UUID::random(), 64, 100, 2, 1};
    view->addNote(note);
    const auto posted = drained();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0].as<EngineCommand::SetPlayheadsSequence>());
    // Storing exactly the posted pattern closes the loop from edit to command to processor. Both
    // views then pick it up on the tick, with no syncUI call from the test.
    processor->setSequence(posted[0].as<EngineCommand::SetPlayheadsSequence>()->sequence);
    tick();
    EXPECT_EQ(roll->rollLayer()->state().sequence.notes, std::vector<PlayheadsNoteData>{note});
    // And an edit from elsewhere shows in the editor's rows.
    configure([](PlayheadsProcessorConfig& c) { c.playheadConfigs[0].direction = 1; });
    tick();
    EXPECT_EQ(view->directionPopup()->menuButton()->selectedIndex(), 1);
    // Done while the virtual scheduler is still installed, since TearDown removes it.
    roll->teardown();
}

// --- MIDI learn --------------------------------------------------------------------------------

TEST_F(NodeViewTest, ThirteenDecorationsFollowTheSelectedPlayhead) {
    attach();
    view->setSelectedPlayheadIdx(2);
    // Syncing also builds the decorations for the current selection.
    view->syncUI();
    auto& registry = MIDILearnBindingRegistry::shared();
    const auto& d = view->midiLearnDecorators();
    EXPECT_EQ(d.size(), 13u);
    // The map key stays the same for the control, while the port id carries the playhead's number.
    // Holding the pointer keeps the old decoration alive, so it can be compared and examined after
    // a rebuild.
    const auto pitch2 = d.at("selected.pitch");
    EXPECT_EQ(pitch2->descriptor().portID, "ph.2.pitch");
    EXPECT_TRUE(registry.descriptor(node, "ph.2.pitch"));
    view->selectPlayhead(2);  // the same: nothing rebuilt
    EXPECT_EQ(view->midiLearnDecorators().at("selected.pitch"), pitch2);
    view->selectPlayhead(0);
    EXPECT_EQ(view->midiLearnDecorators().at("selected.pitch")->descriptor().portID, "ph.0.pitch");
    // A replaced decoration must take its layer out of the overlay, or its dot would stay on
    // screen.
    EXPECT_EQ(pitch2->containerLayer()->superlayer(), nullptr);
    EXPECT_TRUE(registry.descriptor(node, "ph.0.pitch"));
    // The enable ports belong to fixed slots, yet a rebuild replaces them too. Old entries must
    // leave the registry before the new ones enter, since both use the same ids.
    EXPECT_TRUE(registry.descriptor(node, "ph.0.enabled"));  // registered again after the rebuild
    // The start range stays 0 ... 63 whatever the length.
    EXPECT_EQ(view->midiLearnDecorators().at("selected.startStepOffset")->descriptor().range, (MIDILearnRange{0, 63}));
}

TEST_F(NodeViewTest, RightClicksOpenTheMenusOfDecoratedControlsOnly) {
    attach();
    // Slots 2 and 3 are hidden from here on, but their decorations can still be hit at their
    // places.
    configure([](PlayheadsProcessorConfig& c) { c.playheadCount = 2; });
    view->syncUI();
    const auto at = [&](QWidget* w, int dx = 4, int dy = 4) {
        // Turns an offset inside a control into a view point, the coordinates that the hit test
        // and rightMouseDown expect.
        return ui::Point{double(w->x() + dx), double(w->y() + dy)};
    };
    const auto slot3 = view->midiLearnDecoratorAt(at(view->selectorToggles()[3]));
    ASSERT_TRUE(slot3);
    EXPECT_EQ(slot3->descriptor().portID, "ph.3.enabled");
    EXPECT_TRUE(view->rightMouseDown(at(view->selectorToggles()[3])));
    EXPECT_EQ(presenter.popUpCount(), 1);
    // These controls have no decoration, so the click is reported as not handled and the popup
    // count stays at 1.
    for (QWidget* none : std::vector<QWidget*>{view->channelPopup(), view->barsStepper(), view->bpmStepper(),
                                               view->extClockToggle(), view->clearButton()})
        EXPECT_FALSE(view->rightMouseDown(at(none))) << none->metaObject()->className();
    EXPECT_EQ(presenter.popUpCount(), 1);
    EXPECT_EQ(view->midiLearnDecoratorAt(at(view->transposeStepper()))->descriptor().portID, "globalTranspose");
    const auto play = view->midiLearnDecoratorAt(at(view->playButton()));
    EXPECT_FALSE(play->descriptor().clearLiveValue);  // unbinding there posts nothing
    drained();
    // Runs the callback directly. It names the port with its playhead number, so the engine clears
    // the live value of playhead 0 alone.
    view->midiLearnDecorators().at("selected.pitch")->descriptor().clearLiveValue();
    const auto commands = drained();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].as<EngineCommand::ClearMIDILearnLiveValue>()->portID, "ph.0.pitch");
}

TEST_F(NodeViewTest, TheHoveredOctavePortLightsOnlyForItsPlayhead) {
    attach();
    view->selectPlayhead(1);
    view->setHoveredValuePortID("ph.1.octave");
    EXPECT_TRUE(view->octaveKnob()->isValuePortLit());
    EXPECT_FALSE(view->pitchKnob()->isValuePortLit());
    // The hovered port id is kept across the change of selection and matched again: it names
    // playhead 1, so the knob, now showing playhead 0, goes dark.
    view->selectPlayhead(0);
    EXPECT_FALSE(view->octaveKnob()->isValuePortLit());
    // This port has no playhead number and lights its control whichever playhead is selected.
    view->setHoveredValuePortID("globalTranspose");
    EXPECT_TRUE(view->transposeStepper()->isValuePortLit());
}

TEST_F(NodeViewTest, TeardownRunsOnceAndDropsTheDecorations) {
    attach();
    view->syncUI();
    // Leaves a draft behind, so that the teardown has one to drop.
    view->previewSequence({});
    view->invalidateLiveResources();
    EXPECT_TRUE(view->midiLearnDecorators().empty());
    EXPECT_FALSE(view->midiLearnSelectionKey());
    EXPECT_FALSE(view->previewSequenceDraft());
    EXPECT_FALSE(view->pianoRollView()->owner());
    EXPECT_FALSE(MIDILearnBindingRegistry::shared().descriptor(node, "play"));
    // The second call must find the flag set and do nothing, as the roll's owner and the
    // decorations are already gone.
    view->invalidateLiveResources();
    EXPECT_TRUE(view->didInvalidateLiveResources());
}

TEST_F(NodeViewTest, GrabAt600x304) {
    attach();
    configure([](PlayheadsProcessorConfig& c) {
        // Pitches, lengths and velocities all differ, so the picture shows notes of several sizes
        // and strengths.
        c.sequence = {{{UUID::random(), 60, 100, 0, 4},
                       {UUID::random(), 64, 60, 4, 2},
                       {UUID::random(), 67, 127, 8, 4},
                       {UUID::random(), 72, 30, 12, 8}},
                      2};
        // Puts a disabled playhead beside the selected one, so both selector looks appear in one
        // picture.
        c.playheadConfigs[2].enabled = false;
    });
    processor->setSequence(processor->configuration().sequence);
    view->selectPlayhead(1);
    view->setHoveredValuePortID("ph.1.pitch");
    EXPECT_EQ(view->size(), QSize(600, 304));
    // Passes when the grab yields any data; the picture is not compared with a reference here.
    EXPECT_FALSE(ui::testing::grabPng(view.get(), "playheads-editor-600x304", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
