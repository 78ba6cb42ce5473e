// ToggleControl: a checkbox with a label that edits one Boolean setting and
// can be MIDI-learned. A press anywhere in the row flips it; a live value
// shows without changing the state last set.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
// Forward declarations are enough here because the header only holds shared pointers to these
// types. A file that calls into a layer it gets from an accessor must include the full type
// itself.
class ShapeLayer;
class TextLayer;
}  // namespace qv::ui

namespace qv {

class MIDILearnDecorator;

class ToggleControl final : public NodeControl, public MIDILearnControllable, public ValuePortHighlightable {
public:
    static constexpr double kHeight = 22;
    static constexpr double kBoxSize = 14;
    static constexpr int kPriority = 10;  // a knob, slider, picker, stepper or button of the port wins

    static std::shared_ptr<ToggleControl> make(std::string label, bool isOn, std::function<void(bool)> onChange);
    ToggleControl(std::string label, bool isOn, std::function<void(bool)> onChange);
    ~ToggleControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    // The height is a constant, so layout takes a position and a width but no height.
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    void teardown() override;

    std::string midiLearnDisplayName() const override { return label_; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::checkbox; }
    // A Boolean has just two states, so the range runs from 0 to 1.
    MIDILearnRange midiLearnRange() const override { return {0, 1}; }
    // An empty optional means there is no port ID to offer, so callers must check it before
    // reading.
    std::optional<std::string> midiLearnPortID() const override { return portID_; }
    int midiLearnPriority() const override { return kPriority; }
    // Both this and applyMIDILearnLiveValue take an optional, so an empty one is a valid argument
    // that the implementation has to handle.
    void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) override;
    void applyMIDILearnLiveValue(std::optional<double> value) override;
    void refreshMIDILearnState() override;
    void setValuePortHighlighted(bool highlighted) override;

    // A new configured state, shown at once; reports nothing.
    void setOn(bool on);
    const std::string& label() const { return label_; }
    bool isOn() const { return isOn_; }
    bool configValue() const { return configValue_; }
    // This and the layer accessors return references to the members. Copy the pointer to keep the
    // object beyond the life of the control.
    const std::shared_ptr<MIDILearnDecorator>& midiLearnDecorator() const { return decorator_; }
    const std::shared_ptr<ui::Layer>& highlightLayer() const { return highlightLayer_; }
    const std::shared_ptr<ui::Layer>& checkboxLayer() const { return checkboxLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& checkmarkLayer() const { return checkmarkLayer_; }
    const std::shared_ptr<ui::TextLayer>& labelLayer() const { return labelLayer_; }

private:
    void toggle();
    void paint();
    ui::Rect decoratorAnchor() const;
    std::string slug() const;

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> highlightLayer_;
    std::shared_ptr<ui::Layer> checkboxLayer_;
    std::shared_ptr<ui::ShapeLayer> checkmarkLayer_;
    std::shared_ptr<ui::TextLayer> labelLayer_;
    std::string label_;
    // Two flags, because a live value on show may differ from the state last set. Neither has a
    // default here, so the constructor must set both before anything reads them.
    bool isOn_;
    bool configValue_;
    // Whatever the callback captures stays alive while it is stored here. Capturing an owner by
    // shared pointer would form a cycle if that owner also holds the control.
    std::function<void(bool)> onChange_;
    std::shared_ptr<MIDILearnDecorator> decorator_;
    std::optional<std::string> portID_;
};

}  // namespace qv
