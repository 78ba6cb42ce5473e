/*
 * Draws the roll from a state copy that its control hands over through setState, which also asks
 * for the redraw. The drawing itself turns that state into a scene of notes, playhead lines,
 * rubber band and labels and passes it to the shared roll drawing. Geometry is computed from the
 * pattern length and the layer's bounds at each use, so it cannot go stale after a resize.
 */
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
    // The cap comes before the multiplication: 1,000,000 bars give 16,000,000 steps, which fits an
    // int.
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

PlayheadsRollLayer::PlayheadsRollLayer() {
    setName("playheads-roll");
    styleRollLayer(*this, 3);
}

void PlayheadsRollLayer::setState(State state) {
    // An equal state is not filtered out, so each call counts as a redraw request.
    state_ = std::move(state);
    ++redrawRequests_;
    setNeedsDisplay();
}

PianoRollGeometry PlayheadsRollLayer::geometry() const {
    return {playheads::rollLayout(state_.sequence.lengthBars), bounds().size.width, bounds().size.height};
}

std::vector<std::pair<std::size_t, double>> PlayheadsRollLayer::visiblePlayheads() const {
    std::vector<std::pair<std::size_t, double>> out;
    // A negative count must leave here, as the conversion to size_t below would make it huge.
    if (!state_.isPlaying || state_.playheadCount <= 0) return out;
    const std::size_t n = std::min({static_cast<std::size_t>(state_.playheadCount), state_.playheadEnabled.size(),
                                    state_.playheadPositions.size()});
    const PianoRollGeometry g = geometry();
    for (std::size_t m = 0; m < n; ++m) {
        if (!state_.playheadEnabled[m]) continue;
        // Keeps the original index, so a playhead's colour stays the same when an earlier one is
        // disabled or outside the grid.
        if (const auto x = g.playheadX(state_.playheadPositions[m])) out.emplace_back(m, *x);
    }
    return out;
}

void PlayheadsRollLayer::draw(ui::Painter& painter, bool flippedContext) const {
    withUprightContent(painter, flippedContext, [&] { drawContents(painter); });
}

void PlayheadsRollLayer::drawContents(ui::Painter& painter) const {
    RollScene scene;
    scene.notes = state_.sequence.notes;
    scene.isSelected = [this](const PlayheadsNoteData& note) { return state_.selectedIDs.contains(note.id); };
    scene.pitchOffset = state_.pitchOffset;
    const auto& colors = playheadColors();
    for (const auto& [m, x] : visiblePlayheads()) scene.playheads.push_back({x, colors[m % colors.size()]});
    if (const auto* marquee = std::get_if<playheads::MarqueeSelect>(&state_.mouseMode))
        scene.marquee = playheads::spannedRect(marquee->origin, marquee->current);
    // Points into state_, or is null in other modes, so the scene must not outlive this call.
    scene.drawing = std::get_if<DrawingNote>(&state_.mouseMode);
    if (state_.velocityTooltip) scene.velocityTooltip = &*state_.velocityTooltip;
    drawRoll(painter, geometry(), playheads::rollPalette(), scene);
}

}  // namespace qv
