// The drawing every piano roll shares, on the kit's Painter in the roll's
// own coordinates (y down): the grid with its shading, lines and octave
// labels, a note, a playhead, the note being drawn, the pitch scrollbar and
// the velocity label. A roll composes these in its order and adds what is
// its own (several playheads, a selection rectangle).
#pragma once

#include <string>

#include "Quorvane/controls/sequencers/PianoRollGeometry.h"

namespace qv::ui {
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

}  // namespace qv::pianoroll
