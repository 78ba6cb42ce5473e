// The rules of the playheads pattern editor, free of Qt: the value stepper's
// text (display, parsing, preferred width), the frames of its small controls
// and of the editor's own layout, what a refresh shows for stored values
// (clamps, selector colours, the start knob's range), the pattern edits the
// editor makes for its roll (adding and copying notes), the playhead cursors
// the roll draws and the roll's wheel and scrollbar steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"

namespace qv::ph {

// --- the value stepper ---------------------------------------------------------------

struct IntRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t clamp(std::int64_t v) const { return v < lower ? lower : (v > upper ? upper : v); }
    bool contains(std::int64_t v) const { return v >= lower && v <= upper; }
    bool operator==(const IntRange&) const = default;
};

// "+5" (with plus, above 0), "0", "-3", then the suffix as it stands.
std::string stepperDisplayText(std::int64_t value, bool showPlus, std::string_view suffix);
// The typed text as a whole number, the range not considered; none for
// anything but an optional "+", an optional ASCII "-" and decimal digits
// that fit in 64 bits (white space trimmed at both ends and around the suffix).
std::optional<std::int64_t> parseStepperText(std::string_view text, std::string_view suffix);
bool stepperTextAcceptable(std::string_view text, std::string_view suffix, IntRange range);
// The field fits the longer bound's text and the suffix (9 points a
// character, 12 more, at least 30), and the two buttons with their gaps 48.
double stepperPreferredWidth(IntRange range, bool showPlus, std::string_view suffix);
inline constexpr double kStepperButtonSize = 20;

// Minus at (0, 1), the field at 24, plus 4 after the field.
struct StepperFrames {
    ui::Rect minus, field, plus;
};
StepperFrames stepperFrames(double width);

// --- the small controls ----------------------------------------------------------------

// Title at (8, 7), natural width; the stepper at the right edge (6 in) but
// never over the title.
struct PillFrames {
    ui::Rect title, control;
};
PillFrames stepperPillFrames(double width, double titleWidth, double stepperWidth);
PillFrames menuPillFrames(double width);
PillFrames togglePillFrames(double width);
PillFrames menuButtonFrames(double width);  // title, chevron

// Label i and the highlight behind the selected segment; nothing without segments.
std::vector<ui::Rect> segmentLabelFrames(ui::Size size, std::size_t count);
std::optional<ui::Rect> segmentHighlightFrame(ui::Size size, std::size_t count, std::int64_t selected);
// The segment under a press at x: cut toward zero, held to the segments.
std::int64_t segmentAt(double x, double width, std::size_t count);
// An index held to 0 ... count − 1.
std::int64_t clampIndex(std::int64_t index, std::size_t count);

// The knob's value arc starts at 0 held into its range.
double knobOrigin(double lower, double upper);

// --- the editor's layout ----------------------------------------------------------------

inline constexpr double kContentHeight = 296;

struct NodeViewFrames {
    ui::Rect play, clear, clock, bpm, divider2, bars, transpose, divider1, roll, divider;
    std::array<ui::Rect, 4> selectors;
    std::array<ui::Rect, 4> checkboxes;
    ui::Rect direction, speed, channel, invert;
    std::array<ui::Rect, 4> knobs;  // start, octave, pitch, velocity
};
NodeViewFrames nodeViewFrames(double width);

// --- what a refresh shows ----------------------------------------------------------------

inline constexpr int kDirectionItems = 4;
inline constexpr int kSpeedItems = 12;
inline constexpr int kChannelItems = 16;

std::int64_t clampedSelection(std::int64_t selected, std::int64_t playheadCount);
std::int64_t directionItem(std::int64_t direction);
std::int64_t speedItem(std::int64_t speedIndex);
std::int64_t channelItem(std::uint8_t midiChannel);
// The tempo stepper shows the nearest whole number, halves away from zero.
std::int64_t bpmShown(double bpm);
// The start knob's range: 0 ... max(1, bars × 16 − 1).
double startKnobUpper(std::int64_t lengthBars);

struct SelectorLook {
    ui::Color tint;
    ui::Color background;
    bool operator==(const SelectorLook&) const = default;
};
SelectorLook selectorLook(ui::Color slotColor, bool selected, bool enabled);

// --- the roll's pattern edits --------------------------------------------------------------

// The note appended and the notes sorted by start step, equal starts kept in order.
PlayheadsSequenceData withAddedNote(PlayheadsSequenceData pattern, const PlayheadsNoteData& note);
// Copies of the chosen notes (pattern order), moved and held into the
// pattern and 0 ... 127, at least one step long, with new ids; sorted.
struct Duplicated {
    PlayheadsSequenceData pattern;
    std::set<UUID> newIDs;
};
Duplicated withDuplicatedNotes(PlayheadsSequenceData pattern, const std::set<UUID>& ids, std::int64_t stepDelta,
                               std::int64_t pitchDelta);
// The pattern without the chosen notes, order and length kept.
PlayheadsSequenceData withoutNotes(PlayheadsSequenceData pattern, const std::set<UUID>& ids);

// --- the roll's cursors, wheel and scrollbar -------------------------------------------------

struct CursorInput {
    bool running = false;
    std::int64_t playheadCount = 0;
    std::vector<bool> enabled;                       // per configured playhead
    std::array<std::optional<double>, 4> positions;  // steps
};
struct Cursor {
    std::size_t index = 0;
    double x = 0;
    bool operator==(const Cursor&) const = default;
};
// At most four, none while stopped, for a disabled playhead or outside
// gridLeft ... gridRight.
std::vector<Cursor> playheadCursors(const CursorInput& in, double gridLeft, double gridRight, double stepWidth);

// Rows a wheel event moves: nothing up to 0.1, else truncated but at least one.
int wheelRows(double deltaY);

}  // namespace qv::ph
