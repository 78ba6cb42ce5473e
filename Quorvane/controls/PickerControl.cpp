/*
 * Draws the picker row, opens its menu and keeps two indexes apart: the one shown and the one last
 * configured. A menu choice, by press or accessibility action, sets both, refreshes the text and
 * then reports. A live MIDI value moves only the shown index and reports nothing. Any change of
 * the options or the shown index has to be followed by updateValueText(), since the value layer is
 * not derived on its own. Layout comes before the menu and the accessibility items, which read the
 * value box's frame.
 */
#include "Quorvane/controls/PickerControl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/engine/SafeConversions.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv {

using controls::rect;

namespace {
// Tags are list positions, so two options with the same title stay distinct and a choice can be
// used directly as an index.
std::vector<PickerControl::Option> optionsFrom(const std::vector<std::string>& titles) {
    std::vector<PickerControl::Option> out;
    out.reserve(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) out.push_back({titles[i], static_cast<int>(i)});
    return out;
}
}  // namespace

std::shared_ptr<PickerControl> PickerControl::make(std::string label, const std::vector<std::string>& options,
                                                   int selectedIndex, std::function<void(int)> onChange) {
    return std::make_shared<PickerControl>(std::move(label), options, selectedIndex, std::move(onChange));
}

// The index is stored unchecked in both fields; one outside the options shows the dash until a
// choice, a live value or setOptions() replaces it.
PickerControl::PickerControl(std::string label, const std::vector<std::string>& options, int selectedIndex,
                             std::function<void(int)> onChange)
    : layer_(controls::makeLayer("PickerControl")),
      highlightLayer_(controls::makeLayer("highlight")),
      valueBgLayer_(controls::makeLayer("valueBox")),
      label_(std::move(label)),
      options_(optionsFrom(options)),
      selectedIndex_(selectedIndex),
      configIndex_(selectedIndex),
      onChange_(std::move(onChange)) {
    const auto& palette = NodeControlPalette::shared();
    highlightLayer_->setCornerRadius(4);
    highlightLayer_->setBorderWidth(1);
    highlightLayer_->setBorderColor(ui::Color::clear());
    layer_->addSublayer(highlightLayer_);
    labelLayer_ = controls::makeTextLayer("label", 10, ui::FontWeight::medium, palette.secondaryText);
    labelLayer_->setString(label_);
    layer_->addSublayer(labelLayer_);
    valueBgLayer_->setBackgroundColor(ui::Color::white(0.07));
    valueBgLayer_->setCornerRadius(4);
    layer_->addSublayer(valueBgLayer_);
    valueLayer_ = controls::makeTextLayer("value", 10, ui::FontWeight::regular, palette.primaryText);
    valueLayer_->setAlignment(ui::TextAlignment::left);
    layer_->addSublayer(valueLayer_);
    chevronLayer_ = controls::makeTextLayer("chevron", 9, ui::FontWeight::bold, palette.secondaryText);
    chevronLayer_->setString("\u25BE");
    layer_->addSublayer(chevronLayer_);
    updateValueText();
}

PickerControl::~PickerControl() = default;

void PickerControl::updateValueText() {
    // The test for negatives comes before the cast to size_t below, where -1 would become a huge
    // index. With no options every index is out of range.
    const bool inRange = selectedIndex_ >= 0 && selectedIndex_ < static_cast<int>(options_.size());
    valueLayer_->setString(inRange ? options_[static_cast<std::size_t>(selectedIndex_)].title : kOutOfRangeTitle);
}

void PickerControl::layout(double y, double w) {
    layer_->setFrame(rect(0, y, w, kHeight));
    // Below a width of 8 the margins would make the highlight negative, so it stops at 0.
    highlightLayer_->setFrame(rect(4, 1, std::max(w - 8, 0.0), 20));
    // The label takes two fifths, or what it needs to read whole ("Output
    // Channel" in a narrow node), up to three fifths.
    const double needed = 8 + std::ceil(ui::Fonts::textWidth(labelLayer_->string(), labelLayer_->font())) + 6;
    // At width 200 a caption needing 70 gets the minimum split of 80, leaving a box from 80 to
    // 192; at width 100 the same caption is cut to 60. The inner max keeps the upper bound from
    // falling below the lower one for a negative width, which std::clamp requires.
    const double split = std::clamp(needed, 0.4 * w, std::max(0.4 * w, 0.6 * w));
    labelLayer_->setFrame(rect(8, 4, split - 8, 14));
    valueBgLayer_->setFrame(rect(split, 3, w - split - 8, 16));
    valueLayer_->setFrame(rect(split + 6, 4, w - split - 28, 14));
    chevronLayer_->setFrame(rect(w - 18, 5, 10, 12));
    // Comes last because the decorator is placed against the box frame set above.
    if (decorator_) decorator_->layout(valueBgLayer_->frame());
}

bool PickerControl::popUpOptionsMenu() {
    const ui::Rect box = valueBgLayer_->frame();
    // The menu opens below the value box, left-aligned with it.
    const auto host = findHostingView(*layer_, {box.minX(), box.maxY()});
    if (!host.view) return false;
    // Shared with the item handlers, which capture this and their own tag but not the row. It
    // stays empty when the menu closes without a choice.
    auto picked = std::make_shared<std::optional<int>>();
    auto menu = std::make_shared<ui::Menu>();
    for (const auto& option : options_) {
        ui::MenuItem item;
        item.id = std::to_string(option.tag);
        item.title = option.title;
        // Compares with the shown index, so during a live MIDI value the check mark follows that
        // value and not the configured option.
        item.checked = option.tag == selectedIndex_;
        item.handler = [picked, tag = option.tag] { *picked = tag; };
        menu->add(std::move(item));
    }
    const ui::Point anchor = host.view->screenPoint(host.point);
    host.view->menuPresenter().popUpAndWait(menu, anchor.x, anchor.y);
    if (*picked) {
        // Both indexes and the text are updated before the callback, and no member is touched
        // after it. Running a local copy keeps the callable alive even if onChange_ is destroyed
        // meanwhile.
        configIndex_ = selectedIndex_ = **picked;
        updateValueText();
        if (onChange_) {
            auto onChange = onChange_;  // the edit may rebuild the row
            onChange(**picked);
        }
    }
    // True means that the menu was opened, not that something was chosen.
    return true;
}

bool PickerControl::mouseDown(ui::Point, ui::Rect) {
    return popUpOptionsMenu();
}

void PickerControl::hover(ui::Point at, ui::Rect) {
    if (decorator_) decorator_->setHovered(controls::boundsContain(*layer_, at));
}

std::shared_ptr<ui::Menu> PickerControl::contextMenu(ui::Point at, ui::Rect) {
    if (!decorator_ || !controls::boundsContain(*layer_, at)) return nullptr;
    return decorator_->makeMenu();
}

// An attached port takes precedence over the caption, so the accessibility identifiers change with
// configureMIDILearn() and return to the caption after teardown().
std::string PickerControl::slug() const {
    return identifierSlug(portID_ ? *portID_ : label_);
}

std::vector<NodeControlAccessibilityTextItem> PickerControl::accessibilityTextItems() const {
    return {{"display-" + slug(), valueLayer_->frame(), valueLayer_->string()}};
}

std::vector<NodeControlAccessibilityActionItem> PickerControl::accessibilityActionItems() const {
    return {{"picker-" + slug(), valueBgLayer_->frame(), label_}};
}

bool PickerControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier != "picker-" + slug()) return false;
    return popUpOptionsMenu();
}

std::shared_ptr<ui::Menu> PickerControl::accessibilityMenu(const std::string& identifier) {
    if (!decorator_ || identifier != "picker-" + slug()) return nullptr;
    return decorator_->makeMenu();
}

void PickerControl::teardown() {
    decorator_.reset();
    portID_.reset();
}

MIDILearnRange PickerControl::midiLearnRange() const {
    // Sixteen options give 0 to 15. The empty case is split off because size() - 1 would wrap
    // around.
    return {0, options_.empty() ? 0.0 : static_cast<double>(options_.size() - 1)};
}

void PickerControl::configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    // Uses the frame of the latest layout; a later layout() moves the decorator along.
    MIDILearnDecorator::install(decorator_, portID_, std::move(descriptor), *layer_, valueBgLayer_->frame());
}

// Without a value the configured index is shown again. With four options 2.5 selects 3, 9 selects
// 3 and -0.4 selects 0. configIndex_ is left alone, which is what makes the return possible.
void PickerControl::applyMIDILearnLiveValue(std::optional<double> value) {
    const double v = value ? *value : static_cast<double>(configIndex_);
    const std::int64_t last = options_.empty() ? 0 : static_cast<std::int64_t>(options_.size()) - 1;
    // NaN keeps the configured option; huge values saturate to the ends.
    selectedIndex_ = static_cast<int>(safe::roundInto(v, 0, last, std::clamp<std::int64_t>(configIndex_, 0, last)));
    updateValueText();
}

void PickerControl::refreshMIDILearnState() {
    if (decorator_) decorator_->setHovered(false);
}

void PickerControl::setValuePortHighlighted(bool highlighted) {
    // The border keeps its width of 1 and only changes colour, so highlighting shifts no geometry.
    highlightLayer_->setBackgroundColor(highlighted ? ui::Theme::systemBlue().withAlpha(0.15) : ui::Color::clear());
    highlightLayer_->setBorderColor(highlighted ? ui::Theme::systemBlue().withAlpha(0.55) : ui::Color::clear());
}

void PickerControl::setOptions(const std::vector<std::string>& options, int selectedIndex) {
    options_ = optionsFrom(options);
    // Setting both indexes also drops a live value being shown. The learn range needs no update,
    // as it is computed from options_ on request.
    selectedIndex_ = configIndex_ = selectedIndex;
    updateValueText();
}

}  // namespace qv
