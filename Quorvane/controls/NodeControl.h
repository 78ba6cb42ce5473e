// NodeControl: what every row of a node's control column implements, the
// optional abilities the host, the canvas and the dispatcher find by
// dynamic_cast, the records controls describe themselves with to
// accessibility, and the look they share (palette, contents scale,
// identifier slugs). Points are in the control's own coordinates (host point
// minus the control layer's frame origin, y down); the Rect argument is that
// layer frame in host coordinates. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/canvas/CanvasRuntimeStore.h"
#include "Quorvane/controls/MIDILearnDescriptor.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"

class QWidget;

namespace qv::ui {
class Layer;
class Menu;
class Scheduler;
}  // namespace qv::ui

namespace qv {

struct NodeControlAccessibilityTextItem {
    std::string identifier;
    ui::Rect frame;  // control coordinates
    std::string value;
    bool operator==(const NodeControlAccessibilityTextItem&) const = default;
};

struct NodeControlAccessibilityActionItem {
    std::string identifier;
    ui::Rect frame;  // control coordinates
    std::string label;
    // A value the keyboard steps and types (a spin box): accessibilityAdjustable answers for it.
    bool adjustable = false;
    bool operator==(const NodeControlAccessibilityActionItem&) const = default;
};

// What an adjustable item shows: its number with bounds and step, and the text.
struct NodeControlAccessibilityValue {
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    double step = 1;
    std::string text;
};

// The keyboard and value of an adjustable item.
class AccessibilityAdjustable {
public:
    virtual ~AccessibilityAdjustable() = default;
    virtual NodeControlAccessibilityValue accessibilityValue() const = 0;
    // One step up (+1) or down (-1) within the range.
    virtual void accessibilityStep(int direction) = 0;
    // Opens the value's editor with `typed` in place of its text (the text
    // selected when empty). `closed` runs when Return or Escape closes it.
    virtual void accessibilityBeginEditing(const std::string& typed, std::function<void()> closed) = 0;
    // Sets a value as typed (clamped into the range).
    virtual void accessibilitySetValue(double value) = 0;
};

class NodeControl {
public:
    virtual ~NodeControl() = default;

    // 1-3: every control.
    virtual const std::shared_ptr<ui::Layer>& layer() const = 0;
    virtual double height() const = 0;  // read after layout
    virtual void layout(double y, double width) = 0;
    // 4-9: pointer.
    virtual bool mouseDown(ui::Point, ui::Rect) { return false; }
    // What the host calls; by default the click count is ignored.
    virtual bool mouseDownWithClickCount(ui::Point at, ui::Rect frame, int /*clickCount*/) {
        return mouseDown(at, frame);
    }
    virtual void mouseDragged(ui::Point, ui::Rect) {}
    virtual void mouseUp(ui::Point, ui::Rect) {}
    // Sent to every control on every move, also when the point is outside it.
    virtual void hover(ui::Point, ui::Rect) {}
    virtual std::shared_ptr<ui::Menu> contextMenu(ui::Point, ui::Rect) { return nullptr; }
    // 10: live state of the node.
    virtual void updateRuntime(const CanvasRuntimeStore::NodeState&) {}
    // 11-15: accessibility.
    virtual std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const { return {}; }
    virtual std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const { return {}; }
    virtual bool performAccessibilityAction(const std::string&) { return false; }
    virtual bool performAccessibilityActionAt(const std::string& identifier, ui::Point) {
        return performAccessibilityAction(identifier);
    }
    virtual std::shared_ptr<ui::Menu> accessibilityMenu(const std::string&) { return nullptr; }
    // The control answering for an adjustable item; composites ask their children.
    virtual AccessibilityAdjustable* accessibilityAdjustable(const std::string&) { return nullptr; }
    // 16: drop decorators, timers and closures; the control is not called again.
    virtual void teardown() {}
};

// Re-evaluates the MIDI-learn decoration after a binding or learn-state change.
class MIDILearnStateRefreshing {
public:
    virtual ~MIDILearnStateRefreshing() = default;
    virtual void refreshMIDILearnState() = 0;
};

// A control that can be bound to a MIDI controller (also a NodeControl and
// MIDILearnStateRefreshing).
class MIDILearnControllable : public MIDILearnStateRefreshing {
public:
    static constexpr int kDefaultPriority = 100;

    virtual std::string midiLearnDisplayName() const = 0;
    virtual MIDILearnDotPlacement midiLearnDotPlacement() const = 0;
    virtual MIDILearnRange midiLearnRange() const = 0;
    virtual std::optional<std::string> midiLearnPortID() const = 0;
    // Of several controls mapped to one port only the highest are bound.
    virtual int midiLearnPriority() const { return kDefaultPriority; }
    virtual void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) = 0;
    // None: no live value, show the configured value again.
    virtual void applyMIDILearnLiveValue(std::optional<double> value) = 0;
};

class ValuePortHighlightable {
public:
    virtual ~ValuePortHighlightable() = default;
    virtual void setValuePortHighlighted(bool highlighted) = 0;
};

class PressFeedbackControllable {
public:
    virtual ~PressFeedbackControllable() = default;
    virtual void setPressed(bool pressed) = 0;
};

// Receives the hovered value port instead of setValuePortHighlighted.
class HoveredValuePortResponsive {
public:
    virtual ~HoveredValuePortResponsive() = default;
    virtual void hoveredValuePortDidChange(const std::optional<std::string>& portID) = 0;
};

// Given the host's height minus 4 before every layout.
class BodyHeightAwareControl {
public:
    virtual ~BodyHeightAwareControl() = default;
    virtual void setBodyHeight(double height) = 0;
};

class ScrollWheelResponsiveControl {
public:
    virtual ~ScrollWheelResponsiveControl() = default;
    // True when the control scrolled; precise deltas are points, else lines.
    virtual bool scrollWheel(double deltaX, double deltaY, bool hasPreciseDeltas) = 0;
    // When the control did not scroll, whether the canvas still must not pan.
    virtual bool capturesScrollWheel() const { return true; }
};

// A row of several controls side by side.
class CompositeNodeControl {
public:
    virtual ~CompositeNodeControl() = default;
    virtual std::vector<std::shared_ptr<NodeControl>> childControls() const = 0;
};

// The one kind of control that puts a widget into the owning view.
class NativeViewBackedControl {
public:
    virtual ~NativeViewBackedControl() = default;
    virtual QWidget* nativeContainerView() const = 0;
    virtual ui::Rect nativeViewFrame() const = 0;  // control coordinates
    // The owner's zoom, given before layoutNativeView: a widget cannot be
    // scaled, so the control sizes its font and padding by it.
    virtual void setNativeViewZoom(double /*zoom*/) {}
    virtual void layoutNativeView() = 0;
};

// A row whose view state (selection, scroll position) outlives a rebuild of
// its panel: the new row of the same class in the same place takes the old
// row's state, and keeps of it what still applies.
class ViewStateCarrying {
public:
    virtual ~ViewStateCarrying() = default;
    virtual std::shared_ptr<const void> viewState() const = 0;
    virtual void restoreViewState(const std::shared_ptr<const void>& state) = 0;
};

// Hands each row of `to` that carries view state the state of the row of
// the same class at the same index of `from` (composite rows pair their
// children the same way).
void carryViewState(const std::vector<std::shared_ptr<NodeControl>>& from,
                    const std::vector<std::shared_ptr<NodeControl>>& to);

class RunningStateControl {
public:
    virtual ~RunningStateControl() = default;
    virtual void setRunning(bool running) = 0;
};

// The colours every control shares, in the dark appearance whatever the
// system's; made once.
struct NodeControlPalette {
    ui::Color secondaryText;
    ui::Color primaryText;
    ui::Color track;
    ui::Color accent;
    ui::Color checkboxOn;
    ui::Color checkboxOff;

    static const NodeControlPalette& shared();
};

// The contents scale of control text: the main screen's pixel ratio, 2.0
// without a screen; read once.
double nodeControlContentsScale();
// The rule behind it, for a screen's pixel ratio or none.
double nodeControlContentsScale(std::optional<double> screenPixelRatio);

// The suffix of accessibility identifiers: lower case, every character that
// is neither a letter nor a number becomes "-", runs collapse, ends trimmed.
std::string identifierSlug(std::string_view text);

// The first of a composite's children that answers for an adjustable item.
AccessibilityAdjustable* childAdjustable(const std::vector<std::shared_ptr<NodeControl>>& children,
                                         const std::string& identifier);
// A button's: lower case, every scalar outside the Unicode categories L, M
// and N splits, the non-empty pieces joined by "-".
std::string buttonIdentifierSlug(std::string_view title);

// The main queue the controls and the host schedule their delayed work on:
// the kit's main-queue scheduler unless a test installs its own (null: back
// to the main queue). Not owned.
ui::Scheduler& nodeControlScheduler();
void setNodeControlScheduler(ui::Scheduler* scheduler);

}  // namespace qv
