/*
 * Draws a checkbox row from layers and flips its value on a press or an accessibility action. Two
 * values are kept: isOn_ is what is shown, configValue_ what was set. A live MIDI value overrides
 * only the first, and withdrawing it brings the second back. Changes to isOn_ after construction
 * are followed by paint(), which carries the value into the layers. The decorator exists only
 * while MIDI learn is configured, so its uses check for it, and it is placed from frames that
 * layout() sets.
 */
#include "Quorvane/controls/ToggleControl.h"

#include <algorithm>
#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Theme.h"

namespace qv {

using controls::rect;

std::shared_ptr<ToggleControl> ToggleControl::make(std::string label, bool isOn, std::function<void(bool)> onChange) {
    return std::make_shared<ToggleControl>(std::move(label), isOn, std::move(onChange));
}

ToggleControl::ToggleControl(std::string label, bool isOn, std::function<void(bool)> onChange)
    : layer_(controls::makeLayer("ToggleControl")),
      highlightLayer_(controls::makeLayer("highlight")),
      checkboxLayer_(controls::makeLayer("checkbox")),
      checkmarkLayer_(ui::ShapeLayer::make()),
      labelLayer_(
          controls::makeTextLayer("label", 11, ui::FontWeight::regular, NodeControlPalette::shared().primaryText)),
      label_(std::move(label)),
      isOn_(isOn),
      configValue_(isOn),
      onChange_(std::move(onChange)) {
    highlightLayer_->setCornerRadius(4);
    highlightLayer_->setBorderWidth(1);
    highlightLayer_->setBorderColor(ui::Color::clear());
    // Sublayers draw in the order they are added, so the highlight goes first and lies behind the
    // box and the label.
    layer_->addSublayer(highlightLayer_);
    checkboxLayer_->setCornerRadius(3);
    checkboxLayer_->setBorderWidth(1);
    checkboxLayer_->setBorderColor(ui::Theme::tertiaryLabel());
    layer_->addSublayer(checkboxLayer_);
    checkmarkLayer_->setName("checkmark");
    // Without a fill only the stroke is drawn, which leaves the open path a tick and not a filled
    // shape.
    checkmarkLayer_->setFillColor(ui::Color::clear());
    checkmarkLayer_->setStrokeColor(ui::Color::white());
    checkmarkLayer_->setLineWidth(1.5);
    checkmarkLayer_->setLineCap(ui::LineCap::round);
    checkmarkLayer_->setLineJoin(ui::LineJoin::round);
    checkboxLayer_->addSublayer(checkmarkLayer_);
    // Uses the member, because the parameter label has been moved from by now.
    labelLayer_->setString(label_);
    layer_->addSublayer(labelLayer_);
    paint();
}

ToggleControl::~ToggleControl() = default;

void ToggleControl::paint() {
    const auto& palette = NodeControlPalette::shared();
    checkboxLayer_->setBackgroundColor(isOn_ ? palette.checkboxOn : palette.checkboxOff);
    checkmarkLayer_->setHidden(!isOn_);
}

// Gives the label's frame when the box ends at or before the label's left edge, otherwise the
// box's. Both are read from the layers, so the answer is only as current as the last layout().
ui::Rect ToggleControl::decoratorAnchor() const {
    const ui::Rect box = checkboxLayer_->frame();
    const ui::Rect label = labelLayer_->frame();
    return box.maxX() <= label.minX() ? label : box;
}

void ToggleControl::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    // The highlight is inset by 4 on either side, 192 wide in a row of 200; in rows narrower than
    // 8 the width stops at 0.
    highlightLayer_->setFrame(rect(4, 1, std::max(width - 8, 0.0), 20));
    checkboxLayer_->setFrame(rect(8, 4, kBoxSize, kBoxSize));
    // The points are in the checkbox's own coordinates, since the checkmark is its sublayer.
    checkmarkLayer_->setPath(ui::Path().moveTo({3, 7}).lineTo({6, 10.5}).lineTo({11, 3.5}));
    checkmarkLayer_->setFrame(checkboxLayer_->bounds());
    labelLayer_->setFrame(rect(28, 4, width - 36, 14));
    // Comes last, as the anchor is taken from the frames set above.
    if (decorator_) decorator_->layout(decoratorAnchor());
}

// Sets both values and reports nothing, unlike toggle().
void ToggleControl::setOn(bool on) {
    isOn_ = configValue_ = on;
    paint();
}

void ToggleControl::toggle() {
    // Flips the shown value, even a live one: with false configured and a live 0.8 showing on, a
    // press turns the row off and reports false.
    isOn_ = !isOn_;
    configValue_ = isOn_;
    paint();
    if (onChange_) {
        // Rebuilding can destroy this object and onChange_ with it while the function is still
        // running; the local copy keeps it alive. No member may be used after the call.
        auto onChange = onChange_;  // the edit may rebuild the row
        onChange(isOn_);
    }
}

bool ToggleControl::mouseDown(ui::Point, ui::Rect) {
    toggle();
    return true;
}

void ToggleControl::hover(ui::Point at, ui::Rect) {
    if (decorator_) decorator_->setHovered(controls::boundsContain(*layer_, at));
}

std::shared_ptr<ui::Menu> ToggleControl::contextMenu(ui::Point at, ui::Rect) {
    if (!decorator_ || !controls::boundsContain(*layer_, at)) return nullptr;
    return decorator_->makeMenu();
}

// The port id wins over the caption, so the identifiers change when MIDI learn is configured and
// change back after teardown().
std::string ToggleControl::slug() const {
    return identifierSlug(portID_ ? *portID_ : label_);
}

std::vector<NodeControlAccessibilityTextItem> ToggleControl::accessibilityTextItems() const {
    return {{"display-" + slug(), layer_->bounds(), isOn_ ? "On" : "Off"}};
}

std::vector<NodeControlAccessibilityActionItem> ToggleControl::accessibilityActionItems() const {
    return {{"toggle-" + slug(), layer_->bounds(), label_}};
}

bool ToggleControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier != "toggle-" + slug()) return false;
    toggle();
    return true;
}

std::shared_ptr<ui::Menu> ToggleControl::accessibilityMenu(const std::string& identifier) {
    if (!decorator_ || identifier != "toggle-" + slug()) return nullptr;
    return decorator_->makeMenu();
}

void ToggleControl::teardown() {
    decorator_.reset();
    portID_.reset();
}

void ToggleControl::configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    // The anchor comes from the current frames; a later layout() moves the decorator along.
    MIDILearnDecorator::install(decorator_, portID_, std::move(descriptor), *layer_, decoratorAnchor());
}

void ToggleControl::applyMIDILearnLiveValue(std::optional<double> value) {
    // 0.5 already counts as on, 0.49 as off. configValue_ is left alone and nothing is reported.
    isOn_ = value ? *value >= 0.5 : configValue_;
    paint();
}

void ToggleControl::refreshMIDILearnState() {
    if (decorator_) decorator_->setHovered(false);
}

void ToggleControl::setValuePortHighlighted(bool highlighted) {
    // Only colors change here; the border keeps its width of 1 and is invisible while its color is
    // clear.
    highlightLayer_->setBackgroundColor(highlighted ? ui::Theme::systemBlue().withAlpha(0.15) : ui::Color::clear());
    highlightLayer_->setBorderColor(highlighted ? ui::Theme::systemBlue().withAlpha(0.55) : ui::Color::clear());
}

}  // namespace qv
