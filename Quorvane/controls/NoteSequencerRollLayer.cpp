#include "Quorvane/controls/NoteSequencerRollLayer.h"

#include <utility>

#include "platform/ui/Fonts.h"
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
    const ui::Rect grid = g.grid();
    const double rh = g.rowHeight();
    const int offset = state_.pitchOffset;
    auto line = [&painter](ui::Point a, ui::Point b, ui::Color c, double w) {
        ui::StrokeStyle s;
        s.color = c;
        s.width = w;
        painter.strokeLine(a, b, s);
    };

    painter.save();
    painter.fillRect({{0, 0}, {g.width, g.height}}, p.rollFill);

    // Row shading.
    for (int i = 0; i < kVisibleRows; ++i) {
        const int pitch = offset + kVisibleRows - 1 - i;
        if (pitch < 0 || pitch > kMaxPitch) continue;
        const RowShade shade = rowShade(pitch);
        if (shade == RowShade::none) continue;
        painter.fillRect({{grid.minX(), g.rowTop(i)}, {grid.size.width, rh}},
                         shade == RowShade::cNote ? p.cRow : p.blackKeyRow);
    }
    // Row lines, the octave line under each C row.
    for (int j = 0; j <= kVisibleRows; ++j) {
        const double y = g.rowTop(j);
        const bool octave = isOctaveLine(offset, j);
        line({grid.minX(), y}, {grid.maxX(), y}, octave ? p.octaveLine : p.rowLine,
             octave ? p.octaveLineWidth : p.rowLineWidth);
    }
    // Column lines.
    for (int k = 0; k <= g.totalSteps(); ++k) {
        const double x = g.xForStep(k);
        const ColumnLine kind = columnLine(k);
        line({x, grid.minY()}, {x, grid.maxY()}, p.columnLineColor(kind), p.columnLineWidth(kind));
    }
    // Octave labels, each reaching down into the row below its own.
    const ui::Font labelFont = ui::Font::monospaced(p.labelFontSize);
    const double labelHeight = ui::Fonts::lineHeight(labelFont);
    for (int i = 0; i < kVisibleRows; ++i) {
        const auto label = octaveLabel(offset + kVisibleRows - 1 - i);
        if (!label) continue;
        painter.drawText(*label, {{2, g.rowTop(i) - 1}, {g.layout.gutterWidth - 2, labelHeight}}, labelFont,
                         p.labelText);
    }

    painter.save();
    painter.clipRect(grid);
    for (const auto& note : state_.sequence.notes) {
        if (!pitchVisible(note.pitch, offset)) continue;
        const ui::Rect r = g.noteRect(note.startStep, note.durationSteps, note.pitch, offset);
        const bool selected = state_.selectedID && *state_.selectedID == note.id;
        painter.fillRoundedRect(r, p.noteCornerRadius, p.noteFill(note.velocity, selected));
        ui::StrokeStyle outline;
        outline.color = p.noteOutline;
        outline.width = p.noteOutlineWidth;
        painter.strokePath(ui::Path::roundedRect(r, p.noteCornerRadius), outline);
    }
    if (state_.isRunning && state_.playheadPosition >= 0) {
        if (const auto x = g.playheadX(state_.playheadPosition)) {
            const ui::Color accent = ui::Theme::accent();
            line({*x, grid.minY()}, {*x, grid.maxY()}, accent.withAlpha(p.playheadGlowAlpha), p.playheadGlowWidth);
            line({*x, grid.minY()}, {*x, grid.maxY()}, accent.withAlpha(p.playheadLineAlpha), p.playheadLineWidth);
        }
    }
    painter.restore();

    // The note being drawn, unclipped.
    if (const auto* drawing = std::get_if<notesequencer::DrawingNote>(&state_.mouseMode)) {
        const ui::Rect r = g.drawnNoteRect(drawing->startStep, drawing->currentStep, drawing->pitch, offset);
        painter.fillRoundedRect(r, p.noteCornerRadius, p.drawnNote.withAlpha(p.drawnNoteFillAlpha));
        ui::StrokeStyle outline;
        outline.color = p.drawnNote.withAlpha(p.drawnNoteOutlineAlpha);
        outline.width = p.drawnNoteOutlineWidth;
        painter.strokePath(ui::Path::roundedRect(r, p.noteCornerRadius), outline);
    }

    // Scrollbar.
    painter.fillRect(g.scrollbar(), p.scrollTrack);
    painter.fillRoundedRect(g.thumbRect(offset), p.thumbCornerRadius, p.scrollThumb);

    // Velocity label.
    if (state_.velocityTooltip) {
        const ui::Font font = ui::Font::monospaced(p.velocityLabelFontSize, ui::FontWeight::medium);
        const std::string& text = state_.velocityTooltip->text;
        const double w = ui::Fonts::textWidth(text, font);
        const double h = ui::Fonts::lineHeight(font);
        const ui::Point at = state_.velocityTooltip->position;
        painter.fillRoundedRect(velocityLabelBox(at, w, h), 3, p.velocityLabelBox);
        painter.drawText(text, {{at.x + 4, at.y - h - 2}, {w + 1, h}}, font, p.velocityLabelText);
    }
    painter.restore();
}

}  // namespace qv
