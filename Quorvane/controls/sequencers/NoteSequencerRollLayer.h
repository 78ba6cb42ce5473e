// The note sequencer's piano roll: 16 steps by 24 pitch rows with octave
// labels on the left and a pitch scrollbar on the right, the pattern's
// notes, the selection, the playhead while the sequencer runs, the note
// being drawn and the velocity label. It keeps a copy of what it draws,
// filled by its control before every redraw. The playhead is a sublayer of
// its own, so that while the sequencer plays a frame repaints its column and
// the rest of the roll stays as it was drawn. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "Quorvane/controls/sequencers/PianoRollGeometry.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"
#include "platform/ui/Layer.h"

namespace qv {

// The gesture in progress. `original` is the whole pattern at mouse-down:
// every drag step applies the total movement to a fresh copy of it.
namespace notesequencer {
using pianoroll::DraggingScrollbar;
using pianoroll::DrawingNote;
using pianoroll::Idle;
using pianoroll::ResizingNote;
struct MovingNote {
    UUID id;
    int anchorStep = 0;
    int anchorPitch = 0;
    PlayheadsSequenceData original;
    bool operator==(const MovingNote&) const = default;
};
struct DraggingVelocity {
    UUID id;
    double startY = 0;
    PlayheadsSequenceData original;
    std::uint8_t originalVelocity = 0;
    bool operator==(const DraggingVelocity&) const = default;
};
}  // namespace notesequencer

using NoteSequencerMouseMode =
    std::variant<notesequencer::DrawingNote, notesequencer::MovingNote, notesequencer::ResizingNote,
                 notesequencer::DraggingVelocity, notesequencer::Idle, notesequencer::DraggingScrollbar>;

using VelocityTooltip = pianoroll::VelocityTooltip;

// The note sequencer's shape and colours among the rolls.
inline constexpr pianoroll::PianoRollLayout kNoteSequencerRollLayout{30, 16, 3, 1};

class NoteSequencerRollLayer final : public ui::Layer {
public:
    static std::shared_ptr<NoteSequencerRollLayer> make() {
        return std::shared_ptr<NoteSequencerRollLayer>(new NoteSequencerRollLayer());
    }
    const char* typeName() const override { return "NoteSequencerRollLayer"; }
    bool drawsRetainedContent() const override { return true; }

    struct State {
        PlayheadsSequenceData sequence{{}, 4};
        std::optional<UUID> selectedID;
        int pitchOffset = pianoroll::kDefaultPitchOffset;
        double playheadPosition = -1;
        bool isRunning = false;
        NoteSequencerMouseMode mouseMode = notesequencer::Idle{};
        std::optional<VelocityTooltip> velocityTooltip;
        bool operator==(const State&) const = default;
    };
    // Stores what to draw; asks for a redraw unless only the playhead moved.
    void setState(State state);
    const State& state() const { return state_; }
    // How often a redraw was asked for since creation.
    std::uint64_t redrawRequests() const { return redrawRequests_; }

    pianoroll::PianoRollGeometry geometry() const;
    static const pianoroll::PianoRollPalette& palette();

    // The whole drawing in bounds coordinates, y down (the playhead only
    // when asked: painting shows it through its sublayer).
    void drawContents(ui::Painter& painter, bool withPlayhead = true) const;
    // The playhead's sublayer (hidden while none is drawn).
    const ui::Layer& playheadLayer() const { return *playhead_; }

protected:
    void draw(ui::Painter& painter, bool flippedContext) const override;

private:
    NoteSequencerRollLayer();
    void placePlayhead();
    State state_;
    std::shared_ptr<ui::Layer> playhead_;
    std::uint64_t redrawRequests_ = 0;
};

}  // namespace qv
