// The note sequencer's roll row: what a new control shows, the runtime
// refresh and its repaint timer in virtual time, the working copy against
// the processor's pattern, the gestures at points in roll coordinates with
// the commands they post, the wheel and the scrollbar, the drawing on the
// recording painter, and grabs of the roll and the whole panel.
#include <gtest/gtest.h>

#include <QRegion>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "Quorvane/processors/testing/StampedOutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_NoteSequencer.h"
#include "Quorvane/controls/sequencers/NoteSequencerControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/LayerCompositor.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

namespace ns = notesequencer;
using pianoroll::kMaxPitchOffset;

// Of the 284 points across, the 30 of the gutter and the 12 of the scrollbar strip come off,
// leaving 242 for 16 steps, so a step is 15.125 wide. The 164 down are split into 24 rows of about
// 6.83. Expected positions below follow from these numbers.
constexpr double kWidth = 300;  // the roll is then 284 × 164

// Velocity comes last here so that it can default, whereas the note itself takes it before the
// start step. Each call draws a new random id, so a test that compares ids has to keep the note it
// made.
PlayheadsNoteData makeNote(std::uint8_t pitch, std::int64_t start, std::int64_t duration = 1,
                           std::uint8_t velocity = 100) {
    return {UUID::random(), pitch, velocity, start, duration};
}

// What a command is, in a word, with its pattern's notes or its note.
struct Posted {
    // One of "set", "preview", "note" or "other".
    std::string kind;
    // The whole pattern for "set" and "preview", exactly one note for "note", and empty for
    // "other".
    std::vector<PlayheadsNoteData> notes;
};

// Builds a real control on a real processor and stands in for the two things around it: time is a
// virtual scheduler that moves only when a test advances it, and the engine's command queue is
// read back by draining it. Tests call store() first, then build(), then the gestures, then
// posted().
class NoteSequencerControlTest : public ::testing::Test {
protected:
    // Has to happen before build(), so that the repaint timer a control makes lands in virtual
    // time.
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override {
        // Drops the modifier override, so that a shift held in one test is not seen by the next.
        ui::setCurrentModifierFlagsForTesting(std::nullopt);
        // The view goes before the control it shows, and the control before the scheduler is taken
        // away, because a control that is still running cancels its pending timer when it is
        // released.
        view.reset();
        control.reset();
        setNodeControlScheduler(nullptr);
        forgetPendingConfigEdits(node);
    }

    NoteSequencerControl& build(const std::shared_ptr<EngineThread>& withEngine) {
        control = NoteSequencerControl::make(processor, node, withEngine);
        // Gives the control its width and lets it take the processor's notes, which is why a
        // pattern stored before build() is there from the start.
        control->layout(0, kWidth);
        return *control;
    }
    NoteSequencerControl& build() { return build(engine); }
    // Writes past the control, straight into the processor, as a pattern one bar long. A control
    // that already exists sees it only at its next layout.
    void store(std::vector<PlayheadsNoteData> notes) {
        processor->modifyConfiguration([&](NoteSequencerProcessorConfig& c) { c.sequence = {std::move(notes), 1}; });
    }

    // The centre of a cell, and a point at a step's fraction, in roll coordinates.
    ui::Point cell(double step, int pitch) const {
        // Reads the current pitch offset, so a point is good only until the next scroll. At offset
        // 48, cell(4, 60) is x = 30 + 4.5 × 15.125 = 98.06 and, in row 48 + 23 - 60 = 11, y = 11.5
        // × 6.83 = 78.6.
        const auto g = control->geometry();
        return {g.xForStep(step + 0.5), g.yForPitch(pitch, control->pitchOffset()) + g.rowHeight() / 2};
    }
    // Goes directly to the gesture handlers with explicit flags, past the host and the keyboard
    // state. The release takes no point: the control finishes with what the press and the drags
    // left.
    void click(ui::Point p, int clickCount = 1, std::uint64_t flags = 0) {
        control->handleMouseDown(flags, clickCount, p);
        control->handleMouseUp();
    }

    // Draining empties the queue, so a call returns only what was posted since the last one, in
    // order. A bare posted() in a test therefore throws away the commands of its setup.
    std::vector<Posted> posted() {
        std::vector<Posted> out;
        for (const auto& command : engine->drainCommandQueueForTesting()) {
            if (const auto* c = command.as<EngineCommand::SetNoteSequencerSequence>()) {
                EXPECT_EQ(c->nodeID, node);
                out.push_back({"set", c->sequence.notes});
            } else if (const auto* p = command.as<EngineCommand::PreviewNoteSequencerSequence>()) {
                EXPECT_EQ(p->nodeID, node);
                out.push_back({"preview", p->sequence.notes});
            } else if (const auto* n = command.as<EngineCommand::PreviewNoteSequencerNote>()) {
                EXPECT_EQ(n->nodeID, node);
                out.push_back({"note", {n->note}});
            } else {
                // An unexpected command is kept as an entry of its own, so it breaks a comparison
                // of kinds instead of vanishing.
                out.push_back({"other", {}});
            }
        }
        return out;
    }
    // Lets a test check the order and number of commands first and then index into the list,
    // knowing the entries exist.
    static std::vector<std::string> kinds(const std::vector<Posted>& p) {
        std::vector<std::string> k;
        for (const auto& x : p) k.push_back(x.kind);
        return k;
    }

    // Declared ahead of the control, so it is destroyed after it and outlives any timer the
    // control still holds.
    ui::VirtualScheduler scheduler;
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<NoteSequencerProcessor> processor = std::make_shared<NoteSequencerProcessor>();
    UUID node = UUID::random();
    std::shared_ptr<NoteSequencerControl> control;
    // Stays null except in tests that go through a host, for its presses or its grabs.
    std::unique_ptr<testing::NodeControlTestHost> view;
};

// --- a new control ------------------------------------------------------------------

TEST_F(NoteSequencerControlTest, ANewControlShowsPitches48To71WithNothingSelectedAndNoPlayhead) {
    auto& c = build();
    // The roll's 164 with a margin of 4 above and below.
    EXPECT_EQ(c.height(), 172);
    EXPECT_EQ(c.layer()->frame(), (ui::Rect{{0, 0}, {kWidth, 172}}));
    EXPECT_EQ(c.rollLayer()->frame(), (ui::Rect{{8, 4}, {kWidth - 16, 164}}));
    EXPECT_EQ(c.rollLayer()->superlayer(), c.layer().get());
    const auto g = c.geometry();
    // Row 0 holds offset + 23 = 71 and row 23 the offset itself. The two heights lie just inside
    // the top and bottom edges, so both end rows are covered.
    EXPECT_EQ(g.pitchAt(0.1, c.pitchOffset()), 71);
    EXPECT_EQ(g.pitchAt(163.9, c.pitchOffset()), 48);
    const auto& s = c.rollLayer()->state();
    EXPECT_EQ(s.pitchOffset, 48);
    EXPECT_FALSE(s.selectedID);
    EXPECT_FALSE(s.isRunning);
    EXPECT_EQ(s.playheadPosition, -1);
    EXPECT_TRUE(std::holds_alternative<ns::Idle>(s.mouseMode));
    EXPECT_FALSE(c.hasAnimationTimer());
    EXPECT_EQ(c.accessibilityTextItems(),
              (std::vector<NodeControlAccessibilityTextItem>{
                  {"note-sequencer-roll", {{8, 4}, {kWidth - 16, 164}}, "Piano roll, 0 notes"}}));
    // The roll is narrower than nothing only as far as zero.
    c.layout(10, 12);
    // A width of 12 less the two side margins of 8 would be -4, so the roll's width is held at 0.
    // The first argument of layout is the control's y.
    EXPECT_EQ(c.rollLayer()->frame(), (ui::Rect{{8, 4}, {0, 164}}));
    EXPECT_EQ(c.layer()->frame(), (ui::Rect{{0, 10}, {12, 172}}));
}

// --- runtime ------------------------------------------------------------------------

TEST_F(NoteSequencerControlTest, DisplayStateRoundsTheStepAndReadsRunningFromHalf) {
    auto& c = build();
    struct Case {
        LiveDisplayValues state;
        std::int64_t step;
        bool running;
    };
    // The cases run in order on one control, so each expects what the earlier ones left where its
    // own keys are missing. Halves round away from zero: 3.5 gives 4 and -0.5 gives -1, where
    // rounding up would have given 0.
    const Case cases[] = {
        {{{"isRunning", 0.5}}, -1, true},
        {{{"isRunning", 0.49}}, -1, false},
        {{{"noteSequencer.currentStep", 3.5}}, 4, false},
        {{{"noteSequencer.currentStep", -0.5}}, -1, false},
        {{{"noteSequencer.currentStep", 7.2}, {"isRunning", 1}}, 7, true},
        {{}, 7, true},                                    // missing keys keep both
        {{{"other", 3}}, 7, true},                        // so do foreign ones
        {{{"noteSequencer.currentStep", NAN}}, 7, true},  // not a step
    };
    for (const auto& k : cases) {
        c.applyDisplayState(k.state);
        EXPECT_EQ(c.currentStep(), k.step);
        EXPECT_EQ(c.isRunning(), k.running);
        EXPECT_EQ(c.hasAnimationTimer(), k.running);
    }
}

TEST_F(NoteSequencerControlTest, TheRepaintTimerLivesExactlyWhileRunningAndIsRemadeOnlyOnAChange) {
    auto& c = build();
    // Counts requests, not paintings, so nothing has to be drawn for a redraw to show.
    const auto redraws = [&] { return c.rollLayer()->redrawRequests(); };
    c.applyDisplayState({{"isRunning", 1}, {"noteSequencer.currentStep", 2}});
    EXPECT_TRUE(c.hasAnimationTimer());
    EXPECT_EQ(c.animationTimersMade(), 1);
    auto before = redraws();
    // Identical states: no redraw, no new timer.
    for (int i = 0; i < 3; ++i) c.applyDisplayState({{"isRunning", 1}, {"noteSequencer.currentStep", 2}});
    EXPECT_EQ(redraws(), before);
    EXPECT_EQ(c.animationTimersMade(), 1);
    // A new step alone redraws and keeps the timer.
    c.applyDisplayState({{"noteSequencer.currentStep", 3}});
    // The count was last read before the identical states, so exactly one request stems from the
    // new step.
    EXPECT_EQ(redraws(), before + 1);
    EXPECT_EQ(c.animationTimersMade(), 1);
    // Every 33 ms a redraw.
    before = redraws();
    scheduler.advance(0.1);
    // In 100 ms the ticks fall at 33, 66 and 99 ms. The fourth would come at 132.
    EXPECT_EQ(redraws(), before + 3);
    // Stopping cancels it; nothing ticks any more.
    c.applyDisplayState({{"isRunning", 0}});
    EXPECT_FALSE(c.hasAnimationTimer());
    // An empty queue shows the timer was cancelled and not merely ignored when it fires.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    before = redraws();
    scheduler.advance(1);
    EXPECT_EQ(redraws(), before);
    // Starting again makes a fresh one.
    c.applyDisplayState({{"isRunning", 1}});
    // Two made in all, while only one is pending: the first was not left behind.
    EXPECT_EQ(c.animationTimersMade(), 2);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // A released control's timer is gone with it.
    control.reset();
    // No view holds the control here, so the reset destroys it. The reference c must not be used
    // after this.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(NoteSequencerControlTest, EachTickReadsTheProcessorsFractionalPosition) {
    // The processor needs a chain and must be armed before the clocks move its position. The chain
    // runs its blocks on the spot, so each received message has taken full effect when receive
    // returns.
    auto display = DisplayBuffer::create(64);
    auto chain = ProcessorChain::create(
        node, processor, display, [] { return true; }, [](std::function<void()> block) { block(); });
    processor->setEngineChain(chain);
    processor->setArmed(true);
    auto& c = build();
    // The reported step 9 is deliberately far from where the clocks will lead, so the two sources
    // cannot be confused.
    c.applyDisplayState({{"isRunning", 1}, {"noteSequencer.currentStep", 9}});
    // 0xFA is MIDI Start and 0xF8 the MIDI clock, of which 24 make a quarter note and so 6 make a
    // step. Nine clocks are 9 / 6 = 1.5 steps.
    chain->receive(testing::realTime(0xFA));
    for (int i = 0; i < 9; ++i) chain->receive(testing::realTime(0xF8));  // step 1, half way
    // Just past the first tick at 33 ms. The later advance by 33 ms ends at 67 and so takes in the
    // second tick at 66.
    scheduler.advance(0.034);
    EXPECT_DOUBLE_EQ(c.rollLayer()->state().playheadPosition, processor->currentPosition());
    EXPECT_DOUBLE_EQ(c.rollLayer()->state().playheadPosition, 1.5);  // not the reported 9
    chain->receive(testing::realTime(0xF8));
    scheduler.advance(0.033);
    // The tenth clock: 10 / 6 = 1.667, which is step 1 and four sixths. The roll learns of it only
    // at the tick, not when the clock arrives.
    EXPECT_NEAR(c.rollLayer()->state().playheadPosition, 1 + 4.0 / 6, 1e-9);
    // Stopped, the roll is handed the reported step and draws no playhead.
    c.applyDisplayState({{"isRunning", 0}});
    EXPECT_EQ(c.rollLayer()->state().playheadPosition, 9);
    EXPECT_FALSE(c.rollLayer()->state().isRunning);
    // The processor is a member of the fixture and lives on after this body's chain and display
    // buffer, so it lets go of the chain here.
    processor->setEngineChain(nullptr);
}

TEST_F(NoteSequencerControlTest, TicksAndEditsRunAlongsideTheEngineThreadsClocks) {
    auto display = DisplayBuffer::create(1024);
    auto chain = ProcessorChain::create(
        node, processor, display, [] { return true; }, [](std::function<void()> block) { block(); });
    processor->setEngineChain(chain);
    processor->setArmed(true);
    auto& c = build();
    c.applyDisplayState({{"isRunning", 1}});
    // Written by the clock thread and read by the loop on the test's thread, hence atomic.
    std::atomic<bool> done = false;
    std::jthread engineSide([&] {
        chain->receive(testing::realTime(0xFA));
        // At 6 clocks a step, 2000 clocks are about 333 steps, so the 16-step pattern wraps many
        // times while the loop below runs.
        for (int i = 0; i < 2000; ++i) chain->receive(testing::realTime(0xF8));
        done = true;
    });
    int ticks = 0;
    // The second condition makes sure of one round even if all the clocks are through before the
    // loop is first tested.
    while (!done || ticks == 0) {
        scheduler.advance(0.033);
        // Every tenth round edits. The points repeat after 80 rounds, as 80 divides by both 16 and
        // 8, so the first eight clicks draw notes at eight different cells and later ones press
        // the notes already there.
        if (ticks % 10 == 0) click(cell(ticks % 16, 60 + ticks % 8));
        ++ticks;
    }
    // The thread's destructor would join too, but only at the end of the body, after the processor
    // has been parted from the chain. Joining here ends the clocks before that.
    engineSide.join();
    // Which clock the last tick saw depends on how the threads interleaved, so only the range can
    // be checked: -1 for no position, otherwise below the pattern's 16 steps.
    const double position = c.rollLayer()->state().playheadPosition;
    EXPECT_GE(position, -1);
    EXPECT_LT(position, 16);
    processor->setEngineChain(nullptr);
}

// --- the working copy ---------------------------------------------------------------

TEST_F(NoteSequencerControlTest, LayoutTakesThePatternOnlyWhenItsNotesDiffer) {
    const auto n = makeNote(60, 2, 1, 100);
    store({n});
    auto& c = build();
    ASSERT_EQ(c.currentSequence().notes, std::vector<PlayheadsNoteData>{n});
    click(cell(5, 62));
    ASSERT_EQ(c.currentSequence().notes.size(), 2u);
    // Kept whole, with its length of 1 bar, so the comparison after the layout shows that the
    // processor's 3 bars were not taken over.
    const auto working = c.currentSequence();
    // Another length alone is no difference.
    processor->modifyConfiguration([](NoteSequencerProcessorConfig& config) { config.sequence.lengthBars = 3; });
    c.layout(0, kWidth);
    EXPECT_EQ(c.currentSequence(), working);
    // The processor stores a velocity of 0 as 1: the next layout takes its notes.
    auto silent = working.notes;
    silent[0].velocity = 0;
    c.commitSequence(silent, working.lengthBars, NoteSequencerControl::SequenceCommand::set);
    // The commit leaves the working copy as it was given. The processor's corrected value shows up
    // only after the next layout has compared the notes.
    EXPECT_EQ(c.currentSequence().notes[0].velocity, 0);
    c.layout(0, kWidth);
    // Once the notes do differ the whole sequence is taken, its length included.
    EXPECT_EQ(c.currentSequence(), processor->configuration().sequence);
    EXPECT_EQ(c.currentSequence().notes[0].velocity, 1);
    EXPECT_EQ(c.rollLayer()->state().sequence, c.currentSequence());
    EXPECT_EQ(c.accessibilityTextItems()[0].value, "Piano roll, 2 notes");
}

TEST_F(NoteSequencerControlTest, WithTheEngineGoneAnEditStillReachesTheProcessorAndTheRoll) {
    auto gone = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    auto& c = build(gone);
    // The control was built with this engine but does not depend on its owner keeping it: the edit
    // below still has to go through.
    gone.reset();
    click(cell(4, 64));
    ASSERT_EQ(c.currentSequence().notes.size(), 1u);
    // The edit is written into the processor's configuration directly, so it does not wait for a
    // command to be carried out.
    EXPECT_EQ(processor->configuration().sequence.notes, c.currentSequence().notes);
    EXPECT_EQ(c.rollLayer()->state().sequence.notes, c.currentSequence().notes);
    // This drains the fixture's own engine, which the control was not given.
    EXPECT_TRUE(posted().empty());
}

// --- gestures -----------------------------------------------------------------------

TEST_F(NoteSequencerControlTest, AClickDrawsAOneStepNoteAndADoubleClickDeletesIt) {
    auto& c = build();
    const auto p = cell(2, 60);
    c.handleMouseDown(0, 1, p);
    ASSERT_TRUE(std::holds_alternative<ns::DrawingNote>(c.mouseMode()));
    EXPECT_TRUE(std::holds_alternative<ns::DrawingNote>(c.rollLayer()->state().mouseMode));
    // A press on an empty cell only opens the gesture. The note is made, and the commands posted,
    // on release.
    EXPECT_TRUE(posted().empty());
    c.handleMouseUp();
    ASSERT_EQ(c.currentSequence().notes.size(), 1u);
    const auto n = c.currentSequence().notes[0];
    // What a click gives a new note: velocity 100 and the length of one step, at the pressed step
    // and row.
    EXPECT_EQ((std::tuple{n.pitch, n.velocity, n.startStep, n.durationSteps}), (std::tuple{60, 100, 2, 1}));
    EXPECT_EQ(c.selectedNoteID(), n.id);
    EXPECT_EQ(c.rollLayer()->state().selectedID, n.id);
    auto sent = posted();
    // The pattern goes out before the single note that is sounded.
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"set", "note"}));
    EXPECT_EQ(sent[0].notes, c.currentSequence().notes);
    EXPECT_EQ(sent[1].notes[0], n);
    // The second press of a double click deletes on the press.
    c.handleMouseDown(0, 1, p);
    c.handleMouseUp();
    // The first click of the pair presses the existing note and commits on release, so its
    // commands are cleared before the second press is looked at.
    posted();
    c.handleMouseDown(0, 2, p);
    EXPECT_TRUE(c.currentSequence().notes.empty());
    EXPECT_FALSE(c.selectedNoteID());
    EXPECT_TRUE(std::holds_alternative<ns::Idle>(c.mouseMode()));
    sent = posted();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"set"});
    EXPECT_TRUE(sent[0].notes.empty());
    c.handleMouseUp();
    // The press already returned the mode to idle, so the release that follows has nothing left to
    // commit.
    EXPECT_TRUE(posted().empty());
}

TEST_F(NoteSequencerControlTest, DrawingBackwardsStartsAtTheEarlierStep) {
    auto& c = build();
    c.handleMouseDown(0, 1, cell(9, 65));
    // Six steps back and five rows up. Only the step is followed.
    c.handleMouseDragged(cell(3, 70));  // the row stays the pressed one
    const auto* drawing = std::get_if<ns::DrawingNote>(&c.mouseMode());
    ASSERT_TRUE(drawing);
    EXPECT_EQ((std::tuple{drawing->startStep, drawing->currentStep, drawing->pitch}), (std::tuple{9, 3, 65}));
    EXPECT_TRUE(posted().empty());
    c.handleMouseUp();
    ASSERT_EQ(c.currentSequence().notes.size(), 1u);
    const auto n = c.currentSequence().notes[0];
    // Both ends count: from step 3 to step 9 is 9 - 3 + 1 = 7 steps.
    EXPECT_EQ((std::tuple{n.startStep, n.durationSteps, n.pitch}), (std::tuple{3, 7, 65}));
}

TEST_F(NoteSequencerControlTest, NewNotesAreSortedByStepKeepingEqualStartsInOrder) {
    const auto a = makeNote(60, 4), b = makeNote(62, 8);
    store({a, b});
    auto& c = build();
    // The new note starts at step 4 like the first one. It has to land behind that note and ahead
    // of the one at step 8.
    click(cell(4, 67));
    const auto& notes = c.currentSequence().notes;
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], a);
    EXPECT_EQ(notes[1].pitch, 67);
    EXPECT_EQ(notes[2], b);
}

TEST_F(NoteSequencerControlTest, AMoveStopsAtStep15AndPitch127WhichStaysVisibleAndEditable) {
    const auto n = makeNote(60, 10, 4, 90);
    store({n});
    auto& c = build();
    c.handleMouseDown(0, 1, cell(10, 60));
    ASSERT_TRUE(std::holds_alternative<ns::MovingNote>(c.mouseMode()));
    EXPECT_EQ(c.selectedNoteID(), n.id);
    // Far outside the roll on purpose. From the press at x = 188.8 this is about 14 steps right
    // and over 140 rows up, beyond both limits.
    c.handleMouseDragged({400, -900});
    c.handleMouseDragged({500, -1000});
    const auto moved = c.currentSequence().notes.at(0);
    // Only the start is limited, to 15. The length of 4 is kept, so the note runs on to step 19
    // and does not shrink when it meets the edge.
    EXPECT_EQ((std::tuple{moved.startStep, moved.durationSteps, moved.pitch, moved.velocity}),
              (std::tuple{15, 4, 127, 90}));  // it reaches past step 16
    c.handleMouseUp();
    auto sent = posted();
    // One preview for each drag, then on release the final pattern and the note to sound.
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"preview", "preview", "set", "note"}));
    EXPECT_EQ(sent[2].notes[0].durationSteps, 4);
    EXPECT_EQ(sent[3].notes[0], moved);
    // At the top of the scrollbar pitch 127 is the top row: drawn, hit, deleted.
    control->scrollToScrollbarPosition({kWidth - 20, 0});
    EXPECT_EQ(c.pitchOffset(), kMaxPitchOffset);
    EXPECT_EQ(c.geometry().pitchAt(0, c.pitchOffset()), 127);
    ASSERT_TRUE(c.noteAt(cell(15, 127)));
    ui::RecordingPainter painter;
    c.rollLayer()->drawContents(painter);
    // The path is expected at its full four steps. What lies right of the grid is cut by the clip
    // and not by shortening the rectangle.
    const auto r = c.geometry().noteRect(15, 4, 127, kMaxPitchOffset);
    EXPECT_NE(painter.text().find("fillPath " + ui::Path::roundedRect(r, 1.5).describe()), std::string::npos);
    c.handleMouseDown(0, 2, cell(15, 127));
    EXPECT_TRUE(c.currentSequence().notes.empty());
}

TEST_F(NoteSequencerControlTest, EachDragStepStartsAgainFromThePatternAtMouseDown) {
    const auto n = makeNote(60, 4, 2);
    store({n});
    auto& c = build();
    c.handleMouseDown(0, 1, cell(4, 60));
    // If each drag built on the one before, five of them would reach step 4 + 5 × 2 = 14 and pitch
    // 65. Measured from the press they all give step 6 and pitch 61.
    for (int i = 0; i < 5; ++i) c.handleMouseDragged(cell(6, 61));
    EXPECT_EQ(c.currentSequence().notes[0].startStep, 6);
    EXPECT_EQ(c.currentSequence().notes[0].pitch, 61);
    c.handleMouseDragged(cell(0, 55));
    EXPECT_EQ(c.currentSequence().notes[0].startStep, 0);
    EXPECT_EQ(c.currentSequence().notes[0].pitch, 55);
    // A preview goes out even for a drag that changes nothing, and without a release there is no
    // "set".
    EXPECT_EQ(kinds(posted()), std::vector<std::string>(6, "preview"));
}

TEST_F(NoteSequencerControlTest, ResizingNeverGoesBelowOneStepAndWinsOverShift) {
    const auto n = makeNote(60, 4, 3);
    store({n});
    auto& c = build();
    // The note covers steps 4 to 6, so its right edge is the left edge of step 7.
    const double rightEdge = c.xForStep(7);
    // Five points in from the edge is within reach of the resize handle. Shift would otherwise
    // start a velocity drag, and the handle is asked first.
    const ui::Point nearEdge{rightEdge - 5, cell(6, 60).y};
    c.handleMouseDown(ui::modifier::shift, 1, nearEdge);
    ASSERT_TRUE(std::holds_alternative<ns::ResizingNote>(c.mouseMode()));
    c.handleMouseDragged(cell(10, 60));
    // Pulled to the cell of step 10, the note covers 4 to 10, which is 7 steps.
    EXPECT_EQ(c.currentSequence().notes[0].durationSteps, 7);
    c.handleMouseDragged({-50, 0});
    // Left of its own start the note stops at one step and neither vanishes nor turns round.
    EXPECT_EQ(c.currentSequence().notes[0].durationSteps, 1);
    c.handleMouseUp();
    EXPECT_EQ(kinds(posted()), (std::vector<std::string>{"preview", "preview", "set", "note"}));
    // Six points in is a move again.
    c.handleMouseDown(0, 1, {c.xForStep(5) - 6.5, nearEdge.y});
    EXPECT_TRUE(std::holds_alternative<ns::MovingNote>(c.mouseMode()));
}

TEST_F(NoteSequencerControlTest, AShiftDragChangesVelocityWithAPercentLabel) {
    const auto n = makeNote(60, 4, 2, 100);
    store({n});
    auto& c = build();
    const auto p = cell(4, 60);
    c.handleMouseDown(ui::modifier::shift, 1, p);
    ASSERT_TRUE(std::holds_alternative<ns::DraggingVelocity>(c.mouseMode()));
    c.handleMouseDragged({p.x + 3, p.y - 15});
    // One velocity unit for every 1.5 points upwards: 15 / 1.5 = 10, so 100 becomes 110. The 3
    // points sideways move only the label.
    EXPECT_EQ(c.currentSequence().notes[0].velocity, 110);
    ASSERT_TRUE(c.velocityTooltip());
    // 110 / 127 is 86.6 %, shown as 87. The label stands 14 right of the pointer and 10 above it.
    EXPECT_EQ(*c.velocityTooltip(), (VelocityTooltip{"87%", {p.x + 3 + 14, p.y - 15 - 10}}));
    EXPECT_EQ(c.rollLayer()->state().velocityTooltip, c.velocityTooltip());
    c.handleMouseDragged({p.x, p.y - 1000});
    EXPECT_EQ(c.currentSequence().notes[0].velocity, 127);
    EXPECT_EQ(c.velocityTooltip()->text, "100%");
    c.handleMouseDragged({p.x, p.y + 1000});
    // The lower limit is 1 and not 0. 1 / 127 is 0.8 %, which rounds up to the 1 % shown.
    EXPECT_EQ(c.currentSequence().notes[0].velocity, 1);
    EXPECT_EQ(c.velocityTooltip()->text, "1%");
    c.handleMouseUp();
    EXPECT_FALSE(c.velocityTooltip());
    EXPECT_FALSE(c.rollLayer()->state().velocityTooltip);
    EXPECT_EQ(kinds(posted()), (std::vector<std::string>{"preview", "preview", "preview", "set", "note"}));
}

TEST_F(NoteSequencerControlTest, APlainClickOnANoteCommitsTheUnchangedPatternAndSoundsIt) {
    const auto a = makeNote(60, 2), b = makeNote(64, 6, 2);
    store({a, b});
    auto& c = build();
    click(cell(6, 64));
    EXPECT_EQ(c.selectedNoteID(), b.id);
    const auto sent = posted();
    // No drag, so no preview, yet the release still commits: a click on a note always ends in the
    // pattern and its sound.
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"set", "note"}));
    EXPECT_EQ(sent[0].notes, (std::vector<PlayheadsNoteData>{a, b}));
    EXPECT_EQ(sent[1].notes[0], b);
    // A press on an empty cell drops the selection.
    c.handleMouseDown(0, 1, cell(12, 50));
    // Checked before the release, so the selection goes with the press and not with the note that
    // would be drawn.
    EXPECT_FALSE(c.selectedNoteID());
}

TEST_F(NoteSequencerControlTest, OverlappingNotesHitTheLastInThePattern) {
    // The first covers steps 2 to 5 and the second 3 to 4 in the same row. The first is therefore
    // hit only where it sticks out, and step 6 is free.
    const auto a = makeNote(60, 2, 4), b = makeNote(60, 3, 2);
    store({a, b});
    auto& c = build();
    EXPECT_EQ(c.noteAt(cell(3, 60))->id, b.id);
    EXPECT_EQ(c.noteAt(cell(2, 60))->id, a.id);
    EXPECT_EQ(c.noteAt(cell(5, 60))->id, a.id);
    EXPECT_FALSE(c.noteAt(cell(6, 60)));
    EXPECT_FALSE(c.noteAt({10, cell(3, 60).y}));  // the gutter
}

TEST_F(NoteSequencerControlTest, NotesOutsideTheVisibleRowsAreNeitherHitNorDrawn) {
    // One pitch below and one above the visible 48 to 71, both over all 16 steps, so they would be
    // hit in any column if rows beyond the edge counted.
    const auto low = makeNote(47, 0, 16), high = makeNote(72, 0, 16);
    store({low, high});
    auto& c = build();
    for (double y : {0.5, 163.5}) {
        c.handleMouseDown(0, 1, {c.xForStep(2), y});
        // Starting to draw proves that no note was found under the point, at the very top and the
        // very bottom of the roll.
        EXPECT_TRUE(std::holds_alternative<ns::DrawingNote>(c.mouseMode()));
        c.handleMouseUp();
    }
    ui::RecordingPainter painter;
    c.rollLayer()->drawContents(painter);
    for (const auto& n : {low, high}) {
        const auto r = c.geometry().noteRect(n.startStep, n.durationSteps, n.pitch, 48);
        // These rectangles lie at rows 24 and -1. They must be missing from the recorded calls
        // altogether and not just fall outside the clip.
        EXPECT_EQ(painter.text().find(ui::Path::roundedRect(r, 1.5).describe()), std::string::npos);
    }
}

TEST_F(NoteSequencerControlTest, PressesInTheGutterAreClaimedAndIgnoredAndOutsideTheRollNotClaimed) {
    store({makeNote(60, 0)});
    auto& c = build();
    const auto before = c.rollLayer()->redrawRequests();
    const auto sequence = c.currentSequence();
    // Control coordinates: the roll starts at (8, 4).
    EXPECT_TRUE(c.mouseDownWithClickCount({8 + 10, 4 + 50}, c.layer()->frame(), 2));
    EXPECT_EQ(c.rollLayer()->redrawRequests(), before);
    EXPECT_TRUE(std::holds_alternative<ns::Idle>(c.mouseMode()));
    EXPECT_EQ(c.currentSequence(), sequence);
    // x = 4 is in the left margin of 8. In the next line y = 170 is below the roll, which ends at
    // 4 + 164 = 168.
    EXPECT_FALSE(c.mouseDown({4, 50}, c.layer()->frame()));
    EXPECT_FALSE(c.mouseDown({50, 170}, c.layer()->frame()));
    EXPECT_TRUE(posted().empty());
}

TEST_F(NoteSequencerControlTest, TheHostsPressesReadTheKeyboardsModifiers) {
    const auto n = makeNote(60, 4, 2, 100);
    store({n});
    auto& c = build();
    view = std::make_unique<testing::NodeControlTestHost>(kWidth);
    view->setControls({control});
    const auto roll = cell(4, 60);
    // The host takes points in the control's coordinates, so the roll's origin of (8, 4) is added
    // to the roll's own.
    const ui::Point p{roll.x + 8, roll.y + 4};
    ui::setCurrentModifierFlagsForTesting(ui::modifier::shift);
    EXPECT_TRUE(view->press(c, p));
    EXPECT_TRUE(std::holds_alternative<ns::DraggingVelocity>(c.mouseMode()));
    view->drag(c, {p.x, p.y - 3});
    // 3 points up at 1.5 a unit is 2 units.
    EXPECT_EQ(c.currentSequence().notes[0].velocity, 102);
    view->release(c, {p.x, p.y - 3});
    EXPECT_TRUE(std::holds_alternative<ns::Idle>(c.mouseMode()));
    ui::setCurrentModifierFlagsForTesting(0);
    // A double click as a window delivers it: a press with count 1, its release, then a press with
    // count 2, which deletes.
    view->press(c, p, 1);
    view->release(c, p);
    view->press(c, p, 2);
    EXPECT_TRUE(c.currentSequence().notes.empty());
}

// --- wheel and scrollbar ------------------------------------------------------------

TEST_F(NoteSequencerControlTest, TheWheelMovesRowsAndStopsAtBothEnds) {
    auto& c = build();
    struct Case {
        bool precise;
        double delta;
        int offset;
    };
    // The cases build on each other from offset 48. Precise deltas fit eight points to a row with
    // halves away from zero: 3 / 8 moves nothing, 4 / 8 one row, 80 / 8 ten. Otherwise the size is
    // ignored and the sign alone moves one row, where 0 counts as up and -0.0 as down.
    const Case cases[] = {{true, 3, 48},  {true, 4, 49},     {true, -4, 48},   {true, -3.9, 48}, {false, 0.1, 49},
                          {false, 0, 50}, {false, -0.0, 49}, {false, -40, 48}, {true, 80, 58}};
    for (const auto& k : cases) {
        // Claimed even when the offset does not change, as in the first case.
        EXPECT_TRUE(c.scrollWheel(0, k.delta, k.precise));
        EXPECT_EQ(c.pitchOffset(), k.offset) << k.delta;
    }
    EXPECT_EQ(c.rollLayer()->state().pitchOffset, 58);
    // More turns than there are rows to travel in either direction, so both loops must run into
    // their limit: 0 here and the highest offset, 104, in the next one.
    for (int i = 0; i < 200; ++i) c.scrollWheel(0, -1, false);
    EXPECT_EQ(c.pitchOffset(), 0);
    c.scrollWheel(0, -1, false);
    EXPECT_EQ(c.pitchOffset(), 0);
    for (int i = 0; i < 200; ++i) c.scrollWheel(0, 1, false);
    EXPECT_EQ(c.pitchOffset(), kMaxPitchOffset);
    c.scrollWheel(0, 100, true);
    EXPECT_EQ(c.pitchOffset(), kMaxPitchOffset);
    EXPECT_TRUE(c.capturesScrollWheel());
}

TEST_F(NoteSequencerControlTest, TheScrollbarCentresTheThumbOnThePointer) {
    auto& c = build();
    // The middle of the 12-point strip at the roll's right edge: 284 - 6 = 278.
    const double stripX = kWidth - 16 - 6;
    c.handleMouseDown(0, 1, {stripX, 163.9});
    EXPECT_TRUE(std::holds_alternative<ns::DraggingScrollbar>(c.mouseMode()));
    EXPECT_EQ(c.pitchOffset(), 0);
    c.handleMouseDragged({stripX, 0});
    EXPECT_EQ(c.pitchOffset(), kMaxPitchOffset);
    c.handleMouseDragged({stripX, 82});  // the middle
    // Half of the 104 rows of travel. Offset 0 is at the bottom and the highest at the top, so the
    // pointer's y runs against the offset.
    EXPECT_EQ(c.pitchOffset(), 52);
    c.handleMouseUp();
    EXPECT_TRUE(std::holds_alternative<ns::Idle>(c.mouseMode()));
    EXPECT_EQ(c.rollLayer()->state().pitchOffset, 52);
    // The thumb drawn where the pointer is.
    const auto thumb = c.geometry().thumbRect(52);
    EXPECT_NEAR(thumb.midY(), 82, 0.5);
    EXPECT_TRUE(posted().empty());
    // A roll 20 high has no travel: the view stays.
    c.rollLayer()->setFrame({{8, 4}, {kWidth - 16, 20}});
    EXPECT_EQ(c.geometry().thumbHeight(), 20);
    c.scrollToScrollbarPosition({stripX, 0});
    EXPECT_EQ(c.pitchOffset(), 52);
}

// --- drawing ------------------------------------------------------------------------

class NoteSequencerRollDrawingTest : public NoteSequencerControlTest {
protected:
    // A new painter for every call, so the result holds one drawing and nothing from earlier ones.
    std::vector<std::string> draw() {
        ui::RecordingPainter painter;
        control->rollLayer()->drawContents(painter);
        return painter.calls();
    }
    // Compares only from the start of a call, so an expectation may stop early and leave out
    // trailing fields such as the colour.
    static bool has(const std::vector<std::string>& calls, const std::string& prefix) {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    // Builds the expected text with the same path, colour and number formatting as the recording,
    // so both sides round alike.
    static std::string line(double x1, double y1, double x2, double y2, ui::Color c, double w) {
        return "strokePath " + ui::Path().addLine({x1, y1}, {x2, y2}).describe() + ' ' + ui::dumpColor(c) +
               " width=" + ui::dumpNumber(w);
    }
};

TEST_F(NoteSequencerRollDrawingTest, AnOctaveLabelOnEveryVisibleCRowTheLowestIncluded) {
    auto& c = build();
    const double rh = 164.0 / 24;
    // A point above its row's top; the lowest row's label is held inside the roll.
    const double labelHeight = ui::Fonts::lineHeight(ui::Font::monospaced(pianoroll::PianoRollPalette{}.labelFontSize));
    const auto textAt = [&](const std::string& label, int row) {
        return "text \"" + label + "\" 2 " + ui::dumpNumber(std::min(row * rh - 1, 164.0 - labelHeight));
    };
    struct Case {
        int offset;
        std::vector<std::pair<std::string, int>> labels;  // text, row
    };
    // A label's row is offset + 23 - pitch, with C4 at pitch 60. At 48 that is 71 - 60 = 11, and
    // at 104 C9, pitch 120, is at 127 - 120 = 7.
    const Case cases[] = {{48, {{"C4", 11}, {"C3", 23}}},
                          {0, {{"C0", 11}, {"C-1", 23}}},
                          {kMaxPitchOffset, {{"C9", 7}, {"C8", 19}}},
                          {50, {{"C5", 1}, {"C4", 13}}}};
    // The offset is reached through the wheel, one row for each coarse turn, so the drawing is
    // tested in a state a user can bring about.
    for (const auto& k : cases) {
        while (c.pitchOffset() < k.offset) c.scrollWheel(0, 1, false);
        while (c.pitchOffset() > k.offset) c.scrollWheel(0, -1, false);
        const auto calls = draw();
        int count = 0;
        for (const auto& call : calls) count += call.rfind("text \"C", 0) == 0;
        // Counting every label that starts with C rules out extra ones, which looking for the
        // expected labels alone would not.
        EXPECT_EQ(count, static_cast<int>(k.labels.size())) << k.offset;
        for (const auto& [label, row] : k.labels) {
            EXPECT_TRUE(has(calls, textAt(label, row))) << label;
            // The octave line under the C row.
            EXPECT_TRUE(has(
                calls, line(30, (row + 1) * rh, kWidth - 16 - 12, (row + 1) * rh, ui::Color::rgb(0.3, 0.3, 0.3), 0.75)))
                << label;
        }
    }
}

TEST_F(NoteSequencerRollDrawingTest, ColumnLinesAreWideAtTheEndsAndMediumOnBeats) {
    build();
    const auto calls = draw();
    const double sw = (kWidth - 16 - 42) / 16.0;
    for (int k = 0; k <= 16; ++k) {
        const double w = (k == 0 || k == 16) ? 1 : (k % 4 == 0 ? 0.5 : 0.25);
        const double grey = (k == 0 || k == 16) ? 0.35 : (k % 4 == 0 ? 0.25 : 0.2);
        EXPECT_TRUE(has(calls, line(30 + k * sw, 0, 30 + k * sw, 164, ui::Color::rgb(grey, grey, grey), w))) << k;
    }
}

TEST_F(NoteSequencerRollDrawingTest, APlayingRollRepaintsThePlayheadsColumnsOnly) {
    store({makeNote(60, 2, 2), makeNote(64, 8, 1)});
    auto& c = build();
    auto root = ui::Layer::make();
    root->setFrame({{0, 0}, {kWidth, 180}});
    root->setBackgroundColor(ui::Color::black());
    // Puts the roll under a root of the test's own. Its frame still starts at (8, 4), hence the 8
    // in the pixel position further down.
    root->addSublayer(c.rollLayer());
    ui::LayerCompositor compositor;
    // Returns the region that was repainted, at scale 1, so its units are the same points as the
    // layers' frames.
    const auto paint = [&] { return compositor.update(*root, {kWidth, 180}, 1, false); };
    auto s = c.rollLayer()->state();
    s.isRunning = true;
    s.playheadPosition = 4;
    c.rollLayer()->setState(s);
    paint();
    EXPECT_FALSE(c.rollLayer()->playheadLayer().isHidden());
    const double sw = c.geometry().stepWidth();
    EXPECT_NEAR(c.rollLayer()->playheadLayer().frame().midX(), 30 + 4 * sw, 1e-9);
    // The roll's look is kept as an image when it is shown a second time.
    s.playheadPosition = 4.5;
    c.rollLayer()->setState(s);
    paint();
    // A step on: the old and the new column, not the roll.
    s.playheadPosition = 5;
    c.rollLayer()->setState(s);
    const QRegion moved = paint();
    EXPECT_TRUE(moved.contains(QPoint(static_cast<int>(8 + 30 + 5 * sw), 90)));
    // The playhead goes from 106.1 to 113.6 in the root's coordinates, so old and new together
    // stay well within two columns. A repaint of the whole roll would be 284 wide.
    EXPECT_LT(moved.boundingRect().width(), 2 * sw);
    // The region alone would not tell whether the roll's contents were run again and clipped. The
    // list of drawn layers does.
    EXPECT_EQ(std::count(compositor.lastStats().drawnLayers.begin(), compositor.lastStats().drawnLayers.end(),
                         c.rollLayer().get()),
              0);
    // The same state again repaints nothing; a stop hides the playhead.
    c.rollLayer()->setState(s);
    EXPECT_TRUE(paint().isEmpty());
    s.isRunning = false;
    c.rollLayer()->setState(s);
    paint();
    EXPECT_TRUE(c.rollLayer()->playheadLayer().isHidden());
    // Any other change draws the roll again.
    s.selectedID = c.rollLayer()->state().sequence.notes.front().id;
    c.rollLayer()->setState(s);
    paint();
    EXPECT_GE(std::count(compositor.lastStats().drawnLayers.begin(), compositor.lastStats().drawnLayers.end(),
                         c.rollLayer().get()),
              1);
}

TEST_F(NoteSequencerRollDrawingTest, NotesPlayheadAndTheNoteBeingDrawn) {
    const auto plain = makeNote(60, 2, 2, 127), chosen = makeNote(64, 8, 1, 0);
    store({plain, chosen});
    auto& c = build();
    click(cell(8, 64));  // selects it
    posted();
    const auto g = c.geometry();
    const double sw = g.stepWidth(), rh = g.rowHeight();
    auto calls = draw();
    // Row 48 + 23 - 60 = 11, with half a point taken off every side: x = 60.75 and the width 2 ×
    // 15.125 - 1 = 29.25.
    const ui::Rect plainRect{{30 + 2 * sw + 0.5, (48 + 23 - 60) * rh + 0.5}, {2 * sw - 1, rh - 1}};
    EXPECT_TRUE(has(calls, "fillPath " + ui::Path::roundedRect(plainRect, 1.5).describe() + " " +
                               ui::dumpColor(ui::Color::rgb(0.8, 0.8, 0.8))));
    // Velocity 0 (as stored) gives the darkest selected colour.
    const ui::Rect chosenRect{{30 + 8 * sw + 0.5, (48 + 23 - 64) * rh + 0.5}, {sw - 1, rh - 1}};
    EXPECT_TRUE(has(calls, "fillPath " + ui::Path::roundedRect(chosenRect, 1.5).describe() + " " +
                               ui::dumpColor(ui::Color::rgb(0.2, 0.45, 0.65))));
    EXPECT_TRUE(has(calls, "strokePath " + ui::Path::roundedRect(plainRect, 1.5).describe() + " " +
                               ui::dumpColor(ui::Color::rgb(0.7, 0.7, 0.7, 0.6)) + " width=0.5"));
    // The clip starts after the gutter and is as wide as the grid, 242, so notes can run into
    // neither the labels nor the scrollbar.
    EXPECT_TRUE(has(calls, "clipRect 30 0 " + ui::dumpNumber(g.grid().size.width) + " 164"));
    // No playhead while stopped, at −1, or right of the grid.
    const ui::Color accent = ui::Theme::accent();
    const auto playhead = [&](double pos) {
        return line(30 + pos * sw, 0, 30 + pos * sw, 164, accent.withAlpha(0.95), 1.5);
    };
    // Changes only the two playhead fields of the roll's present state and draws at once. The
    // state stays set for whatever is drawn next.
    auto withPlayhead = [&](bool running, double pos) {
        auto s = c.rollLayer()->state();
        s.isRunning = running;
        s.playheadPosition = pos;
        c.rollLayer()->setState(s);
        return draw();
    };
    EXPECT_FALSE(has(withPlayhead(false, 4), playhead(4)));
    EXPECT_TRUE(has(withPlayhead(true, 4.5), playhead(4.5)));
    // The playhead is two strokes at one x: a narrow strong line and a wide faint one around it.
    EXPECT_TRUE(has(withPlayhead(true, 4.5), line(30 + 4.5 * sw, 0, 30 + 4.5 * sw, 164, accent.withAlpha(0.25), 4)));
    // 16 is the grid's right border and still counts as inside. 16.01 in the loop below does not.
    EXPECT_TRUE(has(withPlayhead(true, 16), playhead(16)));
    // Searched for by colour anywhere in the calls, so a playhead moved to the edge of the grid
    // instead of left out would be noticed as well.
    for (double pos : {-1.0, 16.01, 40.0}) {
        const auto drawn = withPlayhead(true, pos);
        EXPECT_FALSE(std::any_of(drawn.begin(), drawn.end(), [&](const std::string& s) {
            return s.find(ui::dumpColor(accent.withAlpha(0.95))) != std::string::npos;
        })) << pos;
    }
    // The ghost of a note drawn from step 6 back to 3, outside the clip.
    c.handleMouseDown(0, 1, cell(6, 50));
    c.handleMouseDragged(cell(3, 50));
    calls = draw();
    // Steps 3 to 6 are four columns, in row 71 - 50 = 21.
    const ui::Rect ghost{{30 + 3 * sw + 0.5, (48 + 23 - 50) * rh + 0.5}, {4 * sw - 1, rh - 1}};
    const auto ghostFill = "fillPath " + ui::Path::roundedRect(ghost, 1.5).describe() + " " +
                           ui::dumpColor(ui::Color::rgb(0.4, 0.65, 1, 0.5));
    const auto at = std::find(calls.begin(), calls.end(), ghostFill);
    // The next check uses this position as the end of its search, so it must be a real call.
    ASSERT_NE(at, calls.end());
    EXPECT_NE(std::find(calls.begin(), at, "restore"), at);  // after the clip is gone
    // The scrollbar track and thumb at the bottom quarter for 48.
    EXPECT_TRUE(has(calls, "fillRect " + ui::dumpNumber(kWidth - 16 - 12) + " 0 12 164 " +
                               ui::dumpColor(ui::Color::rgb(0.08, 0.08, 0.08))));
}

TEST_F(NoteSequencerRollDrawingTest, TheVelocityLabelSitsAboveAndRightOfThePointer) {
    store({makeNote(60, 4, 2, 100)});
    auto& c = build();
    const auto p = cell(4, 60);
    c.handleMouseDown(ui::modifier::shift, 1, p);
    c.handleMouseDragged({p.x, p.y - 15});
    const auto calls = draw();
    // 14 from the pointer to the label and 4 more of padding inside it. The expectation stops
    // after x and leaves the height open.
    const std::string text = "text \"87%\" " + ui::dumpNumber(p.x + 14 + 4);
    EXPECT_TRUE(has(calls, text));
    EXPECT_TRUE(has(calls, "fillPath"));
}

// --- grabs --------------------------------------------------------------------------

TEST_F(NoteSequencerControlTest, GrabsOfTheRollAtOffsets48And104AndOfThePanel) {
    // The first five notes but for pitch 72 fit the window 48 to 71. The pitches 115, 120 and 127
    // show only at offset 104, which covers 104 to 127, so each picture has notes to show and
    // notes to leave out.
    const std::vector<PlayheadsNoteData> notes{
        makeNote(60, 0, 2, 127),  makeNote(64, 2, 1, 70),   makeNote(67, 4, 4, 110), makeNote(55, 8, 3, 40),
        makeNote(72, 12, 2, 100), makeNote(127, 10, 3, 90), makeNote(120, 4, 4, 60), makeNote(115, 13, 3, 127)};
    store(notes);
    auto& c = build();
    view = std::make_unique<testing::NodeControlTestHost>(kWidth);
    view->setControls({control});
    click(cell(4, 67));
    // The processor is not running here: the roll is handed a playhead as a tick would.
    const auto running = [&] {
        auto s = c.rollLayer()->state();
        s.isRunning = true;
        s.playheadPosition = 6.4;
        c.rollLayer()->setState(s);
    };
    running();
    EXPECT_FALSE(view->grab("note_sequencer_roll_offset_48", QUORVANE_TEST_ARTIFACTS).empty());
    c.scrollToScrollbarPosition({kWidth - 22, 0});
    ASSERT_EQ(c.pitchOffset(), kMaxPitchOffset);
    click(cell(10, 127));
    c.handleMouseDown(ui::modifier::shift, 1, cell(13, 115));
    // The note is at 127 already, so the drag upwards leaves the velocity alone and only brings up
    // the label.
    c.handleMouseDragged({cell(13, 115).x, cell(13, 115).y - 12});
    running();
    EXPECT_FALSE(view->grab("note_sequencer_roll_offset_104", QUORVANE_TEST_ARTIFACTS).empty());
    // Comes after the grab, because the release removes the velocity label that the picture is
    // meant to contain.
    c.handleMouseUp();

    // Set before the panel's controls are made, so that they are built from an armed processor.
    processor->modifyConfiguration([](NoteSequencerProcessorConfig& config) { config.isArmed = true; });
    view = std::make_unique<testing::NodeControlTestHost>(kWidth);
    // A second set of controls on the same processor, built the way the panel builds them. The
    // fixture's own control is no longer shown.
    view->setControls(makeNoteSequencerControls(processor, node, engine));
    EXPECT_EQ(view->host().controls().size(), 5u);
    EXPECT_FALSE(view->grab("note_sequencer_panel", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
