// The drawing every piano roll shares, on the kit's Painter in the roll's
// own coordinates (y down): the grid with its shading, lines and octave
// labels, a note, a playhead, the note being drawn, the rubber band, the
// pitch scrollbar and the velocity label, and a roll layer's whole picture
// composed of them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Quorvane/controls/sequencers/PianoRollGeometry.h"

namespace qv::ui {
class Layer;
class Painter;
}

namespace qv::pianoroll {

// The roll fill, the C and black-key rows, the row lines (octave lines
// under C rows), the column lines and a "C" label on every visible C row.
void drawGrid(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, int pitchOffset);
void drawNote(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p,
              const PlayheadsNoteData& note, int pitchOffset, bool selected);
// The glow and then the line, top to bottom of the grid, at x in `color`.
void drawPlayhead(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, double x,
                  ui::Color color);
void drawNoteBeingDrawn(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, int startStep,
                        int currentStep, int pitch, int pitchOffset);
void drawScrollbar(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, int pitchOffset);
// The text in a dark box whose lower left corner is at `position`.
void drawVelocityLabel(ui::Painter& painter, const PianoRollPalette& p, const std::string& text, ui::Point position);
// The rubber band: a faint fill and a dashed outline.
void drawMarquee(ui::Painter& painter, ui::Rect r);

// What a roll layer shows.
struct RollPlayhead {
    double x = 0;
    ui::Color color;
};
struct RollScene {
    std::span<const PlayheadsNoteData> notes;
    NoteFilter isSelected;
    int pitchOffset = kDefaultPitchOffset;
    std::vector<RollPlayhead> playheads;
    std::optional<ui::Rect> marquee;
    const DrawingNote* drawing = nullptr;
    const VelocityTooltip* velocityTooltip = nullptr;
};
// The whole roll, in this order: the grid; clipped to it the visible notes
// and the playheads; the rubber band, or else the note being drawn (not
// clipped); the pitch scrollbar; the velocity label.
void drawRoll(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, const RollScene& scene);
// A roll layer's own look: the roll background, a thin border and clipping
// rounded corners.
void styleRollLayer(ui::Layer& layer, double cornerRadius);

}  // namespace qv::pianoroll
