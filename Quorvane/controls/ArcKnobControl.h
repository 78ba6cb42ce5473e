// ArcKnobControl: a round knob drawn as a 270-degree track arc with a value
// arc that grows from an origin value to the current value, and a caption in
// the middle that turns into the rounded value while dragged (or hovered,
// when asked). A vertical drag changes the value: twice the knob's height
// covers the whole range; every drag event is reported, also unchanged.
// Angles grow clockwise on the y-down screen: the track runs from below left
// over the top to below right.
#pragma once

#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class ShapeLayer;
class TextLayer;
}  // namespace qv::ui

namespace qv {

class MIDILearnDecorator;

class ArcKnobControl final : public NodeControl, public MIDILearnControllable, public ValuePortHighlightable {
public:
    static constexpr double kArcStart = 3 * std::numbers::pi / 4;
    static constexpr double kArcSweep = 3 * std::numbers::pi / 2;
    static constexpr double kHitSlop = 10;  // beyond radius + stroke

    static std::shared_ptr<ArcKnobControl> make(std::string label, MIDILearnRange range, double value, double step,
                                                double origin, double height, ui::Color accentColor,
                                                std::function<void(double)> onChange);
    ArcKnobControl(std::string label, MIDILearnRange range, double value, double step, double origin, double height,
                   ui::Color accentColor, std::function<void(double)> onChange);
    ~ArcKnobControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return height_; }
    void layout(double y, double width) override;
    // A double click is two presses: there is no reset to a default.
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void mouseDragged(ui::Point to, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    void teardown() override;

    std::string midiLearnDisplayName() const override { return label_; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::knob; }
    MIDILearnRange midiLearnRange() const override { return range_; }
    std::optional<std::string> midiLearnPortID() const override { return portID_; }
    void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) override;
    void applyMIDILearnLiveValue(std::optional<double> value) override;
    void refreshMIDILearnState() override;
    void setValuePortHighlighted(bool highlighted) override;

    // A new configured value, shown at once (also as the current one).
    void setValue(double value);
    bool showsValueOnHover() const { return showsValueOnHover_; }
    void setShowsValueOnHover(bool shows);
    double fontSize(bool showingValue) const;

    const std::string& label() const { return label_; }
    MIDILearnRange range() const { return range_; }
    double step() const { return step_; }
    double origin() const { return origin_; }
    double currentValue() const { return currentValue_; }
    double configValue() const { return configValue_; }
    ui::Point knobCenter() const { return knobCenter_; }
    double knobRadius() const { return knobRadius_; }
    double strokeWidth() const { return strokeWidth_; }
    bool isDragging() const { return isDragging_; }
    bool isHovered() const { return isHovered_; }
    double baseFontSize() const { return baseFontSize_; }
    // The angles of the value arc, none while it is not drawn.
    std::optional<std::pair<double, double>> valueArcAngles() const { return valueArc_; }
    const std::shared_ptr<MIDILearnDecorator>& midiLearnDecorator() const { return decorator_; }
    const std::shared_ptr<ui::Layer>& highlightLayer() const { return highlightLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& trackLayer() const { return trackLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& valueLayer() const { return valueLayer_; }
    const std::shared_ptr<ui::TextLayer>& textLayer() const { return textLayer_; }

private:
    void updateTextLayer(bool showingValue);
    void updateValueArc();
    double angle(double value) const;
    std::string slug() const;
    ui::Rect knobSquare() const;

    std::shared_ptr<ui::Layer> layer_;
    double height_;
    std::shared_ptr<ui::Layer> highlightLayer_;
    std::shared_ptr<ui::ShapeLayer> trackLayer_;
    std::shared_ptr<ui::ShapeLayer> valueLayer_;
    std::shared_ptr<ui::TextLayer> textLayer_;
    std::string label_;
    MIDILearnRange range_;
    double step_;
    double origin_;
    ui::Color accentColor_;
    double currentValue_;
    double configValue_;
    std::function<void(double)> onChange_;
    std::shared_ptr<MIDILearnDecorator> decorator_;
    std::optional<std::string> portID_;
    ui::Point knobCenter_{};
    double knobRadius_ = 0;
    double strokeWidth_ = 4;
    bool isDragging_ = false;
    bool isHovered_ = false;
    double dragStartValue_ = 0;
    double dragStartY_ = 0;
    double baseFontSize_ = 11;
    bool showsValueOnHover_ = false;
    std::optional<std::pair<double, double>> valueArc_;
};

}  // namespace qv
