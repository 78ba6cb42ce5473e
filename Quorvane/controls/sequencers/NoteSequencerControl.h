// NoteSequencerControl: the first row of a note sequencer's panel, a small
// piano roll over the node's 16-step pattern. It edits a working copy of the
// pattern with the mouse (draw, move, resize, delete, velocity), stores each
// edit in the processor at once and sends it to the studio's engine, and
// moves the playhead on a 33 ms timer while the sequencer runs.
//
// The engine is held weakly: once it is gone an edit still changes the
// processor and the roll, and nothing is sent. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/NoteSequencerRollLayer.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

class EngineThread;
class NoteSequencerProcessor;

class NoteSequencerControl final : public NodeControl,
                                   public ScrollWheelResponsiveControl,
                                   public ViewStateCarrying,
                                   public std::enable_shared_from_this<NoteSequencerControl> {
public:
    static constexpr double kHeight = 172;
    static constexpr double kRepaintInterval = 0.033;

    // The two ways an edit of the pattern is sent.
    enum class SequenceCommand { set, preview };

    static std::shared_ptr<NoteSequencerControl> make(std::shared_ptr<NoteSequencerProcessor> processor,
                                                      const UUID& nodeID, const std::shared_ptr<EngineThread>& engine);
    NoteSequencerControl(std::shared_ptr<NoteSequencerProcessor> processor, const UUID& nodeID,
                         const std::shared_ptr<EngineThread>& engine);
    ~NoteSequencerControl() override;
    NoteSequencerControl(const NoteSequencerControl&) = delete;
    NoteSequencerControl& operator=(const NoteSequencerControl&) = delete;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override { return mouseDownWithClickCount(at, frame, 1); }
    bool mouseDownWithClickCount(ui::Point at, ui::Rect frame, int clickCount) override;
    void mouseDragged(ui::Point to, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void updateRuntime(const CanvasRuntimeStore::NodeState& state) override {
        applyDisplayState(state.liveDisplayState);
    }
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    // Always consumed.
    bool scrollWheel(double deltaX, double deltaY, bool hasPreciseDeltas) override;

    // The gestures, at points in roll coordinates (y down from the roll's top).
    void handleMouseDown(std::uint64_t modifierFlags, int clickCount, ui::Point at);
    void handleMouseDragged(ui::Point to);
    void handleMouseUp();
    void handleScrollWheel(bool precise, double deltaY);
    void scrollToScrollbarPosition(ui::Point at);

    // The roll's mapping, at its current size and scroll position.
    pianoroll::PianoRollGeometry geometry() const { return rollLayer_->geometry(); }
    int stepAt(double x) const { return geometry().stepAt(x); }
    std::uint8_t pitchAt(double y) const { return geometry().pitchAt(y, pitchOffset_); }
    double xForStep(double s) const { return geometry().xForStep(s); }
    // The note under a point, the last in the pattern first (it is drawn on
    // top); none outside the grid or the visible rows.
    std::optional<PlayheadsNoteData> noteAt(ui::Point at) const;

    // The runtime refresh: "noteSequencer.currentStep" (rounded) and
    // "isRunning" (at least 0.5); a key that is missing keeps its value.
    void applyDisplayState(const LiveDisplayValues& state);
    // Takes the processor's pattern when its notes differ from the working copy's.
    void reloadFromConfig();
    void syncRollLayer();
    // The one way an edit leaves the control: working copy, processor, engine.
    void commitSequence(std::vector<PlayheadsNoteData> notes, std::int64_t lengthBars, SequenceCommand command);
    void previewNote(const PlayheadsNoteData& note);

    // Play rebuilds the panel: the selected note and the pitch scroll stay.
    std::shared_ptr<const void> viewState() const override;
    void restoreViewState(const std::shared_ptr<const void>& state) override;

    const UUID& nodeID() const { return nodeID_; }
    const std::shared_ptr<NoteSequencerRollLayer>& rollLayer() const { return rollLayer_; }
    const PlayheadsSequenceData& currentSequence() const { return currentSequence_; }
    const std::optional<UUID>& selectedNoteID() const { return selectedNoteID_; }
    int pitchOffset() const { return pitchOffset_; }
    std::int64_t currentStep() const { return currentStep_; }
    bool isRunning() const { return isRunning_; }
    const NoteSequencerMouseMode& mouseMode() const { return mouseMode_; }
    const std::optional<VelocityTooltip>& velocityTooltip() const { return velocityTooltip_; }
    bool hasAnimationTimer() const { return animationTimer_.has_value(); }
    // How many timers were made since creation.
    int animationTimersMade() const { return animationTimersMade_; }

private:
    void updateAnimationTimer();
    void cancelAnimationTimer();
    ui::Point rollPoint(ui::Point controlPoint) const;

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<NoteSequencerProcessor> processor_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    std::shared_ptr<NoteSequencerRollLayer> rollLayer_;
    PlayheadsSequenceData currentSequence_;
    std::optional<UUID> selectedNoteID_;
    int pitchOffset_ = pianoroll::kDefaultPitchOffset;
    std::int64_t currentStep_ = -1;
    bool isRunning_ = false;
    NoteSequencerMouseMode mouseMode_ = notesequencer::Idle{};
    std::optional<VelocityTooltip> velocityTooltip_;
    std::optional<ui::Cancellable> animationTimer_;
    int animationTimersMade_ = 0;
};

}  // namespace qv
