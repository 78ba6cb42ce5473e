// PlayheadsControl: the whole body of a multi-playhead sequencer node. A top
// bar (PLAY, CLEAR, transpose, bars, tempo, external clock), the piano roll
// in the middle, and below it one row per playhead (a coloured selector and
// an enabled checkbox) beside the settings of the selected playhead.
//
// The control reads the processor (configuration and live state, each
// copied under its lock) and changes nothing there: every change goes to the
// studio's engine as a command. The engine is held weakly, and so is the
// control by every closure it hands out; once either is gone they do
// nothing. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/PlayheadsEditing.h"
#include "Quorvane/controls/sequencers/PlayheadsRollLayer.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class ArcKnobControl;
class EngineThread;
class MIDILearnDecorator;
class PickerControl;
class PlayheadsProcessor;
struct EngineCommand;
class StepperControl;
class ToggleControl;
struct PlayheadConfigData;

// The look of one of the panel's own buttons, drawn into the control's layer.
struct PlayheadsButtonChrome {
    std::string title;
    ui::Color accent;
    std::shared_ptr<ui::Layer> backgroundLayer;
    std::shared_ptr<ui::TextLayer> textLayer;
    std::shared_ptr<ui::Layer> symbolLayer;
    std::optional<std::string> symbolName;
    ui::Rect frame{};
    bool isPressed = false;

    PlayheadsButtonChrome(std::string title, ui::Color accent, std::optional<std::string> symbolName);
    void setFrame(ui::Rect r);
    void setHidden(bool hidden);
    // The transport look: pressed, else active, else idle.
    void updateLook(bool active);
};

// Which button is drawn pressed.
struct PlayheadsPressedButton {
    enum class Kind { transport, selector };
    Kind kind = Kind::transport;
    int index = 0;
    static PlayheadsPressedButton transport(int i) { return {Kind::transport, i}; }
    static PlayheadsPressedButton selector(int i) { return {Kind::selector, i}; }
    bool operator==(const PlayheadsPressedButton&) const = default;
};

class PlayheadsControl final : public NodeControl,
                               public BodyHeightAwareControl,
                               public ScrollWheelResponsiveControl,
                               public MIDILearnStateRefreshing,
                               public HoveredValuePortResponsive,
                               public PressFeedbackControllable,
                               public std::enable_shared_from_this<PlayheadsControl> {
public:
    static constexpr double kRepaintInterval = 0.033;
    static constexpr double kFollowInterval = 1.0 / 15.0;
    static constexpr int kMaxPitchOffset = pianoroll::kMaxPitchOffset;

    // Builds, configures MIDI learn, refreshes and starts the repaint task
    // when the transport runs.
    static std::shared_ptr<PlayheadsControl> make(std::shared_ptr<PlayheadsProcessor> processor, const UUID& nodeID,
                                                  const std::shared_ptr<EngineThread>& engine);
    PlayheadsControl(std::shared_ptr<PlayheadsProcessor> processor, const UUID& nodeID,
                     const std::shared_ptr<EngineThread>& engine);
    ~PlayheadsControl() override;
    PlayheadsControl(const PlayheadsControl&) = delete;
    PlayheadsControl& operator=(const PlayheadsControl&) = delete;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override;
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override { return mouseDownWithClickCount(at, frame, 1); }
    bool mouseDownWithClickCount(ui::Point at, ui::Rect frame, int clickCount) override;
    void mouseDragged(ui::Point to, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    void updateRuntime(const CanvasRuntimeStore::NodeState&) override { refreshFromProcessor(); }
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    AccessibilityAdjustable* accessibilityAdjustable(const std::string& identifier) override {
        return childAdjustable(childControls_, identifier);
    }
    void teardown() override;

    void setBodyHeight(double height) override { bodyHeight_ = height; }
    bool scrollWheel(double, double deltaY, bool hasPreciseDeltas) override {
        return handleScrollWheel(hasPreciseDeltas, deltaY);
    }
    void refreshMIDILearnState() override;
    void hoveredValuePortDidChange(const std::optional<std::string>& portID) override;
    void setPressed(bool pressed) override;

    // The panel's refresh from the processor, and the roll's from the live state.
    void refreshFromProcessor();
    void syncRollLayer();

    // The buttons.
    void togglePlayback();
    void clearSequence();
    void setPressedButton(std::optional<PlayheadsPressedButton> button);
    void configureSelectedPlayheadMIDILearn();
    // The configuration edits: playhead k's enabled flag, and one field of
    // the selected playhead. Both post the copy even when the playhead is
    // missing from it.
    void setPlayheadEnabled(int index, bool enabled);
    void editSelectedPlayhead(const std::function<void(PlayheadConfigData&)>& change);

    // The roll's gestures, at points in roll coordinates.
    void handleMouseDown(std::uint64_t modifierFlags, int clickCount, ui::Point at);
    void handleMouseDragged(ui::Point to);
    void handleMouseUp(std::uint64_t modifierFlags, ui::Point at);
    // True when the event was consumed.
    bool handleScrollWheel(bool precise, double deltaY);
    void scrollToScrollbarPosition(ui::Point at);

    // The roll's mapping for the live pattern's length, at the roll's size.
    pianoroll::PianoRollGeometry rollGeometry() const;
    int stepAt(double x) const { return rollGeometry().stepAt(x); }
    std::uint8_t pitchAt(double y) const { return rollGeometry().pitchAt(y, pianoRollPitchOffset_); }
    // The first note of the live pattern under a point; none outside the grid.
    std::optional<PlayheadsNoteData> noteAt(ui::Point at) const;

    // The sequence commands of the gestures.
    void previewSequence(std::vector<PlayheadsNoteData> notes, std::int64_t lengthBars);
    void commitPreviewedSequence();
    void replaceSequence(std::vector<PlayheadsNoteData> notes, std::int64_t lengthBars);

    // State, for the host and tests.
    const UUID& nodeID() const { return nodeID_; }
    int selectedPlayheadIdx() const { return selectedPlayheadIdx_; }
    void setSelectedPlayheadIdx(int index) { selectedPlayheadIdx_ = index; }
    const std::set<UUID>& selectedNoteIDs() const { return selectedNoteIDs_; }
    void setSelectedNoteIDs(std::set<UUID> ids) { selectedNoteIDs_ = std::move(ids); }
    int pianoRollPitchOffset() const { return pianoRollPitchOffset_; }
    void setPianoRollPitchOffset(int offset) { pianoRollPitchOffset_ = offset; }
    const PlayheadsMouseMode& mouseMode() const { return mouseMode_; }
    const std::optional<PlayheadsSequenceData>& previewSequenceDraft() const { return previewSequenceDraft_; }
    const std::optional<playheads::VelocityTooltip>& velocityTooltip() const { return velocityTooltip_; }
    const std::optional<ui::Point>& lastMousePoint() const { return lastMousePoint_; }
    const std::optional<std::string>& hoveredValuePortID() const { return hoveredValuePortID_; }
    std::optional<PlayheadsPressedButton> pressedButton() const { return pressedButton_; }
    bool hasAnimationTimer() const { return animationTimer_.has_value(); }
    const std::shared_ptr<PlayheadsRollLayer>& rollLayer() const { return rollLayer_; }
    const std::vector<PlayheadsButtonChrome>& transportButtons() const { return transportButtons_; }
    const std::vector<PlayheadsButtonChrome>& selectorButtons() const { return selectorButtons_; }
    const std::vector<std::shared_ptr<NodeControl>>& childControls() const { return childControls_; }
    std::shared_ptr<NodeControl> activeChild() const { return activeChild_.lock(); }
    const std::map<std::string, std::shared_ptr<MIDILearnDecorator>>& midiLearnDecorators() const {
        return midiLearnDecorators_;
    }
    const std::shared_ptr<StepperControl>& transposeStepper() const { return transposeStepper_; }
    const std::shared_ptr<StepperControl>& barsStepper() const { return barsStepper_; }
    const std::shared_ptr<StepperControl>& bpmStepper() const { return bpmStepper_; }
    const std::shared_ptr<ToggleControl>& extClockToggle() const { return extClockToggle_; }
    const std::shared_ptr<ToggleControl>& forwardClockToggle() const { return forwardClockToggle_; }
    const std::shared_ptr<ToggleControl>& forwardInToggle() const { return forwardInToggle_; }
    const std::shared_ptr<PickerControl>& directionPicker() const { return directionPicker_; }
    const std::shared_ptr<PickerControl>& speedPicker() const { return speedPicker_; }
    const std::shared_ptr<PickerControl>& channelPicker() const { return channelPicker_; }
    const std::shared_ptr<ToggleControl>& invertToggle() const { return invertToggle_; }
    const std::shared_ptr<ArcKnobControl>& startKnob() const { return startKnob_; }
    const std::shared_ptr<ArcKnobControl>& octaveKnob() const { return octaveKnob_; }
    const std::shared_ptr<ArcKnobControl>& pitchKnob() const { return pitchKnob_; }
    const std::shared_ptr<ArcKnobControl>& velocityKnob() const { return velocityKnob_; }
    const std::vector<std::shared_ptr<ToggleControl>>& enabledToggles() const { return enabledToggles_; }

    // The fixed option tables.
    static const std::vector<std::string>& directionLabels();
    static const std::vector<std::string>& speedLabels();
    static const std::vector<std::string>& channelLabels();

private:
    void build();
    void configureMIDILearnPorts();
    void applyHoveredValuePort();
    void updateSelectorButtonLook(int row, bool selected, bool enabled);
    void updateAnimationTimer();
    void stopAnimationTimer();
    bool transportRunning() const;
    PlayheadsSequenceData liveSequence() const;
    void post(const EngineCommand& command) const;
    MIDILearnDescriptor descriptor(std::string portID, std::string displayName, MIDILearnRange range,
                                   MIDILearnTriggerMode mode, MIDILearnDotPlacement placement, bool clears) const;
    ui::Point rollPoint(ui::Point controlPoint) const;
    static ui::Point childPoint(const NodeControl& child, ui::Point p);

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<PlayheadsProcessor> processor_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    double bodyHeight_ = playheads::kMinimumHeight;
    int selectedPlayheadIdx_ = 0;
    std::set<UUID> selectedNoteIDs_;
    int pianoRollPitchOffset_ = pianoroll::kDefaultPitchOffset;
    std::optional<std::string> hoveredValuePortID_;
    std::optional<ui::Point> lastMousePoint_;
    std::optional<PlayheadsSequenceData> previewSequenceDraft_;
    PlayheadsMouseMode mouseMode_ = playheads::Idle{};
    std::optional<playheads::VelocityTooltip> velocityTooltip_;
    std::optional<ui::Cancellable> animationTimer_;
    // Stopped or running, the roll shows a configuration changed elsewhere
    // (the editor window) once the engine took it, not at the next runtime update.
    ui::Cancellable followTimer_;
    std::weak_ptr<const void> shownConfig_;
    std::shared_ptr<ui::Layer> dividerLayer_;
    std::shared_ptr<ui::Layer> topDivider1Layer_;
    std::shared_ptr<ui::Layer> topDivider2Layer_;
    std::shared_ptr<PlayheadsRollLayer> rollLayer_;
    std::vector<PlayheadsButtonChrome> transportButtons_;
    std::vector<PlayheadsButtonChrome> selectorButtons_;
    std::optional<PlayheadsPressedButton> pressedButton_;
    std::shared_ptr<StepperControl> transposeStepper_;
    std::shared_ptr<StepperControl> barsStepper_;
    std::shared_ptr<StepperControl> bpmStepper_;
    std::shared_ptr<ToggleControl> extClockToggle_;
    std::shared_ptr<ToggleControl> forwardClockToggle_;
    std::shared_ptr<ToggleControl> forwardInToggle_;
    std::shared_ptr<PickerControl> directionPicker_;
    std::shared_ptr<PickerControl> speedPicker_;
    std::shared_ptr<PickerControl> channelPicker_;
    std::shared_ptr<ToggleControl> invertToggle_;
    std::shared_ptr<ArcKnobControl> startKnob_;
    std::shared_ptr<ArcKnobControl> octaveKnob_;
    std::shared_ptr<ArcKnobControl> pitchKnob_;
    std::shared_ptr<ArcKnobControl> velocityKnob_;
    std::vector<std::shared_ptr<ToggleControl>> enabledToggles_;
    std::vector<std::shared_ptr<NodeControl>> childControls_;
    std::weak_ptr<NodeControl> activeChild_;
    std::map<std::string, std::shared_ptr<MIDILearnDecorator>> midiLearnDecorators_;
    bool built_ = false;
};

}  // namespace qv
