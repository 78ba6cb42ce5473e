// The shared piano-roll rules: the rectangles and mappings of a 16-step roll
// and of a 4-bar roll with a narrower gutter, the thumb and the scrollbar
// over the whole 0...104 range, the wheel, row and line rules, labels, and
// the gesture arithmetic recomputed from a snapshot.
#include "Quorvane/controls/sequencers/PianoRollGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::pianoroll {
namespace {

// The fields are the gutter width, the number of steps, the smallest note width and the smallest
// grid width. The checks on notes of no length show the third one: 3 points here, 2 in the
// four-bar roll.
constexpr PianoRollLayout kSixteen{30, 16, 3, 1};
constexpr PianoRollLayout kFourBars{28, 64, 2, 1};

TEST(PianoRollGeometry, RectanglesAndMappingsOfBothLayouts) {
    // Pitches rise towards the top, so the top row shows offset + 23: 71 at offset 48. The grid is
    // what the gutter and a 12-point scrollbar leave, 284 - 30 - 12 = 242 points.
    const PianoRollGeometry a(kSixteen, 284, 164);
    EXPECT_EQ(a.gutter(), (ui::Rect{{0, 0}, {30, 164}}));
    EXPECT_EQ(a.grid(), (ui::Rect{{30, 0}, {242, 164}}));
    EXPECT_EQ(a.scrollbar(), (ui::Rect{{272, 0}, {12, 164}}));
    EXPECT_DOUBLE_EQ(a.stepWidth(), 242.0 / 16);
    EXPECT_DOUBLE_EQ(a.rowHeight(), 164.0 / 24);
    EXPECT_EQ(a.stepAt(30), 0);
    EXPECT_EQ(a.stepAt(29.9), 0);
    EXPECT_EQ(a.stepAt(30 + 242.0 / 16 * 9.5), 9);
    EXPECT_EQ(a.stepAt(5000), 15);
    EXPECT_EQ(a.stepAt(std::nan("")), 0);
    EXPECT_EQ(a.pitchAt(0, 48), 71);
    EXPECT_EQ(a.pitchAt(163.9, 48), 48);
    EXPECT_EQ(a.pitchAt(-1e9, 48), 127);
    EXPECT_EQ(a.pitchAt(1e9, 48), 0);
    EXPECT_EQ(a.pitchAt(0, kMaxPitchOffset), 127);
    EXPECT_DOUBLE_EQ(a.yForPitch(71, 48), 0);
    EXPECT_DOUBLE_EQ(a.xForStep(16), 272);  // step 16 is the grid's right edge
    // Pitch 60 is row 71 - 60 = 11. The half-point inset on each side moves the origin by 0.5 and
    // takes 1 off the width and the height.
    const ui::Rect note = a.noteRect(2, 3, 60, 48);
    EXPECT_DOUBLE_EQ(note.minX(), 30 + 2 * 242.0 / 16 + 0.5);
    EXPECT_DOUBLE_EQ(note.minY(), 11 * 164.0 / 24 + 0.5);
    EXPECT_DOUBLE_EQ(note.size.width, 3 * 242.0 / 16 - 1);
    EXPECT_DOUBLE_EQ(note.size.height, 164.0 / 24 - 1);

    // The four-bar roll states only its differences.
    const PianoRollGeometry b(kFourBars, 284, 164);
    EXPECT_EQ(b.grid(), (ui::Rect{{28, 0}, {244, 164}}));
    EXPECT_EQ(b.scrollbar(), a.scrollbar());
    EXPECT_DOUBLE_EQ(b.stepWidth(), 244.0 / 64);
    EXPECT_EQ(b.stepAt(5000), 63);
    EXPECT_EQ(b.noteRect(0, 0, 60, 48).size.width, 2);
    EXPECT_EQ(a.noteRect(0, 0, 60, 48).size.width, 3);
    EXPECT_EQ(PianoRollGeometry({28, 0, 2, 1}, 284, 164).totalSteps(), 1);

    // A roll narrower than gutter and strip keeps a 1-point grid unless it allows less.
    EXPECT_EQ(PianoRollGeometry(kSixteen, 20, 164).grid().size.width, 1);
    EXPECT_EQ(PianoRollGeometry({28, 64, 2, -1e9}, 20, 164).grid().size.width, -20);
    EXPECT_EQ(PianoRollGeometry(kSixteen, 5, 164).scrollbar().minX(), 0);
    // No height: every row is row 0's pitch, nothing undefined.
    EXPECT_EQ(PianoRollGeometry(kSixteen, 284, 0).pitchAt(10, 48), 0);
}

TEST(PianoRollGeometry, PlayheadOnlyWithinTheGrid) {
    const PianoRollGeometry g(kSixteen, 284, 164);
    EXPECT_EQ(g.playheadX(0), 30);
    // Both ends count: position 16 is the right edge, 30 + 242 = 272, although the last step
    // stepAt returns is 15.
    EXPECT_EQ(g.playheadX(16), 272);
    EXPECT_FALSE(g.playheadX(-1));
    EXPECT_FALSE(g.playheadX(16.01));
    EXPECT_FALSE(g.playheadX(std::nan("")));
}

TEST(PianoRollGeometry, TheThumbSpansTheWholeOffsetRange) {
    const PianoRollGeometry g(kSixteen, 284, 164);
    // 24 of 128 rows show, so the thumb is 30.75 points high and can travel 133.25. Offset 0 lies
    // at the bottom of that travel because the low pitches do.
    EXPECT_DOUBLE_EQ(g.thumbHeight(), 164 * 24 / 128.0);
    const double travel = 164 - g.thumbHeight();
    EXPECT_EQ(g.thumbRect(0), (ui::Rect{{274, travel}, {8, g.thumbHeight()}}));
    EXPECT_EQ(g.thumbRect(kMaxPitchOffset).minY(), 0);  // 104 is at the top
    EXPECT_DOUBLE_EQ(g.thumbRect(52).minY(), travel / 2);
    EXPECT_EQ(g.thumbRect(500), g.thumbRect(kMaxPitchOffset));
    // The pointer centres the thumb; the ends clamp.
    EXPECT_EQ(g.offsetForScrollbar(0), kMaxPitchOffset);
    EXPECT_EQ(g.offsetForScrollbar(-100), kMaxPitchOffset);
    EXPECT_EQ(g.offsetForScrollbar(164), 0);
    EXPECT_EQ(g.offsetForScrollbar(82), 52);
    EXPECT_EQ(g.offsetForScrollbar(std::nan("")), kMaxPitchOffset);
    // The thumb's middle must map back to the offset that placed it, or holding the thumb there
    // would shift the roll.
    for (int offset : {0, 1, 30, 48, 103, 104}) {
        const ui::Rect thumb = g.thumbRect(offset);
        EXPECT_EQ(g.offsetForScrollbar(thumb.midY()), offset);
    }
    // Small rolls: a 20-point thumb; at 20 high no travel at all.
    const PianoRollGeometry low(kSixteen, 284, 20);
    // 20 * 24 / 128 would be 3.75 points, so the 20-point minimum fills the strip. With no travel
    // there is no offset to derive, and the result is empty.
    EXPECT_EQ(low.thumbHeight(), 20);
    EXPECT_FALSE(low.offsetForScrollbar(0));
    EXPECT_FALSE(PianoRollGeometry(kSixteen, 284, 10).offsetForScrollbar(0));
}

TEST(PianoRollRules, WheelRowsAndOffsets) {
    struct Case {
        double delta;
        int notch;
        int eighth;  // a trackpad's 0.125 rows a point
    };
    // Scaled rows round to the nearest, halves away from zero: 4 * 0.125 = 0.5 gives 1, -3.9 *
    // 0.125 gives 0. An infinite delta is capped at 1000 rows. A notch follows the sign bit, so 0
    // gives 1 and -0.0 gives -1; NaN moves nothing.
    const Case cases[] = {
        {3, 1, 0},           {4, 1, 1},     {-4, -1, -1}, {-3.9, -1, 0},
        {0, 1, 0},           {-0.0, -1, 0}, {12, 1, 2},   {std::numeric_limits<double>::infinity(), 1, 1000},
        {std::nan(""), 0, 0}};
    for (const auto& k : cases) {
        EXPECT_EQ(wheelNotchRows(k.delta), k.notch) << k.delta;
        EXPECT_EQ(scaledWheelRows(k.delta, 0.125), k.eighth) << k.delta;
    }
    EXPECT_EQ(scaledWheelRows(3, 1.0 / 6), 1);  // another roll's scale
    EXPECT_EQ(clampPitchOffset(-1), 0);
    EXPECT_EQ(clampPitchOffset(105), kMaxPitchOffset);
    EXPECT_EQ(kMaxPitchOffset, 104);
    EXPECT_TRUE(pitchVisible(127, 104));
    EXPECT_FALSE(pitchVisible(47, 48));
    EXPECT_FALSE(pitchVisible(72, 48));
}

TEST(PianoRollRules, RowsLinesAndLabels) {
    const std::pair<int, RowShade> shades[] = {
        {60, RowShade::cNote}, {61, RowShade::blackKey}, {62, RowShade::none},     {63, RowShade::blackKey},
        {64, RowShade::none},  {66, RowShade::blackKey}, {68, RowShade::blackKey}, {70, RowShade::blackKey},
        {71, RowShade::none},  {0, RowShade::cNote}};
    for (const auto& [pitch, shade] : shades) EXPECT_EQ(rowShade(pitch), shade) << pitch;
    // Offset 48: C4 (60) is row 11, C3 (48) row 23; the lines under them are
    // 12 and 24, and the top line is the one under C5, just out of view.
    for (int j = 0; j <= 24; ++j) EXPECT_EQ(isOctaveLine(48, j), j == 0 || j == 12 || j == 24) << j;
    for (int j = 0; j <= 24; ++j) EXPECT_EQ(isOctaveLine(0, j), j == 0 || j == 12 || j == 24) << j;
    // Offset 50 puts 73 in the top row, so C5 (72) is row 1 and C4 (60) row 13, and the lines
    // below them are 2 and 14.
    for (int j = 0; j <= 24; ++j) EXPECT_EQ(isOctaveLine(50, j), j == 2 || j == 14) << j;
    // The top row is 127, so pitch 108 is row 19 and the line below it is 20.
    EXPECT_TRUE(isOctaveLine(kMaxPitchOffset, 20));  // under C9 (120)
    EXPECT_EQ(columnLine(0), ColumnLine::bar);
    EXPECT_EQ(columnLine(16), ColumnLine::bar);
    EXPECT_EQ(columnLine(48), ColumnLine::bar);
    EXPECT_EQ(columnLine(4), ColumnLine::beat);
    EXPECT_EQ(columnLine(12), ColumnLine::beat);
    EXPECT_EQ(columnLine(5), ColumnLine::step);
    EXPECT_EQ(octaveLabel(60), "C4");
    EXPECT_EQ(octaveLabel(0), "C-1");
    EXPECT_EQ(octaveLabel(120), "C9");
    EXPECT_FALSE(octaveLabel(61));
    // 132 is a multiple of 12 too, but it lies above 127, the last MIDI pitch.
    EXPECT_FALSE(octaveLabel(132));
    // A label on the lowest row reads whole: it ends inside the roll, not below it.
    const PianoRollGeometry roll({}, 300, 144);
    EXPECT_EQ(roll.octaveLabelFrame(12, 10), (ui::Rect{{2, roll.rowTop(12) - 1}, {28, 10}}));
    // Rows are 6 points high here. Row 23 starts at 138, so a 10-point label placed one point
    // above it would end at 147; it moves up to end at 144.
    EXPECT_EQ(roll.octaveLabelFrame(23, 10).maxY(), 144);
    const PianoRollPalette p;
    EXPECT_EQ(p.noteFill(127, false), ui::Color::rgb(0.8, 0.8, 0.8));
    EXPECT_EQ(p.noteFill(0, true), ui::Color::rgb(0.2, 0.45, 0.65));
    const ui::Color full = p.noteFill(127, true);
    EXPECT_DOUBLE_EQ(full.red, 0.5);
    EXPECT_DOUBLE_EQ(full.green, 0.85);
    EXPECT_DOUBLE_EQ(full.blue, 1.0);
    EXPECT_EQ(p.columnLineWidth(ColumnLine::bar), 1);
    EXPECT_EQ(p.columnLineWidth(ColumnLine::beat), 0.5);
    EXPECT_EQ(p.columnLineWidth(ColumnLine::step), 0.25);
}

TEST(PianoRollGeometry, HitsInEitherOrderOnlyInsideTheGridAndTheVisibleRows) {
    const PianoRollGeometry g(kSixteen, 284, 164);
    // The first two notes overlap at pitch 60: one covers steps 2 to 5, the other 3 and 4. The
    // third, at 72, is one row above the view at offset 48 and enters it at 49.
    const std::vector<PlayheadsNoteData> notes{
        {UUID::random(), 60, 100, 2, 4}, {UUID::random(), 60, 100, 3, 2}, {UUID::random(), 72, 100, 0, 16}};
    const auto at = [&](double step, int pitch, int offset = 48) {
        return ui::Point{g.xForStep(step + 0.5), g.yForPitch(pitch, offset) + 1};
    };
    EXPECT_EQ(noteIndexAt(notes, g, 48, at(3, 60), HitOrder::lastFirst), 1u);
    EXPECT_EQ(noteIndexAt(notes, g, 48, at(3, 60), HitOrder::firstFirst), 0u);
    EXPECT_EQ(noteIndexAt(notes, g, 48, at(5, 60), HitOrder::lastFirst), 0u);
    // The end is exclusive: 2 + 4 = 6 is already free.
    EXPECT_FALSE(noteIndexAt(notes, g, 48, at(6, 60), HitOrder::lastFirst));
    EXPECT_FALSE(noteIndexAt(notes, g, 48, {10, at(3, 60).y}, HitOrder::lastFirst));  // the gutter
    EXPECT_FALSE(noteIndexAt(notes, g, 48, {-1, -1}, HitOrder::lastFirst));
    EXPECT_EQ(noteIndexAt(notes, g, 49, at(3, 72, 49), HitOrder::lastFirst), 2u);
}

TEST(PianoRollGestures, RecomputedFromTheSnapshot) {
    // A drag to the left swaps the ends, and both end steps count: 3 to 9 is seven steps.
    EXPECT_EQ(drawnSpan(9, 3).startStep, 3);
    EXPECT_EQ(drawnSpan(9, 3).durationSteps, 7);
    EXPECT_EQ(drawnSpan(4, 4).durationSteps, 1);

    const PlayheadsNoteData a{UUID::random(), 60, 100, 10, 4}, b{UUID::random(), 120, 90, 2, 1};
    const std::vector<PlayheadsNoteData> original{a, b};
    const auto onlyA = [&a](const PlayheadsNoteData& n) { return n.id == a.id; };
    // 10 + 9 and 60 + 100 clamp to 15 and 127. The length stays 4 even where the note then runs
    // past the last step.
    auto moved = movedNotes(original, onlyA, 9, 100, 15);
    EXPECT_EQ((std::tuple{moved[0].startStep, moved[0].pitch, moved[0].durationSteps}), (std::tuple{15, 127, 4}));
    EXPECT_EQ(moved[1], b);
    moved = movedNotes(
        original, [](const PlayheadsNoteData&) { return true; }, -20, -200, 63);
    EXPECT_EQ((std::tuple{moved[0].startStep, moved[0].pitch}), (std::tuple{0, 0}));
    // Each note clamps on its own, so the distance between the two is lost.
    EXPECT_EQ((std::tuple{moved[1].startStep, moved[1].pitch}), (std::tuple{0, 0}));

    auto resized = resizedNotes(original, a.id, -5);
    ASSERT_TRUE(resized);
    EXPECT_EQ((*resized)[0].durationSteps, 1);
    EXPECT_EQ(resizedNotes(original, a.id, 40)->at(0).durationSteps, 40);
    EXPECT_FALSE(resizedNotes(original, UUID::random(), 2));

    // One velocity unit takes 1.5 points, upwards is positive, and the rest is cut towards zero:
    // 15 points give 10, 1.4 give 0, -1.6 give -1.
    EXPECT_EQ(velocityDelta(100, 85), 10);
    EXPECT_EQ(velocityDelta(100, 98.6), 0);
    EXPECT_EQ(velocityDelta(100, 101.6), -1);
    EXPECT_EQ(velocityDelta(0, std::nan("")), 0);
    EXPECT_EQ(draggedVelocity(100, 10), 110);
    EXPECT_EQ(draggedVelocity(100, 500), 127);
    // The floor is 1 because a MIDI note-on with velocity 0 means note off.
    EXPECT_EQ(draggedVelocity(100, -500), 1);
    EXPECT_EQ(velocityPercentText(110), "87%");
    EXPECT_EQ(velocityPercentText(127), "100%");
    EXPECT_EQ(velocityPercentText(1), "1%");
    EXPECT_EQ(velocityPercentText(0), "0%");
    EXPECT_EQ(velocityLabelPosition({10, 50}), (ui::Point{24, 40}));
    EXPECT_EQ(velocityLabelBox({24, 40}, 20, 13), (ui::Rect{{24, 23}, {28, 17}}));

    std::vector<PlayheadsNoteData> notes{{UUID::random(), 1, 1, 5, 1},
                                         {UUID::random(), 2, 1, 2, 1},
                                         {UUID::random(), 3, 1, 5, 1},
                                         {UUID::random(), 4, 1, 2, 1}};
    // The sort must be stable: the pitches mark the original order, and notes with equal starts
    // keep it.
    sortNotesByStartStep(notes);
    EXPECT_EQ((std::vector<int>{notes[0].pitch, notes[1].pitch, notes[2].pitch, notes[3].pitch}),
              (std::vector<int>{2, 4, 1, 3}));
}

}  // namespace
}  // namespace qv::pianoroll
