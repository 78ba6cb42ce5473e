/*
 * Panel rows whose working state is mostly the frames of their layers. In the inline row, layout()
 * has to run first: it divides the width and writes each child's frame, and presses, menus and
 * accessibility later read those frames to hit-test and to convert between row, child and host
 * coordinates. An accepted press stores the child in activeControl_, which then gets the drags
 * wherever the pointer goes, until mouseUp() or teardown() clears it. The spacer and the divider
 * only place layers.
 */
#include "Quorvane/controls/PanelRowControls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "platform/ui/Layer.h"

namespace qv {

using controls::rect;

namespace {

// A row point in the child's own coordinates.
ui::Point inlineChildPoint(ui::Point at, const ui::Rect& childFrame) {
    // The result may be negative or larger than the child, as happens when a drag or a hover lies
    // outside it.
    return {at.x - childFrame.minX(), at.y - childFrame.minY()};
}

// The child's layer frame in host coordinates, given the row's.
ui::Rect inlineChildHostFrame(const ui::Rect& childFrame, const ui::Rect& rowFrame) {
    // The child's frame is relative to the row, so the origins add up: a child at x 72 in a row at
    // (0, 30) gives (72, 30).
    return {{childFrame.minX() + rowFrame.minX(), childFrame.minY() + rowFrame.minY()}, childFrame.size};
}

// Items come by value, so the shift changes this copy alone. In nested rows each level adds its
// own child's offset once.
template <typename Item>
std::vector<Item> itemsMovedByOrigin(std::vector<Item> items, const ui::Rect& childFrame) {
    for (auto& item : items) {
        item.frame.origin.x += childFrame.minX();
        item.frame.origin.y += childFrame.minY();
    }
    return items;
}

}  // namespace

// MARK: - Spacer

std::shared_ptr<FixedSpacerControl> FixedSpacerControl::make(double height) {
    return std::make_shared<FixedSpacerControl>(height);
}

FixedSpacerControl::FixedSpacerControl(double height)
    : layer_(controls::makeLayer("FixedSpacerControl")), height_(height) {}

void FixedSpacerControl::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, height_));
}

// MARK: - Divider

std::shared_ptr<StrongDividerControl> StrongDividerControl::make() {
    return std::make_shared<StrongDividerControl>();
}

StrongDividerControl::StrongDividerControl()
    : layer_(controls::makeLayer("StrongDividerControl")), lineLayer_(controls::makeLayer("line")) {
    lineLayer_->setBackgroundColor(ui::Color::white(kLineAlpha));
    layer_->addSublayer(lineLayer_);
}

void StrongDividerControl::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    // The inset is taken from both sides: a width of 200 leaves 184, while 10 would leave -6 and
    // is held at 0.
    lineLayer_->setFrame(rect(kLineInset, kLineInset, std::max(width - 2 * kLineInset, 0.0), kLineHeight));
}

// MARK: - Inline row

std::shared_ptr<InlineControlsRowControl> InlineControlsRowControl::make(
    std::vector<std::shared_ptr<NodeControl>> controls, std::optional<std::vector<double>> weights, double spacing) {
    return std::make_shared<InlineControlsRowControl>(std::move(controls), std::move(weights), spacing);
}

// Members are initialized in declaration order, controls_ before weights_, so the default weights
// are counted from the filled member. The parameter has been moved from by then.
InlineControlsRowControl::InlineControlsRowControl(std::vector<std::shared_ptr<NodeControl>> controls,
                                                   std::optional<std::vector<double>> weights, double spacing)
    : layer_(controls::makeLayer("InlineControlsRowControl")),
      controls_(std::move(controls)),
      weights_(weights ? std::move(*weights) : std::vector<double>(controls_.size(), 1.0)),
      spacing_(spacing) {
    for (const auto& child : controls_) layer_->addSublayer(child->layer());
}

double InlineControlsRowControl::height() const {
    if (controls_.empty()) return kEmptyHeight;
    double tallest = 0;
    for (const auto& child : controls_) tallest = std::max(tallest, child->height());
    return tallest;
}

// Each child but the last gets floor(weight * available / total); the last gets what remains,
// rounding included. With weights {3, 1}, width 204 and spacing 4, available is 200 and total 4:
// the first is 150 wide, x moves to 154 and the last gets 50.
void InlineControlsRowControl::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, height()));
    if (controls_.empty()) return;
    const std::size_t n = controls_.size();
    // The early return above keeps n - 1 from wrapping around.
    const double available = std::max(0.0, width - static_cast<double>(n - 1) * spacing_);
    double total = 1;
    if (!weights_.empty()) {
        total = 0;
        // Negative weights are summed as given and clamped only for the child's own width: {-1, 1,
        // 1} totals 1, so the middle child gets all of the available width.
        for (double w : weights_) total += w;
        // A sum of 1 or less (or one that is not a number) counts as 1.
        if (!(total > 1)) total = 1;
    }
    double x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& child = controls_[i];
        const bool last = i + 1 == n;
        double childWidth;
        if (last) {
            childWidth = std::max(0.0, width - x);
        } else {
            // A child past the end of the list weighs 1 without being in the total: {2} for three
            // children over 100 gives 100, then 50, and 0 for the last.
            const double weight = i < weights_.size() ? std::max(weights_[i], 0.0) : 1.0;
            childWidth = std::floor(weight * available / total);
            // A NaN weight passes through std::max, and an infinite one can give infinity over
            // infinity. A width of 0 keeps x a number for the children that follow.
            if (!std::isfinite(childWidth)) childWidth = 0;
        }
        child->layout(0, childWidth);
        // layout() takes no x, so the frame is moved sideways afterwards, keeping the y and height
        // the child chose. Done earlier, the move would be lost on a child that places itself at x
        // 0.
        ui::Rect frame = child->layer()->frame();
        frame.origin.x = x;
        child->layer()->setFrame(frame);
        if (!last) x += childWidth + spacing_;
    }
}

// Children are tried first to last. One that refuses the press does not end the search, so a later
// child overlapping it can still accept.
bool InlineControlsRowControl::mouseDown(ui::Point at, ui::Rect frame) {
    for (const auto& child : controls_) {
        const ui::Rect childFrame = child->layer()->frame();
        if (!childFrame.contains(at)) continue;
        if (child->mouseDown(inlineChildPoint(at, childFrame), inlineChildHostFrame(childFrame, frame))) {
            activeControl_ = child;
            return true;
        }
    }
    return false;
}

bool InlineControlsRowControl::mouseDownWithClickCount(ui::Point at, ui::Rect frame, int /*clickCount*/) {
    return mouseDown(at, frame);
}

void InlineControlsRowControl::mouseDragged(ui::Point at, ui::Rect frame) {
    if (!activeControl_) return;
    const ui::Rect childFrame = activeControl_->layer()->frame();
    activeControl_->mouseDragged(inlineChildPoint(at, childFrame), inlineChildHostFrame(childFrame, frame));
}

void InlineControlsRowControl::mouseUp(ui::Point at, ui::Rect frame) {
    // Cleared first: a child's release may call back into the row.
    const auto active = std::exchange(activeControl_, nullptr);
    if (!active) return;
    // The local pointer keeps the child alive through its release, whatever a callback does to the
    // row.
    const ui::Rect childFrame = active->layer()->frame();
    active->mouseUp(inlineChildPoint(at, childFrame), inlineChildHostFrame(childFrame, frame));
}

// Children away from the point are told too, so each can notice that the pointer has left it.
void InlineControlsRowControl::hover(ui::Point at, ui::Rect frame) {
    for (const auto& child : controls_) {
        const ui::Rect childFrame = child->layer()->frame();
        child->hover(inlineChildPoint(at, childFrame), inlineChildHostFrame(childFrame, frame));
    }
}

// Asked in the reverse order of mouseDown(), so of two overlapping children the later one wins; a
// child without a menu passes the question on.
std::shared_ptr<ui::Menu> InlineControlsRowControl::contextMenu(ui::Point at, ui::Rect frame) {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        const ui::Rect childFrame = (*it)->layer()->frame();
        if (!childFrame.contains(at)) continue;
        if (auto menu = (*it)->contextMenu(inlineChildPoint(at, childFrame), inlineChildHostFrame(childFrame, frame)))
            return menu;
    }
    return nullptr;
}

void InlineControlsRowControl::updateRuntime(const CanvasRuntimeStore::NodeState& state) {
    for (const auto& child : controls_) child->updateRuntime(state);
}

std::vector<NodeControlAccessibilityTextItem> InlineControlsRowControl::accessibilityTextItems() const {
    std::vector<NodeControlAccessibilityTextItem> items;
    for (const auto& child : controls_) {
        auto moved = itemsMovedByOrigin(child->accessibilityTextItems(), child->layer()->frame());
        items.insert(items.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    }
    return items;
}

std::vector<NodeControlAccessibilityActionItem> InlineControlsRowControl::accessibilityActionItems() const {
    std::vector<NodeControlAccessibilityActionItem> items;
    for (const auto& child : controls_) {
        auto moved = itemsMovedByOrigin(child->accessibilityActionItems(), child->layer()->frame());
        items.insert(items.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    }
    return items;
}

bool InlineControlsRowControl::performAccessibilityAction(const std::string& identifier) {
    for (const auto& child : controls_)
        if (child->performAccessibilityAction(identifier)) return true;
    return false;
}

// The child under the point is asked at the point, then by name. If that fails, all children are
// asked by name, so it can get the same identifier twice.
bool InlineControlsRowControl::performAccessibilityActionAt(const std::string& identifier, ui::Point at) {
    for (const auto& child : controls_) {
        const ui::Rect childFrame = child->layer()->frame();
        if (!childFrame.contains(at)) continue;
        if (child->performAccessibilityActionAt(identifier, inlineChildPoint(at, childFrame))) return true;
        if (child->performAccessibilityAction(identifier)) return true;
    }
    return performAccessibilityAction(identifier);
}

std::shared_ptr<ui::Menu> InlineControlsRowControl::accessibilityMenu(const std::string& identifier) {
    for (const auto& child : controls_)
        if (auto menu = child->accessibilityMenu(identifier)) return menu;
    return nullptr;
}

// Dropping the active child first means that a late drag or release reaches nobody.
void InlineControlsRowControl::teardown() {
    activeControl_ = nullptr;
    for (const auto& child : controls_) child->teardown();
}

}  // namespace qv
