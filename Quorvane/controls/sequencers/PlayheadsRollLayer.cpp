#include "Quorvane/controls/sequencers/PlayheadsRollLayer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/controls/sequencers/PianoRollDrawing.h"
#include "Quorvane/controls/sequencers/PlayheadColors.h"
#include "Quorvane/controls/sequencers/PlayheadsEditing.h"
#include "platform/ui/Painter.h"

namespace qv {

using namespace pianoroll;

namespace playheads {

int totalSteps(std::int64_t lengthBars) {
    if (lengthBars < 1) return 1;
    return static_cast<int>(std::min<std::int64_t>(lengthBars, 1'000'000) * 16);
}

PianoRollLayout rollLayout(std::int64_t lengthBars) {
    return PianoRollLayout{28, totalSteps(lengthBars), 2, 1};
}

const PianoRollPalette& rollPalette() {
    static const PianoRollPalette p = [] {
        PianoRollPalette q;
        q.blackKeyRow = ui::Color::rgb(0.1, 0.1, 0.1, 0.4);
        q.labelText = ui::Color::rgb(0.5, 0.5, 0.5);
        q.selectedRed = {0.3, 0.2};
        q.selectedGreen = {0.4, 0.4};
        q.selectedBlue = {0.4, 0.6};
        q.drawnNote = ui::Color::rgb(0.4, 0.6, 1.0);
        q.playheadGlowAlpha = 0.25;
        q.playheadGlowWidth = 4;
        q.playheadLineAlpha = 0.9;
        q.playheadLineWidth = 1.5;
        return q;
    }();
    return p;
}

}  // namespace playheads

namespace {

constexpr ui::Color kPanelMarquee = ui::Color::rgb(0.5, 0.8, 1.0);

}  // namespace

PlayheadsRollLayer::PlayheadsRollLayer() {
    setName("playheads-roll");
    setBackgroundColor(kRollBackground);
    setCornerRadius(3);
    setMasksToBounds(true);
    setBorderWidth(kRollBorderWidth);
    setBorderColor(kRollBorder);
}

void PlayheadsRollLayer::setState(State state) {
    state_ = std::move(state);
    ++redrawRequests_;
    setNeedsDisplay();
}

PianoRollGeometry PlayheadsRollLayer::geometry() const {
    return {playheads::rollLayout(state_.sequence.lengthBars), bounds().size.width, bounds().size.height};
}

std::vector<std::pair<std::size_t, double>> PlayheadsRollLayer::visiblePlayheads() const {
    std::vector<std::pair<std::size_t, double>> out;
    if (!state_.isPlaying || state_.playheadCount <= 0) return out;
    const std::size_t n = std::min({static_cast<std::size_t>(state_.playheadCount), state_.playheadEnabled.size(),
                                    state_.playheadPositions.size()});
    const PianoRollGeometry g = geometry();
    for (std::size_t m = 0; m < n; ++m) {
        if (!state_.playheadEnabled[m]) continue;
        if (const auto x = g.playheadX(state_.playheadPositions[m])) out.emplace_back(m, *x);
    }
    return out;
}

void PlayheadsRollLayer::draw(ui::Painter& painter, bool flippedContext) const {
    withUprightContent(painter, flippedContext, [&] { drawContents(painter); });
}

void PlayheadsRollLayer::drawContents(ui::Painter& painter) const {
    const PianoRollGeometry g = geometry();
    const PianoRollPalette& p = playheads::rollPalette();
    const int offset = state_.pitchOffset;
    painter.save();
    drawGrid(painter, g, p, offset);
    painter.save();
    painter.clipRect(g.grid());
    for (const auto& note : state_.sequence.notes) {
        if (!pitchVisible(note.pitch, offset)) continue;
        drawNote(painter, g, p, note, offset, state_.selectedIDs.contains(note.id));
    }
    const auto& colors = playheadColors();
    for (const auto& [m, x] : visiblePlayheads()) drawPlayhead(painter, g, p, x, colors[m % colors.size()]);
    painter.restore();
    if (const auto* marquee = std::get_if<playheads::MarqueeSelect>(&state_.mouseMode)) {
        const ui::Rect r = playheads::spannedRect(marquee->origin, marquee->current);
        painter.fillRect(r, kPanelMarquee.withAlpha(0.1));
        ui::StrokeStyle s;
        s.color = kPanelMarquee.withAlpha(0.8);
        s.width = 0.75;
        s.dash = {4, 3};
        s.dashPhase = 0;
        painter.strokePath(ui::Path::rect(r), s);
    } else if (const auto* drawing = std::get_if<playheads::DrawingNote>(&state_.mouseMode)) {
        drawNoteBeingDrawn(painter, g, p, drawing->startStep, drawing->currentStep, drawing->pitch, offset);
    }
    drawScrollbar(painter, g, p, offset);
    if (state_.velocityTooltip)
        drawVelocityLabel(painter, p, state_.velocityTooltip->text, state_.velocityTooltip->position);
    painter.restore();
}

}  // namespace qv
