// The plain rules behind the playheads panel, free of Qt and of the
// processor: where every part of the panel sits for a width and body
// height, the roll's wheel, the rubber band, and the edits of the roll's
// gestures, each recomputed from the pattern as it was at mouse-down.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/controls/sequencers/PianoRollGeometry.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Events.h"

namespace qv::playheads {

inline constexpr double kMinimumHeight = 308;
inline constexpr int kRows = 4;

// The roll gesture in progress, in the panel's roll and in the pattern
// editor's. `original` is the whole pattern at mouse-down: every drag step
// applies the total movement to a fresh copy.
using pianoroll::DraggingScrollbar;
using pianoroll::DrawingNote;
using pianoroll::Idle;
using pianoroll::ResizingNote;
using pianoroll::VelocityTooltip;
struct MovingNotes {
    std::set<UUID> ids;
    int anchorStep = 0;
    int anchorPitch = 0;
    PlayheadsSequenceData original;
    bool operator==(const MovingNotes&) const = default;
};
struct MarqueeSelect {
    ui::Point origin;
    ui::Point current;
    bool operator==(const MarqueeSelect&) const = default;
};
struct DuplicatingNotes {
    std::set<UUID> ids;
    int anchorStep = 0;
    int anchorPitch = 0;
    bool operator==(const DuplicatingNotes&) const = default;
};
struct DraggingVelocity {
    std::set<UUID> ids;
    double startY = 0;
    PlayheadsSequenceData original;
    std::map<UUID, std::uint8_t> origVelocities;
    bool operator==(const DraggingVelocity&) const = default;
};

// Every frame of the panel, in the control's coordinates.
struct PanelLayout {
    double height = kMinimumHeight;
    ui::Rect play, clear;
    ui::Rect transpose, topDivider1, bars, bpm, topDivider2, extClock;
    ui::Rect roll, divider;
    double rowsTop = 0;  // R: the top of the playhead rows
    std::array<ui::Rect, kRows> selectors{};
    std::array<ui::Rect, kRows> enabled{};
    ui::Rect direction, speed, channel, invert;
    std::array<ui::Rect, 4> knobs{};  // start, octave, pitch, velocity
};
PanelLayout panelLayout(double width, double bodyHeight);

// Rows a wheel event moves: a mouse wheel's delta as it stands, a
// trackpad's over 6 points a row, each to the nearest whole number (halves
// away from zero).
int wheelRows(bool precise, double deltaY);

// Nearest whole number, halves away from zero (a knob's value into its
// field); NaN gives none, huge values saturate.
std::optional<std::int64_t> knobFieldValue(double value);

// The rectangle spanned by two corners, whichever way it was dragged.
ui::Rect spannedRect(ui::Point a, ui::Point b);
// The ids of the notes whose row and steps meet the marquee, in pattern order.
std::vector<UUID> notesInMarquee(const std::vector<PlayheadsNoteData>& notes, const pianoroll::PianoRollGeometry& g,
                                 int pitchOffset, ui::Rect marquee);
// The selection after a rubber band: the collected ids, or with Shift each
// collected id toggled.
std::set<UUID> marqueeSelection(const std::set<UUID>& selected, const std::vector<UUID>& collected, bool shift);

// A move of the chosen notes: starts held to 0 ... lastStart, pitches to
// 0 ... 127, durations kept.
std::vector<PlayheadsNoteData> movedSelection(const std::vector<PlayheadsNoteData>& original, const std::set<UUID>& ids,
                                              std::int64_t stepDelta, std::int64_t pitchDelta, std::int64_t lastStart);

// A velocity drag of the chosen notes from their velocities at mouse-down,
// each held to 1 ... 127; `lastVelocity` is the last one written in pattern
// order (none when no note changed).
struct VelocityEdit {
    std::vector<PlayheadsNoteData> notes;
    std::optional<std::uint8_t> lastVelocity;
};
VelocityEdit velocityEdited(const std::vector<PlayheadsNoteData>& original, const std::set<UUID>& ids,
                            const std::map<UUID, std::uint8_t>& origVelocities, std::int64_t delta);
// The tooltip text of a velocity drag: the last velocity (100 when none) in percent.
std::string velocityTooltipText(std::optional<std::uint8_t> lastVelocity);

// Copies of the chosen notes, moved, with new ids, appended after the
// pattern and sorted by start; `copies` are the new ids in pattern order.
struct Duplication {
    std::vector<PlayheadsNoteData> notes;
    std::set<UUID> copies;
};
Duplication duplicatedNotes(const std::vector<PlayheadsNoteData>& live, const std::set<UUID>& ids,
                            std::int64_t stepDelta, std::int64_t pitchDelta, std::int64_t lastStart);

// A drawn note, appended and sorted: the rule every roll shares.
using pianoroll::withDrawnNote;

}  // namespace qv::playheads
