/*
 * Paints a roll by turning notes and positions into fills and strokes: the geometry supplies the
 * rectangles, the palette the colours and widths. Nothing is kept between calls, so a picture
 * follows from the arguments alone. Later calls paint over earlier ones, so call order is what
 * layers the picture. drawRoll sets that order and the clipping; the single pieces neither clip
 * nor save painter state. The same pitch offset has to reach the grid, the notes and the
 * scrollbar, or they would show different pitches.
 */
#include "Quorvane/controls/sequencers/PianoRollDrawing.h"

#include "platform/ui/Fonts.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Painter.h"

namespace qv::pianoroll {

namespace {

void strokeRollLine(ui::Painter& painter, ui::Point a, ui::Point b, ui::Color c, double width) {
    ui::StrokeStyle s;
    s.color = c;
    s.width = width;
    painter.strokeLine(a, b, s);
}

void fillAndOutline(ui::Painter& painter, ui::Rect r, double radius, ui::Color fill, ui::Color outline,
                    double outlineWidth) {
    // The fill goes first so that it cannot cover the outline, which follows the same rounded
    // rectangle.
    painter.fillRoundedRect(r, radius, fill);
    ui::StrokeStyle s;
    s.color = outline;
    s.width = outlineWidth;
    painter.strokePath(ui::Path::roundedRect(r, radius), s);
}

}  // namespace

void drawGrid(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, int offset) {
    const ui::Rect grid = g.grid();
    const double rh = g.rowHeight();
    painter.fillRect({{0, 0}, {g.width, g.height}}, p.rollFill);
    for (int i = 0; i < kVisibleRows; ++i) {
        // Row 0 is the highest pitch: with offset 48, row 0 is 71 and row 23 is 48. Rows whose
        // pitch falls outside 0 ... 127 keep the plain roll fill.
        const int pitch = offset + kVisibleRows - 1 - i;
        if (pitch < 0 || pitch > kMaxPitch) continue;
        const RowShade shade = rowShade(pitch);
        if (shade == RowShade::none) continue;
        painter.fillRect({{grid.minX(), g.rowTop(i)}, {grid.size.width, rh}},
                         shade == RowShade::cNote ? p.cRow : p.blackKeyRow);
    }
    // Inclusive, because 24 rows have 25 boundaries. The lines come after the shading, which would
    // otherwise paint over them.
    for (int j = 0; j <= kVisibleRows; ++j) {
        const double y = g.rowTop(j);
        const bool octave = isOctaveLine(offset, j);
        strokeRollLine(painter, {grid.minX(), y}, {grid.maxX(), y}, octave ? p.octaveLine : p.rowLine,
                       octave ? p.octaveLineWidth : p.rowLineWidth);
    }
    // Also inclusive: k = totalSteps closes the last step at the grid's right edge.
    for (int k = 0; k <= g.totalSteps(); ++k) {
        const double x = g.xForStep(k);
        const ColumnLine kind = columnLine(k);
        strokeRollLine(painter, {x, grid.minY()}, {x, grid.maxY()}, p.columnLineColor(kind), p.columnLineWidth(kind));
    }
    // Each label reaches down into the row below its own; the lowest stays in the roll.
    const ui::Font font = ui::Font::monospaced(p.labelFontSize);
    const double labelHeight = ui::Fonts::lineHeight(font);
    for (int i = 0; i < kVisibleRows; ++i) {
        const auto label = octaveLabel(offset + kVisibleRows - 1 - i);
        if (!label) continue;
        painter.drawText(*label, g.octaveLabelFrame(i, labelHeight), font, p.labelText);
    }
}

void drawNote(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p,
              const PlayheadsNoteData& note, int offset, bool selected) {
    // The box is not cut at the grid, so a note running past the last step relies on the caller's
    // clip, and a pitch out of view on the caller's check.
    fillAndOutline(painter, g.noteRect(note.startStep, note.durationSteps, note.pitch, offset), p.noteCornerRadius,
                   p.noteFill(note.velocity, selected), p.noteOutline, p.noteOutlineWidth);
}

void drawPlayhead(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, double x,
                  ui::Color color) {
    const ui::Rect grid = g.grid();
    // The wide, faint stroke goes under the narrow, nearly opaque one; in the other order the glow
    // would tint the line.
    strokeRollLine(painter, {x, grid.minY()}, {x, grid.maxY()}, color.withAlpha(p.playheadGlowAlpha),
                   p.playheadGlowWidth);
    strokeRollLine(painter, {x, grid.minY()}, {x, grid.maxY()}, color.withAlpha(p.playheadLineAlpha),
                   p.playheadLineWidth);
}

void drawNoteBeingDrawn(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, int startStep,
                        int currentStep, int pitch, int offset) {
    // drawnNoteRect uses the same drawnSpan as drawnNote, so the preview covers the steps the
    // finished note will have, also when dragged leftwards.
    fillAndOutline(painter, g.drawnNoteRect(startStep, currentStep, pitch, offset), p.noteCornerRadius,
                   p.drawnNote.withAlpha(p.drawnNoteFillAlpha), p.drawnNote.withAlpha(p.drawnNoteOutlineAlpha),
                   p.drawnNoteOutlineWidth);
}

void drawScrollbar(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, int offset) {
    painter.fillRect(g.scrollbar(), p.scrollTrack);
    // thumbRect holds the offset to 0 ... 104 itself, so an offset beyond that leaves the thumb at
    // one end of its travel.
    painter.fillRoundedRect(g.thumbRect(offset), p.thumbCornerRadius, p.scrollThumb);
}

void drawVelocityLabel(ui::Painter& painter, const PianoRollPalette& p, const std::string& text, ui::Point at) {
    const ui::Font font = ui::Font::monospaced(p.velocityLabelFontSize, ui::FontWeight::medium);
    const double w = ui::Fonts::textWidth(text, font);
    const double h = ui::Fonts::lineHeight(font);
    painter.fillRoundedRect(velocityLabelBox(at, w, h), 3, p.velocityLabelBox);
    // Placed to match velocityLabelBox: 4 points in from the left and 2 from top and bottom. With
    // h = 14 and at.y = 100 the box spans 82 ... 100 and the text 84 ... 98. Change both together.
    painter.drawText(text, {{at.x + 4, at.y - h - 2}, {w + 1, h}}, font, p.velocityLabelText);
}

void drawMarquee(ui::Painter& painter, ui::Rect r) {
    constexpr ui::Color kMarquee = ui::Color::rgb(0.5, 0.8, 1.0);
    painter.fillRect(r, kMarquee.withAlpha(0.1));
    ui::StrokeStyle s;
    s.color = kMarquee.withAlpha(0.8);
    s.width = 0.75;
    s.dash = {4, 3};
    painter.strokePath(ui::Path::rect(r), s);
}

void drawRoll(ui::Painter& painter, const PianoRollGeometry& g, const PianoRollPalette& p, const RollScene& scene) {
    const int offset = scene.pitchOffset;
    painter.save();
    drawGrid(painter, g, p, offset);
    painter.save();
    // This inner clip keeps long notes and the playhead glow out of the gutter and the scrollbar.
    // It ends at the inner restore, before the overlays.
    painter.clipRect(g.grid());
    // Pattern order is paint order, so of overlapping notes the last is on top, the one
    // HitOrder::lastFirst picks.
    for (const auto& note : scene.notes) {
        if (!pitchVisible(note.pitch, offset)) continue;
        // isSelected may be empty, which means nothing is selected; calling an empty std::function
        // would throw.
        drawNote(painter, g, p, note, offset, scene.isSelected && scene.isSelected(note));
    }
    for (const auto& playhead : scene.playheads) drawPlayhead(painter, g, p, playhead.x, playhead.color);
    painter.restore();
    // A rubber band hides a note being drawn if both are set.
    if (scene.marquee)
        drawMarquee(painter, *scene.marquee);
    else if (scene.drawing)
        drawNoteBeingDrawn(painter, g, p, scene.drawing->startStep, scene.drawing->currentStep, scene.drawing->pitch,
                           offset);
    drawScrollbar(painter, g, p, offset);
    if (scene.velocityTooltip)
        drawVelocityLabel(painter, p, scene.velocityTooltip->text, scene.velocityTooltip->position);
    painter.restore();
}

void styleRollLayer(ui::Layer& layer, double cornerRadius) {
    // Background and border are constants shared by the rolls; only the corner radius is the
    // caller's.
    layer.setBackgroundColor(kRollBackground);
    layer.setCornerRadius(cornerRadius);
    layer.setMasksToBounds(true);
    layer.setBorderWidth(kRollBorderWidth);
    layer.setBorderColor(kRollBorder);
}

}  // namespace qv::pianoroll
