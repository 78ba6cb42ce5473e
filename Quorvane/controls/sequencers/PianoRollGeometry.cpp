/*
 * Converts between points in a roll and steps, pitches and scroll offsets, and works out what a
 * gesture does to the notes. Drawing and hit testing use the same step width and row height, so a
 * press lands on what is shown. Pointer values are held to a range before they are narrowed to
 * integers, as a drag can leave the roll. The gesture functions keep no state: they build a new
 * note list from the one at mouse-down, so callers pass the whole movement since then, not the
 * change since the last event.
 */
#include "Quorvane/controls/sequencers/PianoRollGeometry.h"

#include <algorithm>
#include <cmath>

#include "Quorvane/engine/SafeConversions.h"
#include "QuorvaneCore/ChordData.h"

namespace qv::pianoroll {

namespace {

// ⌊v⌋ held to lo ... hi; NaN gives lo.
std::int64_t floorInto(double v, std::int64_t lo, std::int64_t hi) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // lo. Both bounds are tested before the cast, because casting a double that does not fit the
    // integer is undefined.
    if (!(v >= static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(std::floor(v));
}

}  // namespace

ui::Rect PianoRollGeometry::grid() const {
    // A roll 400 wide with a gutter of 30 leaves 400 − 30 − 12 = 358. In a roll too narrow for the
    // minimum, the grid runs on under the scrollbar.
    const double w = std::max(layout.minimumGridWidth, width - layout.gutterWidth - kScrollbarWidth);
    return {{layout.gutterWidth, 0}, {w, height}};
}

ui::Rect PianoRollGeometry::scrollbar() const {
    return {{std::max(width - kScrollbarWidth, 0.0), 0}, {kScrollbarWidth, height}};
}

int PianoRollGeometry::stepAt(double x) const {
    // With a 358-point grid of 16 steps a step is 22.375 wide, so x = 100 gives 70 / 22.375 = 3.1,
    // step 3. Points in the gutter give step 0.
    return static_cast<int>(floorInto((x - layout.gutterWidth) / stepWidth(), 0, totalSteps() - 1));
}

std::uint8_t PianoRollGeometry::pitchAt(double y, int pitchOffset) const {
    // The row, held far enough out that every pitch stays reachable.
    const std::int64_t row = floorInto((y - grid().minY()) / rowHeight(), -1000, 1000);
    // Rows count down from the top while pitches rise. With height 240 and offset 48, y = 35 is
    // row 3, pitch 68; y = −15 is row −2, pitch 73, so a drag above the roll goes on to pitches
    // out of view.
    const std::int64_t pitch = pitchOffset + kVisibleRows - 1 - row;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(pitch, 0, kMaxPitch));
}

ui::Rect PianoRollGeometry::noteRect(std::int64_t startStep, std::int64_t durationSteps, int pitch,
                                     int pitchOffset) const {
    const double sw = stepWidth();
    // The half-point inset and the point less in width leave a one-point gap between notes that
    // follow each other. The minimum keeps a short note visible when steps are very narrow.
    const double w = std::max(static_cast<double>(durationSteps) * sw - 1, layout.minimumNoteWidth);
    return {{xForStep(static_cast<double>(startStep)) + 0.5, yForPitch(pitch, pitchOffset) + 0.5},
            {w, rowHeight() - 1}};
}

ui::Rect PianoRollGeometry::drawnNoteRect(int startStep, int currentStep, int pitch, int pitchOffset) const {
    const DrawnSpan span = drawnSpan(startStep, currentStep);
    return noteRect(span.startStep, span.durationSteps, pitch, pitchOffset);
}

std::optional<double> PianoRollGeometry::playheadX(double position) const {
    const double x = xForStep(position);
    const ui::Rect g = grid();
    // Both edges count as inside, so a position equal to totalSteps still draws at the right edge.
    // The negated test also turns NaN into none.
    if (!(x >= g.minX() && x <= g.maxX())) return std::nullopt;
    return x;
}

double PianoRollGeometry::thumbHeight() const {
    // The thumb takes the visible share of the 128 pitches: 240 × 24 / 128 = 45 points.
    return std::max(kMinimumThumbHeight, height * kVisibleRows / 128);
}

ui::Rect PianoRollGeometry::thumbRect(int pitchOffset) const {
    const ui::Rect strip = scrollbar();
    const double th = thumbHeight();
    // Inverted, since a higher offset shows higher pitches and puts the thumb nearer the top. With
    // height 240 and offset 48: 1 − 48 / 104 = 0.538, times 195 points of travel, gives a top of
    // 105.
    const double fraction = 1 - static_cast<double>(clampPitchOffset(pitchOffset)) / kMaxPitchOffset;
    return {{strip.minX() + 2, strip.minY() + (height - th) * fraction}, {kScrollbarWidth - 4, th}};
}

std::optional<int> PianoRollGeometry::offsetForScrollbar(double y) const {
    const ui::Rect strip = scrollbar();
    const double th = thumbHeight();
    const double travel = height - th;
    // Needed before the division by travel below, and it also keeps the clamp's bounds in order.
    if (!(travel > 0)) return std::nullopt;
    // The inverse of thumbRect: for height 240, y = 127.5 gives top 105, fraction 0.4615 and
    // offset 48 again.
    const double top = safe::clamp(y - th / 2, strip.minY(), strip.maxY() - th);
    const double fraction = 1 - (top - strip.minY()) / travel;
    return clampPitchOffset(safe::roundToInt(fraction * kMaxPitchOffset).value_or(0));
}

bool pitchVisible(int pitch, int pitchOffset) {
    return pitch >= pitchOffset && pitch <= pitchOffset + kVisibleRows - 1;
}

std::optional<std::size_t> noteIndexAt(const std::vector<PlayheadsNoteData>& notes, const PianoRollGeometry& g,
                                       int pitchOffset, ui::Point at, HitOrder order) {
    // Tested first because stepAt and pitchAt hold their results in range: a press in the gutter
    // would otherwise count as step 0.
    if (!g.grid().contains(at)) return std::nullopt;
    const int step = g.stepAt(at.x);
    const std::uint8_t pitch = g.pitchAt(at.y, pitchOffset);
    const auto covers = [&](const PlayheadsNoteData& n) {
        // The end step is exclusive: a note at step 4 with length 2 covers steps 4 and 5.
        return n.pitch == pitch && n.startStep <= step && step < safe::add(n.startStep, n.durationSteps);
    };
    const std::size_t count = notes.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = order == HitOrder::lastFirst ? count - 1 - k : k;
        if (covers(notes[i])) return i;
    }
    return std::nullopt;
}

int clampPitchOffset(std::int64_t offset) {
    // Takes 64 bits so that a large value is held to the range before it is narrowed to int.
    return static_cast<int>(std::clamp<std::int64_t>(offset, 0, kMaxPitchOffset));
}

RowShade rowShade(int pitch) {
    // The second modulo keeps negative pitches in 0 ... 11: −1 becomes 11, not −1.
    switch (((pitch % 12) + 12) % 12) {
        case 0:
            return RowShade::cNote;
        case 1:
        case 3:
        case 6:
        case 8:
        case 10:
            return RowShade::blackKey;
        default:
            return RowShade::none;
    }
}

bool isOctaveLine(int pitchOffset, int line) {
    const int below = pitchOffset + kVisibleRows - line;  // the pitch of the row above the line
    return below >= 0 && below % 12 == 0;
}

ColumnLine columnLine(int k) {
    // Bars are tested first, since a multiple of 16 is also a multiple of 4.
    if (k % 16 == 0) return ColumnLine::bar;
    if (k % 4 == 0) return ColumnLine::beat;
    return ColumnLine::step;
}

ui::Rect PianoRollGeometry::octaveLabelFrame(int row, double labelHeight) const {
    // In a roll 240 high, a 12-point label of row 23 would start at 229 and end at 241, so it is
    // moved up to 228.
    const double top = std::min(rowTop(row) - 1, height - labelHeight);
    return {{2, top}, {layout.gutterWidth - 2, labelHeight}};
}

std::optional<std::string> octaveLabel(int pitch) {
    if (pitch < 0 || pitch > kMaxPitch || pitch % 12 != 0) return std::nullopt;
    return "C" + std::to_string(ChordData::noteOctave(pitch));
}

ui::Color PianoRollPalette::noteFill(std::uint8_t velocity, bool selected) const {
    const double v = velocity / 127.0;
    if (!selected) {
        // Greys run from 0.2 to 0.8, so even velocity 0 stands out from the default roll fill of
        // 0.12.
        const double g = v * 0.6 + 0.2;
        return ui::Color::rgb(g, g, g);
    }
    auto channel = [v](LinearChannel c) { return v * c.scale + c.offset; };
    return ui::Color::rgb(channel(selectedRed), channel(selectedGreen), channel(selectedBlue));
}

ui::Color PianoRollPalette::columnLineColor(ColumnLine kind) const {
    return kind == ColumnLine::bar ? barLine : (kind == ColumnLine::beat ? beatLine : stepLine);
}

double PianoRollPalette::columnLineWidth(ColumnLine kind) const {
    return kind == ColumnLine::bar ? barLineWidth : (kind == ColumnLine::beat ? beatLineWidth : stepLineWidth);
}

int wheelNotchRows(double deltaY) {
    // NaN is caught first because it carries a sign bit too and would otherwise move a row.
    if (std::isnan(deltaY)) return 0;
    return std::signbit(deltaY) ? -1 : 1;
}

int scaledWheelRows(double deltaY, double rowsPerPoint) {
    const auto rows = safe::roundToInt(deltaY * rowsPerPoint);
    if (!rows) return 0;
    return static_cast<int>(std::clamp<std::int64_t>(*rows, -1000, 1000));
}

void sortNotesByStartStep(std::vector<PlayheadsNoteData>& notes) {
    // Stability matters: the order of equal starts decides which overlapping note is painted on
    // top and which one a press takes.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PlayheadsNoteData& a, const PlayheadsNoteData& b) { return a.startStep < b.startStep; });
}

DrawnSpan drawnSpan(int startStep, int currentStep) {
    const int lo = std::min(startStep, currentStep);
    const int hi = std::max(startStep, currentStep);
    // Both end steps count: from 7 back to 4 gives start 4 and length 4, and a press without
    // movement gives length 1.
    return {lo, std::max(1, hi - lo + 1)};
}

PlayheadsNoteData drawnNote(const DrawingNote& drawing) {
    const DrawnSpan span = drawnSpan(drawing.startStep, drawing.currentStep);
    PlayheadsNoteData note;
    // Each call makes a different id, so call this once per finished draw.
    note.id = UUID::random();
    note.pitch = drawing.pitch;
    note.velocity = kNewNoteVelocity;
    note.startStep = span.startStep;
    note.durationSteps = span.durationSteps;
    return note;
}

std::vector<PlayheadsNoteData> withDrawnNote(std::vector<PlayheadsNoteData> notes, const PlayheadsNoteData& note) {
    notes.push_back(note);
    sortNotesByStartStep(notes);
    return notes;
}

bool onResizeHandle(const PianoRollGeometry& g, const PlayheadsNoteData& note, double x) {
    const double rightEdge = g.xForStep(static_cast<double>(safe::add(note.startStep, note.durationSteps)));
    // Tests x alone, on both sides of the end and strictly under 6 points; the caller has to
    // establish the note's row.
    return std::abs(x - rightEdge) < kResizeHandleWidth;
}

std::vector<PlayheadsNoteData> movedNotes(const std::vector<PlayheadsNoteData>& original, const NoteFilter& chosen,
                                          std::int64_t stepDelta, std::int64_t pitchDelta, std::int64_t lastStart) {
    std::vector<PlayheadsNoteData> notes = original;
    for (auto& note : notes) {
        if (!chosen(note)) continue;
        // Starting from the mouse-down position means limits do not add up: a note at 2 dragged by
        // −5 stops at 0, and back at −1 it is at 1. Each note is held separately, so a group
        // pushed against an edge can lose its spacing. The order is left as it was, not sorted
        // again.
        note.startStep =
            std::clamp<std::int64_t>(safe::add(note.startStep, stepDelta), 0, std::max<std::int64_t>(lastStart, 0));
        note.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(note.pitch + pitchDelta, 0, kMaxPitch));
    }
    return notes;
}

std::optional<std::vector<PlayheadsNoteData>> resizedNotes(const std::vector<PlayheadsNoteData>& original,
                                                           const UUID& id, std::int64_t durationSteps) {
    std::vector<PlayheadsNoteData> notes = original;
    const auto it = std::find_if(notes.begin(), notes.end(), [&id](const PlayheadsNoteData& n) { return n.id == id; });
    if (it == notes.end()) return std::nullopt;
    // There is no upper limit here, so a note may reach past the pattern's end.
    it->durationSteps = std::max<std::int64_t>(1, durationSteps);
    return notes;
}

std::optional<std::vector<PlayheadsNoteData>> resizedByDrag(const ResizingNote& resizing, int step) {
    // A note 4 long, grabbed at step 6 and dragged to step 3, becomes 4 − 3 = 1 long; further left
    // it stays at 1.
    return resizedNotes(resizing.original.notes, resizing.id,
                        safe::add(resizing.originalDuration, step - resizing.anchorStep));
}

std::int64_t velocityDelta(double startY, double y) {
    const double d = (startY - y) / kVelocityDragPoints;
    if (std::isnan(d)) return 0;
    // 10 points up is 10 / 1.5 = 6.67, so 6 steps; under 1.5 points either way changes nothing.
    // Clamping comes before the cast to keep it in range.
    return static_cast<std::int64_t>(std::trunc(safe::clamp(d, -1000, 1000)));
}

std::uint8_t draggedVelocity(std::uint8_t originalVelocity, std::int64_t delta) {
    // The floor is 1 because MIDI treats a note-on with velocity 0 as a note-off. kMaxPitch serves
    // here as the highest velocity, also 127.
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(originalVelocity + delta, 1, kMaxPitch));
}

std::string velocityPercentText(std::uint8_t velocity) {
    // Velocity 100 is 78.74, shown as "79%".
    return std::to_string(safe::roundToInt(velocity / 127.0 * 100).value_or(0)) + "%";
}

ui::Rect velocityLabelBox(ui::Point position, double textWidth, double textHeight) {
    // The position is the lower left corner, so the box grows upwards; its margins are the ones
    // drawVelocityLabel places the text by.
    return {{position.x, position.y - textHeight - 4}, {textWidth + 8, textHeight + 4}};
}

}  // namespace qv::pianoroll
