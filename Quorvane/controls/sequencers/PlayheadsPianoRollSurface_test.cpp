// The playheads pattern roll over a fake owner: what an ownerless roll
// shows, the scroll range up to pitch 127, wheel and scrollbar, the grid and
// note drawing on the recording painter, the cursors as a table, the kept
// image, the one-time teardown, and the editing gestures as one table of
// cases with the owner calls they make.
#include <gtest/gtest.h>

// The processor first: its header names a member "emit", which Qt's headers
// define as a macro.
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/PHViewRules.h"
#include "Quorvane/controls/sequencers/PlayheadsPianoRollSurface.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using namespace phroll;

// Applies what it is handed to the processor, as the engine would, and
// records each call.
class FakeOwner final : public PlayheadsPianoRollOwner {
public:
    // The state below is public so that a test can set it directly; the roll itself reads and
    // changes it through the overrides.
    std::set<UUID> selected;
    // The offset is the lowest pitch shown, so with 24 rows a value of 48 covers pitches 48 to 71.
    std::int64_t offset = 48;
    std::shared_ptr<PlayheadsProcessor> proc = std::make_shared<PlayheadsProcessor>();
    std::vector<std::string> calls;
    // Holds the latest previewed pattern between a drag step and its release. It is empty when no
    // drag step came before, and commitPreview relies on that.
    std::optional<PlayheadsSequenceData> draft;

    std::set<UUID> selectedNoteIDs() const override { return selected; }
    void setSelectedNoteIDs(std::set<UUID> ids) override { selected = std::move(ids); }
    std::int64_t pianoRollPitchOffset() const override { return offset; }
    void setPianoRollPitchOffset(std::int64_t o) override { offset = o; }
    std::shared_ptr<PlayheadsProcessor> processor() const override { return proc; }
    // Keeps a copy for the commit and lets the processor show the preview, so that the stored
    // pattern changes only once commitPreview runs.
    void previewSequence(const PlayheadsSequenceData& p) override {
        calls.push_back("preview");
        draft = p;
        proc->previewSequence(p);
    }
    void commitPreview() override {
        // Recorded before the draft is looked at, so a release without a drag still shows up in
        // calls although nothing is stored.
        calls.push_back("commitPreview");
        if (draft) proc->setSequence(*draft);
        draft.reset();
    }
    void commitSequence(const PlayheadsSequenceData& p) override {
        calls.push_back("commit");
        proc->setSequence(p);
    }
    void addNote(const PlayheadsNoteData& n) override {
        calls.push_back("add");
        // Built from the live sequence rather than from the roll's own copy, so a note is added to
        // whatever the processor holds at that moment.
        proc->setSequence(ph::withAddedNote(proc->liveSequence(), n));
    }
    // Hands back the identifiers of the copies, because the roll has no other way to learn which
    // notes to select after an option drag.
    std::set<UUID> duplicateNotes(const std::set<UUID>& ids, std::int64_t s, std::int64_t p) override {
        calls.push_back("duplicate");
        auto d = ph::withDuplicatedNotes(proc->liveSequence(), ids, s, p);
        proc->setSequence(d.pattern);
        return d.newIDs;
    }
};

// The parameters follow what tests vary most, while the initialiser follows the field order:
// identifier, pitch, velocity, start, duration. Each call draws a fresh identifier, so two notes
// with equal values still compare as different.
PlayheadsNoteData note(std::uint8_t pitch, std::int64_t start, std::int64_t duration = 1, std::uint8_t vel = 100) {
    return {UUID::random(), pitch, vel, start, duration};
}

// The roll is declared last and so is destroyed first, while the owner and the scheduler still
// exist. Tests start without an owner and call own() when they want one.
struct RollTest : ::testing::Test {
    void SetUp() override {
        setNodeControlScheduler(&scheduler);
        // The gutter takes 28 points on the left and the scrollbar 12 on the right, which leaves x
        // from 28 to 572 for the grid. The height gives 136 / 24, about 5.67 points, per pitch
        // row.
        roll.resize(584, 136);  // the grid is 544 wide: 8.5 per step over 4 bars
    }
    void TearDown() override { setNodeControlScheduler(nullptr); }
    void own() { roll.setOwner(owner); }
    // Writes straight to the processor and past the owner's recorded methods, so calls afterwards
    // holds nothing but what the roll asked for.
    void store(std::vector<PlayheadsNoteData> notes, std::int64_t bars = 4) {
        owner->proc->setSequence({std::move(notes), bars});
    }
    // Aims at the middle of a cell, half a step and half a row in, so that rounding at a border
    // cannot pick the neighbouring step or pitch.
    ui::Point cell(double step, int pitch) const {
        return {roll.xForStep(step + 0.5), roll.yForPitch(pitch) + roll.geometry().rowHeight() / 2};
    }
    // A fresh painter each time gives the calls of one complete static drawing, one string per
    // call.
    std::vector<std::string> drawn() {
        ui::RecordingPainter p;
        roll.renderStatic(p);
        return p.calls();
    }
    ui::VirtualScheduler scheduler;
    std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
    PlayheadsPianoRollSurface roll;
};

// With no owner the roll falls back to an empty pattern of 4 bars, 4 * 16 = 64 steps, and to an
// offset of 48.
TEST_F(RollTest, WithoutOwnerA64StepGridFromPitch48) {
    EXPECT_EQ(roll.currentSequence(), (PlayheadsSequenceData{{}, 4}));
    EXPECT_EQ(roll.geometry().totalSteps(), 64);
    // Pitch falls as y grows: the top row is 48 + 23 = 71 and the bottom row is the offset itself.
    EXPECT_EQ(roll.pitchAtY(0.5), 71);
    EXPECT_EQ(roll.pitchAtY(135.5), 48);
    const auto lines = drawn();
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    // The quotes are part of the search, so a label must match as a whole. C3 is pitch 48 and C4
    // is 60, both within 48 to 71; C5 is 72, one row above the top.
    EXPECT_TRUE(has("\"C3\""));
    EXPECT_TRUE(has("\"C4\""));
    EXPECT_FALSE(has("\"C5\""));
    // A finished drag of an ownerless roll posts nothing and leaves it idle.
    roll.mouseDownAt(cell(3, 60), 0);
    roll.mouseUpAt(cell(3, 60), 0);
    EXPECT_TRUE(std::holds_alternative<Idle>(roll.mouseMode()));
}

TEST_F(RollTest, AnOwnerThatWentAwayCountsAsNone) {
    own();
    // An offset other than the default is needed here: if the roll remembered its last owner's
    // value, the expectation below would see 100 instead of 48.
    owner->offset = 100;
    // This drops the last strong reference. The test holds only if the roll keeps its owner weakly
    // and looks it up anew each time.
    owner.reset();
    EXPECT_EQ(roll.pitchOffset(), 48);
    EXPECT_EQ(roll.currentSequence().lengthBars, 4);
}

TEST_F(RollTest, TheOffsetReachesPitch127) {
    own();
    // The highest useful offset is 128 - 24 = 104, which puts pitch 127 in the top row and leaves
    // no row without a pitch.
    owner->offset = 104;
    EXPECT_EQ(roll.pitchAtY(0.5), 127);
    EXPECT_EQ(roll.pitchAtY(135.5), 104);
    // The thumb runs opposite to the offset: it touches the top edge at 104 and the bottom edge, y
    // 136, at 0.
    EXPECT_EQ(roll.geometry().thumbRect(104).minY(), 0);
    owner->offset = 0;
    EXPECT_EQ(roll.geometry().thumbRect(0).maxY(), 136);
    // At offset 0 the rows hold pitches 0 to 23, so the labels due are C-1 for pitch 0 and C0 for
    // pitch 12.
    const auto lines = drawn();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.find("\"C-1\"") != l.npos; }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.find("\"C0\"") != l.npos; }));
}

TEST_F(RollTest, WheelAndScrollbar) {
    own();
    // The rows build on each other, starting at 48. A delta of 0.05 is ignored, 0.4 still moves
    // one row to 49, -3.7 loses its fraction and gives 49 - 3 = 46, and the large deltas stop at
    // 104 and 0.
    const struct {
        double delta;
        std::int64_t expected;
    } wheel[] = {{0.05, 48}, {0.4, 49}, {-3.7, 46}, {500, 104}, {-500, 0}};
    for (const auto& w : wheel) {
        roll.scrollWheel(w.delta);
        EXPECT_EQ(owner->offset, w.expected) << w.delta;
    }
    // x 580 lies right of the grid's edge at 572, so the press takes hold of the scrollbar and not
    // of a cell.
    roll.mouseDownAt({580, 60}, 0);
    EXPECT_TRUE(std::holds_alternative<DraggingScrollbar>(roll.mouseMode()));
    // The drag goes on outside the surface, and the offset stops at its limits instead of
    // following the pointer.
    roll.mouseDraggedTo({580, -200});
    EXPECT_EQ(owner->offset, 104);
    roll.mouseDraggedTo({580, 900});
    EXPECT_EQ(owner->offset, 0);
    roll.mouseUpAt({580, 900}, 0);
    // Scrolling changes the view through the offset setter, which records nothing, so an entry
    // here would mean that the pattern had been edited.
    EXPECT_TRUE(owner->calls.empty());
}

TEST_F(RollTest, EightBarsDraw129ColumnLinesAndAZeroLengthNoteIsTwoWide) {
    own();
    store({note(60, 0, 0)}, 8);
    const auto lines = drawn();
    // Searching backwards from position 0 can match only at the start of a line, so this counts
    // calls by name and not lines that merely contain the word.
    const auto strokes =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("strokePath", 0) == 0; });
    // 25 row lines, 129 column lines (steps 0 ... 128) and the note's outline.
    EXPECT_EQ(strokes, 25 + 129 + 1);
    // A step is 544 / 128 = 4.25 points wide at 8 bars, but a duration of 0 gives no width at all,
    // so the minimum of 2 applies and the note can still be seen.
    EXPECT_EQ(roll.geometry().noteRect(0, 0, 60, 48).size.width, 2);
}

TEST(PlayheadCursors, Table) {
    // Gives each playhead the same position, so that differences in the result come from the
    // running flag, the count and the enabled list alone.
    const auto in = [](bool running, std::int64_t count, std::vector<bool> enabled, double pos) {
        ph::CursorInput c;
        c.running = running;
        c.playheadCount = count;
        c.enabled = std::move(enabled);
        for (auto& p : c.positions) p = pos;
        return c;
    };
    // The numbers after the input are the grid's left edge, its right edge and the width of a
    // step. Nothing is drawn while stopped, even with four enabled playheads inside the grid.
    EXPECT_TRUE(ph::playheadCursors(in(false, 4, {true, true, true, true}, 1), 28, 572, 8.5).empty());
    // Six playheads are asked for and enabled, yet four cursors are the most that come back.
    EXPECT_EQ(ph::playheadCursors(in(true, 6, {true, true, true, true, true, true}, 1), 28, 572, 8.5).size(), 4u);
    // The count of 2 leaves out the last two entries and the second is disabled, so index 0
    // remains, at 28 + 2 * 8.5 = 45.
    EXPECT_EQ(ph::playheadCursors(in(true, 2, {true, false, true, true}, 2), 28, 572, 8.5),
              (std::vector<ph::Cursor>{{0, 28 + 17}}));
    // Step 64.5 falls at 28 + 548.25 = 576.25, past the edge at 572, so the cursor is dropped and
    // not pinned to the edge. Step 64 lands on 572 exactly.
    EXPECT_TRUE(ph::playheadCursors(in(true, 1, {true}, 64.5), 28, 572, 8.5).empty());
    EXPECT_EQ(ph::playheadCursors(in(true, 1, {true}, 64), 28, 572, 8.5).size(), 1u);  // the right edge counts
}

TEST_F(RollTest, StoppedDrawsNoCursorAndTheImageIsKeptUntilResized) {
    own();
    ui::RecordingPainter live;
    roll.renderLive(live);
    EXPECT_TRUE(live.calls().empty());
    // Asking for the timer while the processor is stopped must not create one, or an idle roll
    // would keep repainting.
    roll.updateAnimationTimer();
    EXPECT_FALSE(roll.hasAnimationTimer());
    // The comma makes the image come first and the count second, so first already includes the
    // initial drawing.
    const int first = (roll.staticImage(), roll.staticRenderCount());
    (void)roll.staticImage();
    EXPECT_EQ(roll.staticRenderCount(), first);
    roll.resize(400, 136);
    (void)roll.staticImage();
    EXPECT_EQ(roll.staticRenderCount(), first + 1);
    // The size is the same as for the last image, so the second additional drawing can come only
    // from this call.
    roll.invalidateStaticCache();
    (void)roll.staticImage();
    EXPECT_EQ(roll.staticRenderCount(), first + 2);
}

TEST_F(RollTest, TeardownRunsOnceAndDropsTheOwner) {
    own();
    // Leaves a gesture open on purpose, so that the Idle mode below shows that the teardown ended
    // it.
    roll.mouseDownAt(cell(3, 60), 0);
    roll.invalidateLiveResources();
    EXPECT_TRUE(roll.didInvalidateLiveResources());
    EXPECT_TRUE(std::holds_alternative<Idle>(roll.mouseMode()));
    EXPECT_FALSE(roll.owner());
    EXPECT_EQ(roll.currentCursor(), PianoRollCursor::arrow);
    roll.setOwner(owner);  // a second teardown must not run again
    roll.invalidateLiveResources();
    EXPECT_TRUE(roll.owner());
}

// --- editing --------------------------------------------------------------------------------------------

struct EditCase {
    // Doubles as the suffix of the generated test name, so it must be unique in the table and made
    // of letters and digits.
    const char* name;
    // Performs the gesture, together with any expectation that can be seen only while the mouse is
    // still down.
    std::function<void(RollTest&, std::vector<PlayheadsNoteData>&)> run;
    // Receives the notes as they were before the gesture, so a case can find them by identifier or
    // compare the whole pattern.
    std::function<void(RollTest&, const std::vector<PlayheadsNoteData>&)> check;
};

class RollEditing : public RollTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(RollEditing, Case) {
    own();
    // The first note covers steps 4 and 5 at pitch 60, the second step 10 at pitch 62. The third
    // has pitch 20, below the visible 48 to 71, so the mouse cannot reach it but key commands can.
    std::vector<PlayheadsNoteData> notes{note(60, 4, 2, 100), note(62, 10, 1, 120), note(20, 0, 1)};
    store(notes);
    GetParam().run(*this, notes);
    GetParam().check(*this, notes);
    // Holds for each case: whatever the gesture did, no mode may be left open for the next press.
    EXPECT_TRUE(std::holds_alternative<Idle>(roll.mouseMode())) << GetParam().name;
}

using Notes = std::vector<PlayheadsNoteData>;
const auto kShift = ui::modifier::shift;
const auto kOption = ui::modifier::option;
const auto kCommand = ui::modifier::command;

INSTANTIATE_TEST_SUITE_P(
    Gestures, RollEditing,
    ::testing::Values(
        EditCase{"ClickOnAnEmptyCellAddsAOneStepNote",
                 [](RollTest& t, Notes&) {
                     t.roll.mouseDownAt(t.cell(20, 64), 0);
                     t.roll.mouseUpAt(t.cell(20, 64), 0);
                 },
                 [](RollTest& t, const Notes&) {
                     const auto live = t.owner->proc->liveSequence().notes;
                     // Stops the case before back() is read: three notes were stored, and the
                     // click has to make it four with the new one last.
                     ASSERT_EQ(live.size(), 4u);
                     const auto& n = live.back();
                     EXPECT_EQ(n.startStep, 20);
                     EXPECT_EQ(n.durationSteps, 1);
                     EXPECT_EQ(n.pitch, 64);
                     EXPECT_EQ(n.velocity, 100);
                     // The drawn note becomes the whole selection, so a following key or drag acts
                     // on it.
                     EXPECT_EQ(t.owner->selected, std::set<UUID>{n.id});
                 }},
        EditCase{"DrawingRightToLeftGivesTheSameNote",
                 [](RollTest& t, Notes&) {
                     // Both end cells count: steps 30 back to 26 give a start of 26 and 30 - 26 +
                     // 1 = 5 steps. The pitch stays that of the pressed row, 66, although the
                     // pointer ends at 70.
                     t.roll.mouseDownAt(t.cell(30, 66), 0);
                     t.roll.mouseDraggedTo(t.cell(26, 70));
                     t.roll.mouseUpAt(t.cell(26, 70), 0);
                 },
                 [](RollTest& t, const Notes&) {
                     const auto live = t.owner->proc->liveSequence().notes;
                     const auto& n = live.back();
                     EXPECT_EQ(n.startStep, 26);
                     EXPECT_EQ(n.durationSteps, 5);
                     EXPECT_EQ(n.pitch, 66);
                 }},
        EditCase{"TheResizeEdgeWinsOverShiftAndNeverGoesBelowOne",
                 [](RollTest& t, Notes&) {
                     // The note ends where step 6 begins, so 2 points to the left is still on the
                     // note but within reach of its edge. Shift would otherwise start a velocity
                     // drag there.
                     t.roll.mouseDownAt({t.roll.xForStep(6) - 2, t.cell(5, 60).y}, kShift);
                     EXPECT_TRUE(std::holds_alternative<ResizingNote>(t.roll.mouseMode()));
                     // Step 0 lies before the note's start at 4, so a plain difference would be
                     // negative; the length stops at 1.
                     t.roll.mouseDraggedTo(t.cell(0, 60));
                     t.roll.mouseUpAt(t.cell(0, 60), 0);
                 },
                 [](RollTest& t, const Notes& n) {
                     // One drag step makes one preview, and the release turns it into the stored
                     // pattern without a separate commit.
                     EXPECT_EQ(t.owner->calls, (std::vector<std::string>{"preview", "commitPreview"}));
                     EXPECT_EQ(t.owner->proc->liveSequence().notes[0].durationSteps, 1);
                     EXPECT_EQ(t.owner->selected, std::set<UUID>{n[0].id});
                 }},
        EditCase{"MovesClampEachNoteOnItsOwn",
                 [](RollTest& t, Notes& n) {
                     t.owner->selected = {n[0].id, n[1].id};
                     // Pressing a note that is already selected keeps the selection, so the drag
                     // carries both notes by 54 steps and 11 pitches.
                     t.roll.mouseDownAt(t.cell(4, 60), 0);
                     t.roll.mouseDraggedTo(t.cell(58, 71));
                     t.roll.mouseUpAt(t.cell(58, 71), 0);
                 },
                 [](RollTest& t, const Notes& n) {
                     const auto live = t.owner->proc->liveSequence().notes;
                     // Looks notes up by identifier, as the order after a move is not what is
                     // tested. It dereferences the result, so the note has to be there.
                     const auto find = [&](const UUID& id) {
                         return *std::find_if(live.begin(), live.end(), [&](auto& x) { return x.id == id; });
                     };
                     EXPECT_EQ(find(n[0].id).startStep, 58);
                     // 10 + 54 would be step 64, one past the last start for a note of one step,
                     // so it stops at 63 while the other note still gets its full move to 58.
                     EXPECT_EQ(find(n[1].id).startStep, 63);
                     EXPECT_EQ(find(n[0].id).pitch, 71);
                     // 62 + 11 = 73 is above the top visible row, 71: pitches are limited by the
                     // note range and not by the window.
                     EXPECT_EQ(find(n[1].id).pitch, 73);
                 }},
        EditCase{"AClickWithoutDragCommitsNothing",
                 [](RollTest& t, Notes&) {
                     t.roll.mouseDownAt(t.cell(4, 60), 0);
                     t.roll.mouseUpAt(t.cell(4, 60), 0);
                 },
                 [](RollTest& t, const Notes& n) {
                     // The press previews nothing, so the release finds no draft and the pattern
                     // stays equal to the original notes.
                     EXPECT_EQ(t.owner->calls, (std::vector<std::string>{"commitPreview"}));
                     EXPECT_FALSE(t.owner->draft);
                     EXPECT_EQ(t.owner->proc->liveSequence().notes, n);
                 }},
        EditCase{"ShiftVelocityDragUp15RaisesBy10WithinBounds",
                 [](RollTest& t, Notes& n) {
                     t.owner->selected = {n[1].id};
                     const auto p = t.cell(4, 60);  // not selected: becomes the only one
                     t.roll.mouseDownAt(p, kShift);
                     EXPECT_EQ(t.owner->selected, std::set<UUID>{n[0].id});
                     // 15 points raise the velocity by 10, from 100 to 110, and 110 / 127 rounds
                     // to 87%.
                     t.roll.mouseDraggedTo({p.x, p.y - 15});
                     EXPECT_EQ(t.roll.velocityTooltip()->first, "87%");
                     // At the same rate 600 points would add 400, so the velocity stops at 127,
                     // shown as 100%.
                     t.roll.mouseDraggedTo({p.x, p.y - 600});
                     EXPECT_EQ(t.roll.velocityTooltip()->first, "100%");
                     // The label sits 14 right of the pointer and 10 above it, and follows it even
                     // above the surface's top edge.
                     EXPECT_EQ(t.roll.velocityTooltip()->second, (ui::Point{p.x + 14, p.y - 610}));
                     t.roll.mouseDraggedTo({p.x, p.y + 600});
                     // Shift is no longer given here: the press chose the velocity drag, and the
                     // release ends it whatever the modifiers are.
                     t.roll.mouseUpAt({p.x, p.y + 600}, 0);
                 },
                 [](RollTest& t, const Notes&) {
                     // The lower limit is 1 and not 0, since MIDI reads a note-on with velocity 0
                     // as a note-off.
                     EXPECT_EQ(t.owner->proc->liveSequence().notes[0].velocity, 1);
                     EXPECT_FALSE(t.roll.velocityTooltip());
                 }},
        EditCase{"AnOptionDragReleasedWhereItStartedCopiesNothing",
                 [](RollTest& t, Notes&) {
                     t.roll.mouseDownAt(t.cell(4, 60), kOption);
                     t.roll.mouseUpAt(t.cell(4, 60), 0);
                 },
                 [](RollTest& t, const Notes& n) {
                     // A copy on the same spot would hide under its original, so a distance of
                     // zero makes no owner call; the pressed note is still selected.
                     EXPECT_TRUE(t.owner->calls.empty());
                     EXPECT_EQ(t.owner->selected, std::set<UUID>{n[0].id});
                 }},
        EditCase{"AnOptionDragCopiesAndSelectsTheCopies",
                 [](RollTest& t, Notes&) {
                     t.roll.mouseDownAt(t.cell(4, 60), kOption);
                     // No drag event comes in between, so the copy distance, 4 steps to the right,
                     // is taken from the release point itself.
                     t.roll.mouseUpAt(t.cell(8, 60), 0);
                 },
                 [](RollTest& t, const Notes& n) {
                     EXPECT_EQ(t.owner->calls, (std::vector<std::string>{"duplicate"}));
                     ASSERT_EQ(t.owner->selected.size(), 1u);
                     EXPECT_FALSE(t.owner->selected.count(n[0].id));
                     EXPECT_EQ(t.owner->proc->liveSequence().notes.size(), 4u);
                 }},
        EditCase{"ADoubleClickDeletesAndDeselects",
                 [](RollTest& t, Notes& n) {
                     t.owner->selected = {n[0].id, n[1].id};
                     // The third argument is the click count. The deletion belongs to the press,
                     // and the release after it must not bring the note back.
                     t.roll.mouseDownAt(t.cell(4, 60), 0, 2);
                     t.roll.mouseUpAt(t.cell(4, 60), 0);
                 },
                 [](RollTest& t, const Notes& n) {
                     EXPECT_EQ(t.owner->calls.front(), "commit");
                     // The deleted identifier leaves the selection while the other one stays, so
                     // no selected identifier points at a missing note.
                     EXPECT_EQ(t.owner->selected, std::set<UUID>{n[1].id});
                     EXPECT_EQ(t.owner->proc->liveSequence().notes, (Notes{n[1], n[2]}));
                 }},
        EditCase{"AShiftRectangleReplacesWithoutShiftAndAddsWithIt",
                 [](RollTest& t, Notes& n) {
                     t.owner->selected = {n[1].id};
                     // The press is on an empty cell, so shift opens a rectangle. Steps 2 to 7 and
                     // pitches 59 to 61 enclose the first note and miss the second at step 10,
                     // pitch 62.
                     t.roll.mouseDownAt(t.cell(2, 61), kShift);
                     t.roll.mouseDraggedTo(t.cell(7, 59));
                     t.roll.mouseUpAt(t.cell(7, 59), 0);
                     EXPECT_EQ(t.owner->selected, std::set<UUID>{n[0].id});
                     t.owner->selected = {n[1].id};
                     t.roll.mouseDownAt(t.cell(2, 61), kShift);
                     t.roll.mouseDraggedTo(t.cell(7, 59));
                     // The same rectangle as before, but with shift held at the release: the
                     // modifiers at that moment decide between replacing and adding.
                     t.roll.mouseUpAt(t.cell(7, 59), kShift);
                 },
                 [](RollTest& t, const Notes& n) {
                     EXPECT_EQ(t.owner->selected, (std::set<UUID>{n[0].id, n[1].id}));
                 }},
        EditCase{"CtrlASelectsEveryNoteWhileAAloneIsPassedOn",
                 [](RollTest& t, Notes&) {
                     // A return of false lets the key travel on to other handlers; with the
                     // command modifier the roll takes it.
                     EXPECT_FALSE(t.roll.keyDown(ui::keycode::a, 0));
                     EXPECT_TRUE(t.owner->selected.empty());
                     EXPECT_TRUE(t.roll.keyDown(ui::keycode::a, kCommand));
                 },
                 [](RollTest& t, const Notes& n) {
                     EXPECT_EQ(t.owner->selected, (std::set<UUID>{n[0].id, n[1].id, n[2].id}));  // pitch 20 too
                 }},
        EditCase{"DeleteKeysRemoveTheSelectionAndWithNoneDoNothingButAreTaken",
                 [](RollTest& t, Notes& n) {
                     // The keys are reported as handled even with nothing selected, so they cannot
                     // fall through and delete something elsewhere, and no empty edit is
                     // committed.
                     EXPECT_TRUE(t.roll.keyDown(ui::keycode::deleteKey, 0));
                     EXPECT_TRUE(t.roll.keyDown(ui::keycode::forwardDelete, 0));
                     EXPECT_TRUE(t.owner->calls.empty());
                     t.owner->selected = {n[0].id};
                     EXPECT_TRUE(t.roll.keyDown(ui::keycode::forwardDelete, 0));
                 },
                 [](RollTest& t, const Notes& n) {
                     EXPECT_EQ(t.owner->calls, (std::vector<std::string>{"commit"}));
                     EXPECT_TRUE(t.owner->selected.empty());
                     EXPECT_EQ(t.owner->proc->liveSequence().notes, (Notes{n[1], n[2]}));
                 }},
        EditCase{"CursorsOverEdgesCellsAndOnExit",
                 [](RollTest& t, Notes&) {
                     // One point inside the note's right end, which is where a press would start a
                     // resize; the cursor announces that.
                     t.roll.mouseMovedTo({t.roll.xForStep(6) - 1, t.cell(5, 60).y});
                     EXPECT_EQ(t.roll.currentCursor(), PianoRollCursor::resizeLeftRight);
                     t.roll.mouseMovedTo(t.cell(4, 60));
                     EXPECT_EQ(t.roll.currentCursor(), PianoRollCursor::crosshair);
                     // This point is in the label gutter, left of the grid at 28, and still gives
                     // the crosshair; leaving the surface is what restores the arrow.
                     t.roll.mouseMovedTo({5, 5});
                     EXPECT_EQ(t.roll.currentCursor(), PianoRollCursor::crosshair);
                     t.roll.mouseExited();
                 },
                 [](RollTest& t, const Notes&) { EXPECT_EQ(t.roll.currentCursor(), PianoRollCursor::arrow); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
