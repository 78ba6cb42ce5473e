/*
 * Paints the piano roll of a note sequencer from one stored state. Setting the state replaces it
 * and asks for a redraw; drawing later reads that state and takes its geometry from the layer's
 * current bounds. The order of painting decides what lies on top: grid, notes, playhead, the note
 * being drawn, scrollbar, velocity label.
 */
#include "Quorvane/controls/NoteSequencerRollLayer.h"

#include <utility>

#include "Quorvane/controls/PianoRollDrawing.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Theme.h"

namespace qv {

using namespace pianoroll;

NoteSequencerRollLayer::NoteSequencerRollLayer() {
    setName("note-sequencer-roll");
    setBackgroundColor(kRollBackground);
    setCornerRadius(7);
    setMasksToBounds(true);
    setBorderWidth(kRollBorderWidth);
    setBorderColor(kRollBorder);
}

void NoteSequencerRollLayer::setState(State state) {
    state_ = std::move(state);
    // Counts every call, even one with an equal state, since nothing is compared first.
    ++redrawRequests_;
    setNeedsDisplay();
}

PianoRollGeometry NoteSequencerRollLayer::geometry() const {
    return {kNoteSequencerRollLayout, bounds().size.width, bounds().size.height};
}

const PianoRollPalette& NoteSequencerRollLayer::palette() {
    static const PianoRollPalette p{};
    return p;
}

void NoteSequencerRollLayer::draw(ui::Painter& painter, bool flippedContext) const {
    withUprightContent(painter, flippedContext, [&] { drawContents(painter); });
}

void NoteSequencerRollLayer::drawContents(ui::Painter& painter) const {
    const PianoRollGeometry g = geometry();
    const PianoRollPalette& p = palette();
    const int offset = state_.pitchOffset;
    painter.save();
    drawGrid(painter, g, p, offset);
    // This inner save holds only the grid clip, so its restore frees the later drawing from it.
    painter.save();
    painter.clipRect(g.grid());
    for (const auto& note : state_.sequence.notes) {
        if (!pitchVisible(note.pitch, offset)) continue;
        // With no selected ID, no note is drawn as selected.
        drawNote(painter, g, p, note, offset, state_.selectedID && *state_.selectedID == note.id);
    }
    // A negative position, or one for which the geometry gives no x, draws no playhead even while
    // running.
    if (state_.isRunning && state_.playheadPosition >= 0) {
        if (const auto x = g.playheadX(state_.playheadPosition)) drawPlayhead(painter, g, p, *x, ui::Theme::accent());
    }
    painter.restore();
    // The note being drawn is not clipped.
    if (const auto* drawing = std::get_if<notesequencer::DrawingNote>(&state_.mouseMode))
        drawNoteBeingDrawn(painter, g, p, drawing->startStep, drawing->currentStep, drawing->pitch, offset);
    drawScrollbar(painter, g, p, offset);
    if (state_.velocityTooltip)
        drawVelocityLabel(painter, p, state_.velocityTooltip->text, state_.velocityTooltip->position);
    painter.restore();
}

}  // namespace qv
