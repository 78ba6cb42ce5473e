// Rows that shape a panel without editing anything: an empty row of a fixed
// height, a divider with a thin light line, and a row that places several
// controls side by side, sharing the width by weights and routing input,
// hover, menus, accessibility and runtime updates to them. Our layers have no
// implicit animation, so nothing needs switching off. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"

namespace qv {

class FixedSpacerControl final : public NodeControl {
public:
    static std::shared_ptr<FixedSpacerControl> make(double height);
    explicit FixedSpacerControl(double height);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return height_; }
    void layout(double y, double width) override;

private:
    std::shared_ptr<ui::Layer> layer_;
    double height_;
};

class StrongDividerControl final : public NodeControl {
public:
    static constexpr double kHeight = 18;
    static constexpr double kLineInset = 8;
    static constexpr double kLineHeight = 1.5;
    static constexpr double kLineAlpha = 0.22;

    static std::shared_ptr<StrongDividerControl> make();
    StrongDividerControl();

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;

    const std::shared_ptr<ui::Layer>& lineLayer() const { return lineLayer_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> lineLayer_;
};

class InlineControlsRowControl final : public NodeControl, public CompositeNodeControl {
public:
    static constexpr double kEmptyHeight = 22;

    // No weights: every child weighs 1. A given list is kept as it is, also
    // when its length differs from the number of children.
    static std::shared_ptr<InlineControlsRowControl> make(std::vector<std::shared_ptr<NodeControl>> controls,
                                                          std::optional<std::vector<double>> weights = std::nullopt,
                                                          double spacing = 0);
    InlineControlsRowControl(std::vector<std::shared_ptr<NodeControl>> controls,
                             std::optional<std::vector<double>> weights, double spacing);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    // The tallest child's height.
    double height() const override;
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    // The click count is not passed on.
    bool mouseDownWithClickCount(ui::Point at, ui::Rect frame, int clickCount) override;
    void mouseDragged(ui::Point at, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    void updateRuntime(const CanvasRuntimeStore::NodeState& state) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    bool performAccessibilityActionAt(const std::string& identifier, ui::Point at) override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    AccessibilityAdjustable* accessibilityAdjustable(const std::string& identifier) override {
        return childAdjustable(controls_, identifier);
    }
    void teardown() override;

    std::vector<std::shared_ptr<NodeControl>> childControls() const override { return controls_; }

    const std::vector<std::shared_ptr<NodeControl>>& controls() const { return controls_; }
    const std::vector<double>& weights() const { return weights_; }
    double spacing() const { return spacing_; }
    const std::shared_ptr<NodeControl>& activeControl() const { return activeControl_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::vector<std::shared_ptr<NodeControl>> controls_;
    std::vector<double> weights_;
    double spacing_;
    std::shared_ptr<NodeControl> activeControl_;
};

}  // namespace qv
