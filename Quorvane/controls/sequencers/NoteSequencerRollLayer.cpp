/*
 * Draws a piano roll into a retained layer and keeps the moving playhead in a sublayer of its own.
 * A new state is compared with the stored one: a difference beyond the playhead position and the
 * running flag asks for a repaint of the roll, and the sublayer is placed again in every case.
 * Painting gathers the stored state into a scene for the shared roll drawing. Geometry is worked
 * out from the current bounds at each call, so drawing and playhead placement use the same
 * measurements.
 */
#include "Quorvane/controls/sequencers/NoteSequencerRollLayer.h"

#include <utility>

#include "Quorvane/controls/sequencers/PianoRollDrawing.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Theme.h"

namespace qv {

using namespace pianoroll;

namespace {

// The playhead's line and glow, centred in a band as tall as the grid.
class RollPlayheadLayer final : public ui::Layer {
public:
    static std::shared_ptr<RollPlayheadLayer> make() {
        return std::shared_ptr<RollPlayheadLayer>(new RollPlayheadLayer());
    }
    const char* typeName() const override { return "RollPlayheadLayer"; }
    bool drawsRetainedContent() const override { return true; }
    bool snapsToDevicePixels() const override { return true; }
    // The band's width: the glow and a point for antialiasing on each side.
    static double width(const PianoRollPalette& p) { return p.playheadGlowWidth + 2; }

protected:
    void draw(ui::Painter& painter, bool flippedContext) const override {
        withUprightContent(painter, flippedContext, [&] {
            const ui::Rect b = bounds();
            const double x = b.midX();
            const PianoRollPalette& p = NoteSequencerRollLayer::palette();
            const ui::Color c = ui::Theme::accent();
            // Upright bands as filled boxes: what a butt-capped stroke covers,
            // without the stroker's cost on every frame of a moving playhead.
            const auto band = [&](double width, double alpha) {
                // x is the centre, so half the width goes to each side: at x 10 a width of 4
                // covers 8 to 12.
                painter.fillRect({{x - width / 2, b.minY()}, {width, b.size.height}}, c.withAlpha(alpha));
            };
            band(p.playheadGlowWidth, p.playheadGlowAlpha);
            band(p.playheadLineWidth, p.playheadLineAlpha);
        });
    }

private:
    RollPlayheadLayer() { setName("playhead"); }
};

}  // namespace

NoteSequencerRollLayer::NoteSequencerRollLayer() {
    setName("note-sequencer-roll");
    styleRollLayer(*this, 7);
    playhead_ = RollPlayheadLayer::make();
    // With the anchor in the corner, the position set in placePlayhead is the band's corner and
    // not its centre.
    playhead_->setAnchorPoint({0, 0});
    playhead_->setHidden(true);
    addSublayer(playhead_);
}

void NoteSequencerRollLayer::setState(State state) {
    // Counted before the comparison, so a call with an equal state raises it too.
    ++redrawRequests_;
    if (!(state == state_)) {
        // While it plays, most states differ from the last by the playhead only.
        State moved = state_;
        // Taking these two fields from the new state hides them from the comparison: a move from
        // position 3 to 3.5 alone compares equal and skips the repaint.
        moved.playheadPosition = state.playheadPosition;
        moved.isRunning = state.isRunning;
        // Must be worked out before state is moved from below.
        const bool onlyPlayhead = moved == state;
        state_ = std::move(state);
        if (!onlyPlayhead) setNeedsDisplay();
    }
    // Also after a resize: the control hands its state again.
    placePlayhead();
}

// Hides the sublayer when the sequencer is stopped, the position is negative or the geometry gives
// no x for it.
void NoteSequencerRollLayer::placePlayhead() {
    const PianoRollGeometry g = geometry();
    const auto x = state_.isRunning && state_.playheadPosition >= 0 ? g.playheadX(state_.playheadPosition)
                                                                    : std::optional<double>();
    if (!x) {
        playhead_->setHidden(true);
        return;
    }
    const double w = RollPlayheadLayer::width(palette());
    const ui::Rect grid = g.grid();
    playhead_->setBounds({{0, 0}, {w, grid.size.height}});
    playhead_->setPosition({*x - w / 2, grid.minY()});
    playhead_->setHidden(false);
}

PianoRollGeometry NoteSequencerRollLayer::geometry() const {
    return {kNoteSequencerRollLayout, bounds().size.width, bounds().size.height};
}

const PianoRollPalette& NoteSequencerRollLayer::palette() {
    static const PianoRollPalette p{};
    return p;
}

void NoteSequencerRollLayer::draw(ui::Painter& painter, bool flippedContext) const {
    withUprightContent(painter, flippedContext, [&] { drawContents(painter, false); });
}

void NoteSequencerRollLayer::drawContents(ui::Painter& painter, bool withPlayhead) const {
    const PianoRollGeometry g = geometry();
    RollScene scene;
    scene.notes = state_.sequence.notes;
    scene.isSelected = [this](const PlayheadsNoteData& note) {
        return state_.selectedID && *state_.selectedID == note.id;
    };
    scene.pitchOffset = state_.pitchOffset;
    if (withPlayhead && state_.isRunning && state_.playheadPosition >= 0) {
        if (const auto x = g.playheadX(state_.playheadPosition)) scene.playheads.push_back({*x, ui::Theme::accent()});
    }
    // Null in every other mouse mode. Like the tooltip below, it points into state_, so the scene
    // must not outlive this call.
    scene.drawing = std::get_if<DrawingNote>(&state_.mouseMode);
    if (state_.velocityTooltip) scene.velocityTooltip = &*state_.velocityTooltip;
    drawRoll(painter, g, palette(), scene);
}

}  // namespace qv
