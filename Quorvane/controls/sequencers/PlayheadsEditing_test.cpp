// The plain rules of the playheads panel: the layout for a width and body
// height, the wheel, knob rounding, the rubber band and the gesture edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Quorvane/controls/sequencers/PlayheadsEditing.h"
#include "Quorvane/controls/sequencers/PlayheadsRollLayer.h"

namespace qv::playheads {
namespace {

// Feeds plain values to the panel's free functions and compares the values they return, so no
// widget, processor or engine is built. Expected frames are written with r and pattern notes with
// note, whose ids are random; a test therefore names a note through the vector that holds it.
// Selections are sets of those ids, and an edit returns a new list that is checked by index. The
// marquee tests share one geometry and note list from their fixture; the other tests keep their
// data local.
ui::Rect r(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

PlayheadsNoteData note(std::uint8_t pitch, std::int64_t start, std::int64_t duration = 1, std::uint8_t velocity = 100) {
    return {UUID::random(), pitch, velocity, start, duration};
}

TEST(PlayheadsPanelLayout, FixedFramesAndTheRowsBelowTheRoll) {
    const PanelLayout l = panelLayout(300, 0);
    EXPECT_EQ(l.height, 308);
    EXPECT_EQ(panelLayout(300, 420).height, 420);
    EXPECT_EQ(l.play, r(8, 8, 30, 28));
    EXPECT_EQ(l.clear, r(42, 8, 30, 28));
    EXPECT_EQ(l.transpose, r(90, 8, 112, 22));
    EXPECT_EQ(l.topDivider1, r(206, 14, 1, 16));
    EXPECT_EQ(l.bars, r(211, 8, 126, 22));
    EXPECT_EQ(l.bpm, r(341, 8, 140, 22));
    EXPECT_EQ(l.topDivider2, r(485, 14, 1, 16));
    EXPECT_EQ(l.extClock, r(490, 11, 64, 22));
    EXPECT_EQ(l.roll, r(8, 46, 284, 136));
    // The roll ends at 46 + 136 = 182; 8 more gives the divider at 190, and its 1 plus another 8
    // gives the rows' top at 199.
    EXPECT_EQ(l.divider, r(8, 190, 284, 1));
    EXPECT_EQ(l.rowsTop, 199);
    for (int k = 0; k < kRows; ++k) {
        EXPECT_EQ(l.selectors[static_cast<std::size_t>(k)], r(8, 199 + 24 * k, 24, 20));
        EXPECT_EQ(l.enabled[static_cast<std::size_t>(k)].minX(), 36);
    }
    // Narrow bodies keep a usable roll and divider.
    EXPECT_EQ(panelLayout(20, 0).roll.size.width, 40);
    // 20 less a margin of 8 on each side leaves 4, so the 40 and the 10 are lower limits.
    EXPECT_EQ(panelLayout(20, 0).divider.size.width, 10);
}

TEST(PlayheadsPanelLayout, TheSettingsCentreInWideBodies) {
    struct Case {
        double width, pickers, knobs;
    };
    // The settings centre between x 64 and the right margin of 8. At 500 that leaves 428: the
    // picker row is 286 + 68 = 354 wide, so it starts at 64 + 37 = 101, and the knobs take 3 * 74
    // + 66 = 288 and start at 64 + 70 = 134. At 300 and 72 neither row fits, so both stay at 64.
    for (const Case c : {Case{300, 64, 64}, Case{500, 101, 134}, Case{72, 64, 64}}) {
        const PanelLayout l = panelLayout(c.width, 0);
        EXPECT_EQ(l.direction.minX(), c.pickers) << c.width;
        EXPECT_EQ(l.speed.minX(), c.pickers + 106) << c.width;
        EXPECT_EQ(l.channel.minX(), c.pickers + 196) << c.width;
        EXPECT_EQ(l.invert, r(c.pickers + 286, l.rowsTop + 5, 68, 22)) << c.width;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(l.knobs[i], r(c.knobs + 74 * static_cast<double>(i), l.rowsTop + 36, 66, 72)) << c.width;
    }
}

TEST(PlayheadsWheel, AWheelNotchIsARowAndATrackpadSixPoints) {
    struct Case {
        bool precise;
        double dy;
        int rows;
    };
    // A precise delta is divided by 6 before rounding, so 3 gives 0.5 and one row while 2.9 gives
    // none; halves go away from zero, as -9 / 6 = -1.5 gives -2. NaN must give no rows.
    for (const Case c :
         {Case{false, 1, 1}, Case{false, -1, -1}, Case{false, 2.5, 3}, Case{false, 0.4, 0}, Case{true, 6, 1},
          Case{true, 3, 1}, Case{true, 2.9, 0}, Case{true, -9, -2}, Case{true, std::nan(""), 0}})
        EXPECT_EQ(wheelRows(c.precise, c.dy), c.rows) << c.precise << ' ' << c.dy;
}

TEST(PlayheadsKnobs, ValuesRoundHalvesAwayFromZero) {
    EXPECT_EQ(knobFieldValue(-2.5), -3);
    EXPECT_EQ(knobFieldValue(2.5), 3);
    EXPECT_EQ(knobFieldValue(2.49), 2);
    EXPECT_EQ(knobFieldValue(-0.4), 0);
    // NaN has no integer, so the result is empty, while infinity saturates at the largest int64.
    EXPECT_FALSE(knobFieldValue(std::nan("")));
    EXPECT_EQ(knobFieldValue(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
}

class PlayheadsMarquee : public ::testing::Test {
protected:
    // A 240 × 96 roll of one bar: step width 12, rows 4 high.
    pianoroll::PianoRollGeometry g{rollLayout(1), 280, 96};
    std::vector<PlayheadsNoteData> notes{note(60, 0, 2), note(62, 4), note(71, 10, 3), note(40, 0)};
};

TEST_F(PlayheadsMarquee, EitherDragDirectionCollectsTheSameNotes) {
    // 280 less the 28 left of the grid and the 12 of the scrollbar leaves 240, which 16 steps
    // share at 15 each.
    ASSERT_EQ(g.stepWidth(), 15);
    // Pitch 60 sits in row 11, 62 in row 9, 71 in row 0 at offset 48.
    const ui::Point a{28 + 15 * 1.5, 4 * 8.5}, b{28 + 15 * 4.5, 4 * 11.5};
    // Touching is enough: the box runs from step 1.5 to 4.5 and row 8.5 to 11.5, so it covers only
    // part of both notes it collects.
    const auto down = notesInMarquee(notes, g, 48, spannedRect(a, b));
    const auto up = notesInMarquee(notes, g, 48, spannedRect(b, a));
    EXPECT_EQ(down, up);
    EXPECT_EQ(down, (std::vector<UUID>{notes[0].id, notes[1].id}));
    EXPECT_EQ(spannedRect(b, a), r(a.x, a.y, b.x - a.x, b.y - a.y));
    // Out of view below: nothing.
    EXPECT_TRUE(notesInMarquee({notes[3]}, g, 48, r(28, 0, 240, 96)).empty());
}

TEST_F(PlayheadsMarquee, ShiftTogglesMembershipWithoutShiftReplaces) {
    const std::set<UUID> selected{notes[0].id, notes[2].id};
    const std::vector<UUID> collected{notes[0].id, notes[1].id};
    EXPECT_EQ(marqueeSelection(selected, collected, false), (std::set<UUID>{notes[0].id, notes[1].id}));
    // With shift, note 0 was selected and leaves, note 1 joins, and note 2, outside the box,
    // stays.
    EXPECT_EQ(marqueeSelection(selected, collected, true), (std::set<UUID>{notes[1].id, notes[2].id}));
    EXPECT_TRUE(marqueeSelection(selected, {}, false).empty());
}

TEST(PlayheadsEdits, AMoveHoldsStartsInThePatternAndPitchesInRange) {
    const std::vector<PlayheadsNoteData> original{note(60, 4, 3), note(126, 0), note(50, 2)};
    const std::set<UUID> ids{original[0].id, original[1].id};
    // Two bars: the last start is 31.
    const auto moved = movedSelection(original, ids, 40, 5, totalSteps(2) - 1);
    // 4 + 40 is held to 31. Only the start is limited: the length stays 3 even at the last step.
    EXPECT_EQ(moved[0].startStep, 31);
    EXPECT_EQ(moved[0].durationSteps, 3);
    EXPECT_EQ(moved[0].pitch, 65);
    // Each note is held on its own, so 126 gains 1 where 60 gains the full 5.
    EXPECT_EQ(moved[1].pitch, 127);
    EXPECT_EQ(moved[2], original[2]);
    EXPECT_EQ(movedSelection(original, ids, -10, -200, 31)[0].startStep, 0);
    EXPECT_EQ(movedSelection(original, ids, -10, -200, 31)[1].pitch, 0);
}

TEST(PlayheadsEdits, AVelocityDragChangesEverySelectedNoteByTheSameAmount) {
    const std::vector<PlayheadsNoteData> original{note(60, 0, 1, 100), note(61, 1, 1, 5), note(62, 2, 1, 125),
                                                  note(63, 3, 1, 50)};
    const std::set<UUID> ids{original[0].id, original[1].id, original[2].id};
    std::map<UUID, std::uint8_t> velocities;
    for (std::size_t i = 0; i < 3; ++i) velocities[original[i].id] = original[i].velocity;
    struct Case {
        std::int64_t delta;
        std::array<int, 4> expected;
    };
    // Results stay within 1 to 127: 5 - 10 gives 1, not 0, and 125 + 10 gives 127. The fourth note
    // is not selected and keeps 50.
    for (const Case c : {Case{10, {110, 15, 127, 50}}, Case{-10, {90, 1, 115, 50}}, Case{0, {100, 5, 125, 50}}}) {
        const auto e = velocityEdited(original, ids, velocities, c.delta);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e.notes[i].velocity, c.expected[i]) << c.delta << ' ' << i;
        EXPECT_EQ(e.lastVelocity, c.expected[2]);
    }
    // A note without a velocity at mouse-down is left alone.
    const auto none = velocityEdited(original, {original[3].id}, velocities, 10);
    EXPECT_EQ(none.notes, original);
    EXPECT_FALSE(none.lastVelocity);
    EXPECT_EQ(velocityTooltipText(none.lastVelocity), "79%");
    EXPECT_EQ(velocityTooltipText(110), "87%");
    EXPECT_EQ(pianoroll::velocityDelta(100, 85), 10);
}

TEST(PlayheadsEdits, DuplicatesAreNewSelectedNotesAfterTheSources) {
    const std::vector<PlayheadsNoteData> live{note(60, 0, 2), note(64, 4), note(67, 8, 0)};
    const auto d = duplicatedNotes(live, {live[0].id, live[2].id}, 1, 0, 15);
    ASSERT_EQ(d.notes.size(), 5u);
    EXPECT_EQ(d.copies.size(), 2u);
    // Sorted by start, equal starts in order: the sources stay before their copies.
    std::vector<std::int64_t> starts;
    for (const auto& n : d.notes) starts.push_back(n.startStep);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 1, 4, 8, 9}));
    EXPECT_EQ(d.notes[0], live[0]);
    EXPECT_TRUE(d.copies.contains(d.notes[1].id));
    EXPECT_EQ(d.notes[1].durationSteps, 2);
    EXPECT_EQ(d.notes[4].durationSteps, 1);  // a zero length becomes one step
    EXPECT_TRUE(d.copies.contains(d.notes[4].id));
    // Held to the pattern and the pitch range.
    const auto far = duplicatedNotes(live, {live[1].id}, 100, 100, 15);
    EXPECT_EQ(far.notes.back().startStep, 15);
    EXPECT_EQ(far.notes.back().pitch, 127);
}

TEST(PlayheadsEdits, ADrawnNoteJoinsInStartOrder) {
    const std::vector<PlayheadsNoteData> live{note(60, 0), note(60, 8)};
    // A backward drag from step 9 to 3 covers both ends: 9 - 3 + 1 = 7 steps.
    const auto span = pianoroll::drawnSpan(9, 3);
    EXPECT_EQ(span.startStep, 3);
    EXPECT_EQ(span.durationSteps, 7);
    const auto drawn = note(62, span.startStep, span.durationSteps);
    const auto notes = withDrawnNote(live, drawn);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1], drawn);
}

TEST(PlayheadsRollShape, StepsFollowThePatternLength) {
    EXPECT_EQ(totalSteps(4), 64);
    EXPECT_EQ(totalSteps(0), 1);
    EXPECT_EQ(totalSteps(-3), 1);
    const pianoroll::PianoRollGeometry g{rollLayout(4), 296, 136};
    EXPECT_EQ(g.grid(), r(28, 0, 256, 136));
    EXPECT_EQ(g.stepWidth(), 4);
    // Positions outside the grid go to the nearest end step, 0 or 63.
    EXPECT_EQ(g.stepAt(27), 0);
    EXPECT_EQ(g.stepAt(1000), 63);
    EXPECT_EQ(g.scrollbar(), r(284, 0, 12, 136));
    EXPECT_EQ(g.noteRect(0, 0, 60, 48).size.width, 2);  // the minimum width
}

}  // namespace
}  // namespace qv::playheads
