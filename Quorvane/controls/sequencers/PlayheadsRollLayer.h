// The multi-playhead sequencer's piano roll: a pattern of 1 to 8 bars (16
// steps a bar) by 24 pitch rows, octave labels on the left and a pitch
// scrollbar on the right, the notes with a multiple selection, one line per
// enabled playhead while the transport runs, the rubber band, the note
// being drawn and the velocity label. It keeps a copy of what it draws,
// filled by its control before every redraw. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "Quorvane/controls/sequencers/PianoRollGeometry.h"
#include "Quorvane/controls/sequencers/PlayheadsEditing.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"
#include "platform/ui/Layer.h"

namespace qv {

namespace playheads {
// The playheads roll's shape: a 28-point gutter, a column per step of the
// pattern, notes at least 2 points wide.
pianoroll::PianoRollLayout rollLayout(std::int64_t lengthBars);
// Steps of a pattern: 16 a bar, at least one.
int totalSteps(std::int64_t lengthBars);
const pianoroll::PianoRollPalette& rollPalette();
}  // namespace playheads

using PlayheadsMouseMode = std::variant<playheads::DrawingNote, playheads::MovingNotes, playheads::ResizingNote,
                                        playheads::MarqueeSelect, playheads::DuplicatingNotes,
                                        playheads::DraggingVelocity, playheads::Idle, playheads::DraggingScrollbar>;

class PlayheadsRollLayer final : public ui::Layer {
public:
    static std::shared_ptr<PlayheadsRollLayer> make() {
        return std::shared_ptr<PlayheadsRollLayer>(new PlayheadsRollLayer());
    }
    const char* typeName() const override { return "PlayheadsRollLayer"; }
    bool drawsRetainedContent() const override { return true; }

    struct State {
        PlayheadsSequenceData sequence{{}, 4};
        std::set<UUID> selectedIDs;
        int pitchOffset = pianoroll::kDefaultPitchOffset;
        // The `enabled` of each playhead configuration (live values applied).
        std::vector<bool> playheadEnabled;
        std::int64_t playheadCount = 0;
        std::vector<double> playheadPositions;
        bool isPlaying = false;
        PlayheadsMouseMode mouseMode = playheads::Idle{};
        std::optional<playheads::VelocityTooltip> velocityTooltip;
        bool operator==(const State&) const = default;
    };
    // Stores what to draw and asks for a redraw.
    void setState(State state);
    const State& state() const { return state_; }
    std::uint64_t redrawRequests() const { return redrawRequests_; }

    // The geometry at the layer's size for the drawn pattern's length.
    pianoroll::PianoRollGeometry geometry() const;
    // The x of each playhead drawn, in drawing order: enabled ones among the
    // first min(count, configurations, positions), inside the grid.
    std::vector<std::pair<std::size_t, double>> visiblePlayheads() const;

    // The whole drawing in bounds coordinates, y down.
    void drawContents(ui::Painter& painter) const;

protected:
    void draw(ui::Painter& painter, bool flippedContext) const override;

private:
    PlayheadsRollLayer();
    State state_;
    std::uint64_t redrawRequests_ = 0;
};

}  // namespace qv
