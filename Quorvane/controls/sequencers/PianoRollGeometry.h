// The piano-roll rules the sequencer editors share, free of Qt: where the
// label gutter, the grid and the pitch scrollbar sit, how points map to
// steps and pitches, how rows are shaded and lines drawn, the palette, the
// octave labels, the scrollbar thumb, the wheel, and how a drag is
// recomputed from the pattern as it was at mouse-down.
//
// Every roll shows 24 pitch rows above a pitch offset that runs 0...104, so
// that pitch 127 (where moves clamp) can always be scrolled into view. A
// roll differs from another only by what `PianoRollLayout` and
// `PianoRollPalette` say (gutter width, step count, minimum note width,
// colours); the hit order of overlapping notes is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"

namespace qv::pianoroll {

inline constexpr int kVisibleRows = 24;
inline constexpr int kMaxPitch = 127;
// The bottom visible pitch: 0 ... 127 − 23.
inline constexpr int kMaxPitchOffset = kMaxPitch - (kVisibleRows - 1);
inline constexpr int kDefaultPitchOffset = 48;
inline constexpr double kScrollbarWidth = 12;
inline constexpr double kMinimumThumbHeight = 20;
// A press this close (horizontally) to a note's right end resizes it.
inline constexpr double kResizeHandleWidth = 6;
// Points of vertical drag per velocity step.
inline constexpr double kVelocityDragPoints = 1.5;
inline constexpr std::uint8_t kNewNoteVelocity = 100;

// What one roll says about its shape.
struct PianoRollLayout {
    double gutterWidth = 30;
    int totalSteps = 16;  // at least 1
    double minimumNoteWidth = 3;
    // The grid is never narrower than this (a roll that allows any width
    // passes a very negative number).
    double minimumGridWidth = 1;
};

// The geometry of a roll of a given size, y down from its top.
struct PianoRollGeometry {
    PianoRollLayout layout;
    double width = 0;
    double height = 0;

    PianoRollGeometry(PianoRollLayout l, double w, double h) : layout(l), width(w), height(h) {}

    ui::Rect gutter() const { return {{0, 0}, {layout.gutterWidth, height}}; }
    ui::Rect grid() const;
    ui::Rect scrollbar() const;
    int totalSteps() const { return layout.totalSteps < 1 ? 1 : layout.totalSteps; }
    double stepWidth() const { return grid().size.width / totalSteps(); }
    double rowHeight() const { return height / kVisibleRows; }

    // The step under x, held to 0 ... totalSteps − 1.
    int stepAt(double x) const;
    // The pitch of the row under y, held to 0 ... 127.
    std::uint8_t pitchAt(double y, int pitchOffset) const;
    // The left edge of step s; s may lie beyond the grid.
    double xForStep(double s) const { return layout.gutterWidth + s * stepWidth(); }
    // The top of visible row i (0 at the top) and of a pitch's row.
    double rowTop(int row) const { return grid().minY() + row * rowHeight(); }
    double yForPitch(int pitch, int pitchOffset) const { return rowTop(pitchOffset + kVisibleRows - 1 - pitch); }
    // Where the gutter's label of visible row i goes: from a point above the
    // row's top down into the row below, held inside the roll at the bottom.
    ui::Rect octaveLabelFrame(int row, double labelHeight) const;
    // The drawn box of a note: half a point in, one point smaller, never
    // narrower than the roll's minimum.
    ui::Rect noteRect(std::int64_t startStep, std::int64_t durationSteps, int pitch, int pitchOffset) const;
    // The box of a note being drawn from `startStep` to `currentStep` (either order).
    ui::Rect drawnNoteRect(int startStep, int currentStep, int pitch, int pitchOffset) const;
    // Where a playhead at a (fractional) step is drawn, none outside the grid.
    std::optional<double> playheadX(double position) const;

    // The thumb of the pitch scrollbar: at the bottom for offset 0, at the top for 104.
    double thumbHeight() const;
    ui::Rect thumbRect(int pitchOffset) const;
    // The offset that centres the thumb on a pointer at y; none when the
    // thumb has no room to travel.
    std::optional<int> offsetForScrollbar(double y) const;
};

bool pitchVisible(int pitch, int pitchOffset);

// Which of overlapping notes a press takes: the last in the pattern (the one
// drawn on top) or the first.
enum class HitOrder { lastFirst, firstFirst };
// The index of the note under a point: its pitch's row and one of its steps;
// none outside the grid.
std::optional<std::size_t> noteIndexAt(const std::vector<PlayheadsNoteData>& notes, const PianoRollGeometry& g,
                                       int pitchOffset, ui::Point at, HitOrder order);
int clampPitchOffset(std::int64_t offset);

// Row shading and line rules.
enum class RowShade { none, cNote, blackKey };
RowShade rowShade(int pitch);
// Line j (0 at the top, 0 ... 24) lies just below a C row (row j − 1, which
// for j = 0 is the row just out of view above).
bool isOctaveLine(int pitchOffset, int line);
enum class ColumnLine { bar, beat, step };
// Column line k: a bar every 16 steps, a beat every 4.
ColumnLine columnLine(int k);
// "C" followed by the octave: "C4" for 60, "C-1" for 0; none for other pitch classes.
std::optional<std::string> octaveLabel(int pitch);

// The colours of a roll; the defaults are the note sequencer's.
struct LinearChannel {
    double scale = 0;
    double offset = 0;
};
struct PianoRollPalette {
    ui::Color rollFill = ui::Color::rgb(0.12, 0.12, 0.12);
    ui::Color cRow = ui::Color::rgb(0.18, 0.18, 0.18);
    ui::Color blackKeyRow = ui::Color::rgb(0.1, 0.1, 0.1, 0.45);
    ui::Color octaveLine = ui::Color::rgb(0.3, 0.3, 0.3);
    double octaveLineWidth = 0.75;
    ui::Color rowLine = ui::Color::rgb(0.2, 0.2, 0.2);
    double rowLineWidth = 0.25;
    ui::Color barLine = ui::Color::rgb(0.35, 0.35, 0.35);
    double barLineWidth = 1;
    ui::Color beatLine = ui::Color::rgb(0.25, 0.25, 0.25);
    double beatLineWidth = 0.5;
    ui::Color stepLine = ui::Color::rgb(0.2, 0.2, 0.2);
    double stepLineWidth = 0.25;
    ui::Color labelText = ui::Color::rgb(0.62, 0.62, 0.62);
    double labelFontSize = 8;
    // Selected notes: each channel is v × scale + offset, v = velocity / 127.
    LinearChannel selectedRed{0.3, 0.2};
    LinearChannel selectedGreen{0.4, 0.45};
    LinearChannel selectedBlue{0.35, 0.65};
    ui::Color noteOutline = ui::Color::rgb(0.7, 0.7, 0.7, 0.6);
    double noteOutlineWidth = 0.5;
    double noteCornerRadius = 1.5;
    double playheadGlowAlpha = 0.25;
    double playheadGlowWidth = 4;
    double playheadLineAlpha = 0.95;
    double playheadLineWidth = 1.5;
    ui::Color drawnNote = ui::Color::rgb(0.4, 0.65, 1.0);
    double drawnNoteFillAlpha = 0.5;
    double drawnNoteOutlineAlpha = 0.8;
    double drawnNoteOutlineWidth = 0.75;
    ui::Color scrollTrack = ui::Color::rgb(0.08, 0.08, 0.08);
    ui::Color scrollThumb = ui::Color::rgb(0.35, 0.35, 0.35);
    double thumbCornerRadius = 3;
    ui::Color velocityLabelBox = ui::Color::black(0.8);
    ui::Color velocityLabelText = ui::Color::white();
    double velocityLabelFontSize = 11;

    // Grey v × 0.6 + 0.2 unselected; the selected channels otherwise.
    ui::Color noteFill(std::uint8_t velocity, bool selected) const;
    ui::Color columnLineColor(ColumnLine kind) const;
    double columnLineWidth(ColumnLine kind) const;
};

// The layer background and border every roll shares.
inline constexpr ui::Color kRollBackground = ui::Color::rgb(0.1, 0.1, 0.1, 0.94);
inline constexpr ui::Color kRollBorder = ui::Color::rgb(1, 1, 1, 0.08);
inline constexpr double kRollBorderWidth = 0.5;

// The wheel: rows moved by one event. A wheel notch moves one row, up for a
// delta of zero or more, down for a negative one (−0 included); a scaled
// delta moves its nearest whole number of rows (halves away from zero). A
// delta that is not a number moves nothing.
int wheelNotchRows(double deltaY);
int scaledWheelRows(double deltaY, double rowsPerPoint);

// --- gestures, recomputed from the pattern at mouse-down ----------------------------

// The gestures every roll knows, as its mouse mode holds them; a roll adds
// its own (a move of one note or of a selection, a rubber band). `original`
// is the whole pattern at mouse-down.
struct DrawingNote {
    int startStep = 0;
    std::uint8_t pitch = 0;
    int currentStep = 0;
    bool operator==(const DrawingNote&) const = default;
};
struct ResizingNote {
    UUID id;
    std::int64_t originalDuration = 1;
    int anchorStep = 0;
    PlayheadsSequenceData original;
    bool operator==(const ResizingNote&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct DraggingScrollbar {
    bool operator==(const DraggingScrollbar&) const = default;
};
// The label a velocity drag shows beside the pointer.
struct VelocityTooltip {
    std::string text;
    ui::Point position;
    bool operator==(const VelocityTooltip&) const = default;
};

using NoteFilter = std::function<bool(const PlayheadsNoteData&)>;

// Sorts by startStep, keeping the order of equal starts.
void sortNotesByStartStep(std::vector<PlayheadsNoteData>& notes);
// The first and last step and the length of a note drawn between two steps.
struct DrawnSpan {
    int startStep = 0;
    int durationSteps = 1;
};
DrawnSpan drawnSpan(int startStep, int currentStep);
// The note a finished draw adds: a new id, the drawn span, velocity 100.
PlayheadsNoteData drawnNote(const DrawingNote& drawing);
// The notes with a drawn note appended, sorted by start.
std::vector<PlayheadsNoteData> withDrawnNote(std::vector<PlayheadsNoteData> notes, const PlayheadsNoteData& note);
// Whether a press at x takes the note's right end, which resizes it.
bool onResizeHandle(const PianoRollGeometry& g, const PlayheadsNoteData& note, double x);
// The notes with every chosen one moved by the deltas: start held to
// 0 ... lastStart, pitch to 0 ... 127, duration kept.
std::vector<PlayheadsNoteData> movedNotes(const std::vector<PlayheadsNoteData>& original, const NoteFilter& chosen,
                                          std::int64_t stepDelta, std::int64_t pitchDelta, std::int64_t lastStart);
// The notes with the chosen one's length set, never below one step; none
// when the id is not there.
std::optional<std::vector<PlayheadsNoteData>> resizedNotes(const std::vector<PlayheadsNoteData>& original,
                                                           const UUID& id, std::int64_t durationSteps);
// The pattern of a resize drag with the pointer over `step`: the note as
// long as at mouse-down plus the steps moved (at least one).
std::optional<std::vector<PlayheadsNoteData>> resizedByDrag(const ResizingNote& resizing, int step);
// Velocity steps for a vertical drag from startY to y (up is positive),
// truncated toward zero.
std::int64_t velocityDelta(double startY, double y);
std::uint8_t draggedVelocity(std::uint8_t originalVelocity, std::int64_t delta);
// "87%": velocity / 127 as the nearest whole percent, halves away from zero.
std::string velocityPercentText(std::uint8_t velocity);
// Where the velocity label sits for a pointer at `at`.
inline ui::Point velocityLabelPosition(ui::Point at) {
    return {at.x + 14, at.y - 10};
}
// The label's box for a text measured w × h at the label position.
ui::Rect velocityLabelBox(ui::Point position, double textWidth, double textHeight);

}  // namespace qv::pianoroll
