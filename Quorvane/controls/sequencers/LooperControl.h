// LooperControl: the whole panel of a looper node as one row. A position
// counter and a status line with a coloured dot, five transport buttons and
// six action buttons (undo, redo, double, halve, export and import of the
// loop as a MIDI file), four knobs and six pickers bound to the looper's
// configuration, a metronome check box and, while the metronome is on, a
// click volume bar and an output device picker.
//
// The engine is held weakly: once the studio's engine is gone, presses and
// edits post nothing but still show their feedback. Every setting is changed
// through a posted configuration record, never written here, so the panel
// follows the configuration once the engine applied it. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "platform/base/UUID.h"

namespace qv::ui {
class Alerts;
class FilePanels;
class Layer;
class TextLayer;
}  // namespace qv::ui

namespace qv {

class ArcKnobControl;
class EngineThread;
class LooperProcessor;
class MIDILearnDecorator;
class PickerControl;
class ToggleControl;
class ToolProcessor;
enum class LooperTransport : std::uint8_t;

// The panel builder of the looper kind: one LooperControl, none when the
// processor is not a looper.
std::vector<std::shared_ptr<NodeControl>> makeLooperControls(const std::shared_ptr<ToolProcessor>& processor,
                                                             const UUID& nodeID,
                                                             const std::shared_ptr<EngineThread>& engine);

// --- the rules the panel is drawn by, as plain functions --------------------------

// Where everything sits at a width, y down from the control's top.
struct LooperLayout {
    double height = 0;
    ui::Rect count, statusDot, status;
    std::array<ui::Rect, 5> transport{};  // REC, OVR, PLAY, STOP, CLR
    std::array<ui::Rect, 6> actions{};    // Undo, Redo, ×2, ÷2, Export .mid, Import .mid
    ui::Rect divider1, divider2, divider3;
    bool divider3Shown = false;
    std::array<ui::Point, 4> knobOrigins{};  // Swing, Prob, Fdbk, Trans
    double knobWidth = 62;
    std::array<double, 6> pickerY{};  // Rec Len ... Monitor
    double pickerX = 148;
    double pickerWidth = 0;
    double toggleY = 0;
    double toggleWidth = 0;
    ui::Rect volumeLabel, volumeTrack, volumePill;
    double outputPickerY = 0;
    double outputPickerWidth = 0;
};
inline constexpr double kLooperHeightMetronomeOff = 327;
inline constexpr double kLooperHeightMetronomeOn = 395;
// The margin above and below the volume track that still starts a drag.
inline constexpr double kLooperVolumeGrab = 6;
LooperLayout looperLayout(double width, bool metronome);
// A button's title inside its frame.
ui::Rect looperButtonTextFrame(ui::Rect button);

struct LooperButtonState {
    bool disabled = false;
    bool lit = false;
    bool operator==(const LooperButtonState&) const = default;
};
// Transport button 0 to 4 (REC, OVR, PLAY, STOP, CLR) in a transport state;
// another index is disabled.
LooperButtonState looperTransportButtonState(LooperTransport transport, int index);
// Action button 0 to 5 (Undo, Redo, ×2, ÷2, Export .mid, Import .mid).
bool looperActionDisabled(int index, LooperTransport transport, bool hasUndo, bool hasRedo);
// The colour of the status dot.
ui::Color looperStatusColor(LooperTransport transport);

// The middle part of an action button's identifier: lower case, spaces as
// "-", no ".", "×" as "double" and "÷" as "halve".
std::string looperActionIdentifierPart(std::string_view title);
// "looper-transport-" / "looper-action-", the middle part, "-", the node.
std::string looperTransportIdentifier(int index, const UUID& nodeID);
std::string looperActionIdentifier(int index, const UUID& nodeID);

// The option that shows a stored value: the first whose value equals it,
// else the first.
int looperPickerIndex(const std::vector<std::int64_t>& values, std::int64_t stored);
// The value a picked option posts (the list is never indexed out of range).
std::int64_t looperPickerValue(const std::vector<std::int64_t>& values, int index);
// The output picker: "System Default" and then the devices; the option of a
// stored uid (0 for none or an unknown one) and the uid an option posts.
int looperOutputIndex(const std::vector<std::string>& deviceUIDs, const std::optional<std::string>& stored);
std::optional<std::string> looperOutputUID(const std::vector<std::string>& deviceUIDs, int index);
// The volume a pointer at x gives on a track, none for a track without width.
std::optional<double> looperVolumeAt(double x, ui::Rect track);
// A volume as "50%": the nearest whole percent (halves away from zero) of
// the volume held to 0 ... 1.
std::string looperVolumeText(double volume);

// --- file actions -------------------------------------------------------------------

// The file a UI-test run imports without a panel.
inline constexpr const char* kLooperTestImportPath = "/tmp/quorvane_test_looper_import.mid";

// What the export and import reach: the panels, the alerts and the launch
// arguments. Unset members mean the application's own.
struct LooperControlServices {
    ui::FilePanels* filePanels = nullptr;
    ui::Alerts* alerts = nullptr;
    std::function<std::vector<std::string>()> launchArguments;
    std::string testImportPath = kLooperTestImportPath;
};
// Tests install their own; none brings the application's back. Not owned.
void setLooperControlServices(std::optional<LooperControlServices> services);

// The fixed file of a UI-test run: only with "--uitesting" among the
// arguments and only when the path names a regular file itself (a symbolic
// link is not followed).
std::optional<std::string> looperTestImportPath(const std::vector<std::string>& arguments, const std::string& path);

// --- the control ----------------------------------------------------------------------

class LooperControl final : public NodeControl,
                            public MIDILearnStateRefreshing,
                            public HoveredValuePortResponsive,
                            public PressFeedbackControllable {
public:
    // The look of one button; only the control makes and changes them.
    struct ButtonChrome {
        std::string title;
        ui::Color accent;
        std::shared_ptr<ui::Layer> backgroundLayer;
        std::shared_ptr<ui::TextLayer> textLayer;
        ui::Rect frame{};
        bool isPressed = false;
        // Colours by the first rule that holds: disabled, pressed, active, plain.
        void applyAppearance(bool active, bool disabled) const;
    };
    struct PressedButton {
        enum class Kind { transport, action } kind = Kind::transport;
        int index = 0;
        bool operator==(const PressedButton&) const = default;
    };

    static std::shared_ptr<LooperControl> make(std::shared_ptr<LooperProcessor> processor, const UUID& nodeID,
                                               const std::shared_ptr<EngineThread>& engine);
    LooperControl(std::shared_ptr<LooperProcessor> processor, const UUID& nodeID,
                  const std::shared_ptr<EngineThread>& engine);
    ~LooperControl() override;
    LooperControl(const LooperControl&) = delete;
    LooperControl& operator=(const LooperControl&) = delete;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    // Read from the configuration in force each time.
    double height() const override;
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void mouseDragged(ui::Point to, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    void updateRuntime(const CanvasRuntimeStore::NodeState&) override { refreshRuntime(); }
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    void teardown() override;

    void refreshMIDILearnState() override;
    void hoveredValuePortDidChange(const std::optional<std::string>& portID) override;
    // Only the end of the press feedback matters: it lets go of the held button.
    void setPressed(bool pressed) override;

    // Brings every child, text and button up to date with the processor.
    void refreshRuntime();
    // The buttons' presses; each answers whether it was handled.
    bool performTransport(int index);
    bool performAction(int index);
    void setPressedButton(std::optional<PressedButton> button);
    // The volume the pointer gives on the bar: posted, heard and shown at once.
    void setMetronomeVolume(ui::Point at);

    const UUID& nodeID() const { return nodeID_; }
    const std::vector<std::shared_ptr<NodeControl>>& childControls() const { return children_; }
    const std::vector<ButtonChrome>& transportButtons() const { return transportButtons_; }
    const std::vector<ButtonChrome>& actionButtons() const { return actionButtons_; }
    const std::vector<ButtonChrome>& metronomePills() const { return metronomePills_; }
    const std::map<std::string, std::shared_ptr<MIDILearnDecorator>>& midiLearnDecorators() const {
        return decorators_;
    }
    const std::optional<PressedButton>& pressedButton() const { return pressedButton_; }
    const std::optional<std::string>& hoveredValuePortID() const { return hoveredValuePortID_; }
    bool isDraggingMetronomeVolume() const { return isDraggingMetronomeVolume_; }
    bool holdsClickConsumer() const { return holdsClickConsumer_; }
    const std::shared_ptr<ArcKnobControl>& swingKnob() const { return knobs_[0]; }
    const std::shared_ptr<ArcKnobControl>& probKnob() const { return knobs_[1]; }
    const std::shared_ptr<ArcKnobControl>& feedbackKnob() const { return knobs_[2]; }
    const std::shared_ptr<ArcKnobControl>& transposeKnob() const { return knobs_[3]; }
    // Rec Len, Launch Q, Quantize, After Rec, Count-in, Monitor.
    const std::shared_ptr<PickerControl>& picker(std::size_t i) const { return pickers_.at(i); }
    const std::shared_ptr<ToggleControl>& metronomeToggle() const { return metronomeToggle_; }
    const std::shared_ptr<PickerControl>& metronomeOutputPicker() const { return outputPicker_; }
    const std::shared_ptr<ui::TextLayer>& countLayer() const { return countLayer_; }
    const std::shared_ptr<ui::TextLayer>& statusLayer() const { return statusLayer_; }
    const std::shared_ptr<ui::Layer>& statusDotLayer() const { return statusDotLayer_; }
    const std::shared_ptr<ui::Layer>& divider3() const { return dividers_[2]; }
    const std::shared_ptr<ui::TextLayer>& volumeLabelLayer() const { return volumeLabelLayer_; }
    const std::shared_ptr<ui::Layer>& volumeTrackLayer() const { return volumeTrackLayer_; }
    const std::shared_ptr<ui::Layer>& volumeFillLayer() const { return volumeFillLayer_; }

private:
    void configureLayers();
    ButtonChrome makeButtonChrome(std::string title, ui::Color accent);
    void configureChildMIDILearn();
    void installButtonDecorators();
    void refreshConfigurationChildren();
    void refreshTransportDisplay();
    void onMetronomeToggled(bool on);
    void onOutputPicked(int index);
    // Holds one click consumer exactly while the check box shows on.
    void syncClickConsumer();
    bool metronomeOn() const;
    void relayout();
    void exportMIDIFile();
    void importMIDIFile();
    std::shared_ptr<MIDILearnDecorator> buttonDecorator(PressedButton button) const;
    std::shared_ptr<ui::Menu> buttonMenu(PressedButton button) const;

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<LooperProcessor> processor_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    std::shared_ptr<ui::TextLayer> countLayer_;
    std::shared_ptr<ui::Layer> statusDotLayer_;
    std::shared_ptr<ui::TextLayer> statusLayer_;
    std::array<std::shared_ptr<ui::Layer>, 3> dividers_;
    std::shared_ptr<ui::TextLayer> metronomeTitleLayer_;
    std::shared_ptr<ui::TextLayer> volumeLabelLayer_;
    std::shared_ptr<ui::Layer> volumeTrackLayer_;
    std::shared_ptr<ui::Layer> volumeFillLayer_;
    std::array<std::shared_ptr<ArcKnobControl>, 4> knobs_;
    std::array<std::shared_ptr<PickerControl>, 6> pickers_;
    std::shared_ptr<ToggleControl> metronomeToggle_;
    std::shared_ptr<PickerControl> outputPicker_;
    std::vector<std::shared_ptr<NodeControl>> children_;
    std::weak_ptr<NodeControl> activeChild_;
    bool isDraggingMetronomeVolume_ = false;
    std::vector<ButtonChrome> transportButtons_;
    std::vector<ButtonChrome> actionButtons_;
    std::vector<ButtonChrome> metronomePills_;
    std::map<std::string, std::shared_ptr<MIDILearnDecorator>> decorators_;
    std::optional<std::string> hoveredValuePortID_;
    std::optional<PressedButton> pressedButton_;
    bool holdsClickConsumer_ = false;
    bool tornDown_ = false;
    double lastY_ = 0;
    double lastWidth_ = 0;
};

}  // namespace qv
