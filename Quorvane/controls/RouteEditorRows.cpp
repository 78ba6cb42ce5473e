/*
 * Builds and lays out the rows of a route list and turns presses on them into calls to their
 * owner. The rows hold no route data: removal leaves through a callback, while the add row hands
 * menus and adding to its subclass through showMenu() and add(). Presses are tested against the
 * frames set by layout(), so a row must be laid out before it can be hit. A callback may destroy
 * the row that made it, hence no member is used after such a call.
 */
#include "Quorvane/controls/RouteEditorRows.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/ControlLayers.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv {

using controls::rect;

// MARK: - Route row

RouteRemapRow::RouteRemapRow(std::string text, std::function<void()> onRemove)
    : layer_(controls::makeLayer("RouteRemapRow")),
      textLayer_(
          controls::makeTextLayer("route", 11, ui::FontWeight::regular, NodeControlPalette::shared().primaryText)),
      removeBgLayer_(controls::makeLayer("removeBody")),
      removeIconLayer_(controls::makeTextLayer("removeGlyph", 10, ui::FontWeight::bold, ui::Theme::systemRed())),
      onRemove_(std::move(onRemove)) {
    textLayer_->setFont(ui::Font::monospaced(11));
    textLayer_->setString(std::move(text));
    removeBgLayer_->setBackgroundColor(ui::Theme::systemRed().withAlpha(0.14));
    removeBgLayer_->setCornerRadius(4);
    removeIconLayer_->setAlignment(ui::TextAlignment::center);
    removeIconLayer_->setString("\u00D7");
    layer_->addSublayer(textLayer_);
    layer_->addSublayer(removeBgLayer_);
    layer_->addSublayer(removeIconLayer_);
}

RouteRemapRow::~RouteRemapRow() = default;

// At width 200 the text runs from 8 to 170 and the remove body from 174 to 192, leaving a gap of 4
// and a margin of 8.
void RouteRemapRow::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    textLayer_->setFrame(rect(8, 4, width - 38, 14));
    removeBgLayer_->setFrame(rect(width - 26, 2, 18, 18));
    removeIconLayer_->setFrame(removeBgLayer_->frame());
}

bool RouteRemapRow::mouseDown(ui::Point at, ui::Rect) {
    const ui::Rect body = removeBgLayer_->frame();
    // The 18 by 18 body grows to 26 by 26. At width 200 it spans 170 to 196, starting just where
    // the text ends, and -2 to 24 vertically, which covers the whole row height of 22.
    const ui::Rect grown = rect(body.minX() - kRemoveSlop, body.minY() - kRemoveSlop, body.size.width + 2 * kRemoveSlop,
                                body.size.height + 2 * kRemoveSlop);
    if (!grown.contains(at)) return false;
    if (onRemove_) {
        // The local copy keeps the callable and its captures alive while it runs, even if the row
        // and onRemove_ are destroyed by it.
        auto onRemove = onRemove_;  // the edit may rebuild the rows
        onRemove();
    }
    return true;
}

// MARK: - Divider and hint

RouteDividerRow::RouteDividerRow()
    : layer_(controls::makeLayer("RouteDividerRow")), lineLayer_(controls::makeLayer("line")) {
    lineLayer_->setBackgroundColor(ui::Color::white(0.16));
    layer_->addSublayer(lineLayer_);
}

void RouteDividerRow::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    // With a height of 14 the line sits at the middle, 8 in from both sides.
    lineLayer_->setFrame(rect(8, 7, width - 16, 1));
}

RouteHintRow::RouteHintRow(std::string text, std::optional<std::string> accessibilityIdentifier)
    : layer_(controls::makeLayer("RouteHintRow")),
      textLayer_(
          controls::makeTextLayer("hint", 10, ui::FontWeight::regular, NodeControlPalette::shared().secondaryText)),
      text_(std::move(text)),
      accessibilityIdentifier_(std::move(accessibilityIdentifier)) {
    // Reads the member, because the parameter has already been moved from.
    textLayer_->setString(text_);
    layer_->addSublayer(textLayer_);
}

RouteHintRow::~RouteHintRow() = default;

void RouteHintRow::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    textLayer_->setFrame(rect(8, 4, width - 16, 14));
}

std::vector<NodeControlAccessibilityTextItem> RouteHintRow::accessibilityTextItems() const {
    // Without an identifier the hint is drawn but not listed for accessibility.
    if (!accessibilityIdentifier_) return {};
    return {{*accessibilityIdentifier_, textLayer_->frame(), text_}};
}

// MARK: - Add row

namespace routeeditorrows {

std::shared_ptr<ui::Layer> fieldBody(const char* name) {
    auto body = controls::makeLayer(name);
    body->setBackgroundColor(ui::Color::white(0.07));
    body->setCornerRadius(4);
    return body;
}

std::shared_ptr<ui::TextLayer> fieldText(const char* name, ui::Color color) {
    auto text = controls::makeTextLayer(name, 11, ui::FontWeight::medium, color);
    text->setAlignment(ui::TextAlignment::center);
    return text;
}

}  // namespace routeeditorrows

// The number in lifetime_ has no meaning. Only its ownership counts: the row holds the sole strong
// reference, so weak copies expire when the row is destroyed.
RouteAddRow::RouteAddRow()
    : layer_(controls::makeLayer("RouteAddRow")),
      fromBgLayer_(routeeditorrows::fieldBody("fromBody")),
      toBgLayer_(routeeditorrows::fieldBody("toBody")),
      addBgLayer_(routeeditorrows::fieldBody("addBody")),
      fromTextLayer_(routeeditorrows::fieldText("from", NodeControlPalette::shared().primaryText)),
      toTextLayer_(routeeditorrows::fieldText("to", NodeControlPalette::shared().primaryText)),
      addTextLayer_(routeeditorrows::fieldText("add", ui::Theme::systemBlue())),
      arrowLayer_(routeeditorrows::fieldText("arrow", NodeControlPalette::shared().secondaryText)),
      lifetime_(std::make_shared<int>(0)) {
    addTextLayer_->setString("Add");
    arrowLayer_->setString("\u2192");
    for (const auto& body : {fromBgLayer_, toBgLayer_, addBgLayer_}) layer_->addSublayer(body);
    for (const auto& text : {fromTextLayer_, toTextLayer_, addTextLayer_}) layer_->addSublayer(text);
    layer_->addSublayer(arrowLayer_);
}

RouteAddRow::~RouteAddRow() = default;

void RouteAddRow::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    // Half of what is left after the margins, the arrow, the button and
    // three gaps; never narrower than 48.
    const double p = std::max(48.0, std::floor((width - 106) * 0.5));
    fromBgLayer_->setFrame(rect(8, 5, p, 22));
    arrowLayer_->setFrame(rect(fromBgLayer_->frame().maxX() + 6, 9, 18, 14));
    toBgLayer_->setFrame(rect(arrowLayer_->frame().maxX() + 6, 5, p, 22));
    addBgLayer_->setFrame(rect(width - 62, 5, 54, 22));
    fromTextLayer_->setFrame(rect(fromBgLayer_->frame().minX() + 4, 9, p - 8, 14));
    toTextLayer_->setFrame(rect(toBgLayer_->frame().minX() + 4, 9, p - 8, 14));
    addTextLayer_->setFrame(rect(addBgLayer_->frame().minX() + 4, 9, 46, 14));
}

// The arrow and the gaps take no press. Each branch returns a constant right after its call, since
// the menu or the edit may have removed the row by then.
bool RouteAddRow::mouseDown(ui::Point at, ui::Rect) {
    if (fromBgLayer_->frame().contains(at)) {
        showMenu(Field::from);
        return true;
    }
    if (toBgLayer_->frame().contains(at)) {
        showMenu(Field::to);
        return true;
    }
    if (addBgLayer_->frame().contains(at)) {
        add();
        return true;
    }
    return false;
}

void RouteAddRow::popUpMenu(Field field, const std::shared_ptr<ui::Menu>& menu,
                            const std::shared_ptr<std::optional<int>>& picked, const std::function<void(int)>& apply) {
    // Everything needed from the row, including the weak reference, is taken before the menu
    // opens; afterwards the row may no longer exist.
    const ui::Rect body = (field == Field::from ? fromBgLayer_ : toBgLayer_)->frame();
    const auto host = findHostingView(*layer_, {body.minX(), body.maxY()});
    if (!host.view) return;
    const std::weak_ptr<int> alive = lifetime_;
    const ui::Point anchor = host.view->screenPoint(host.point);
    host.view->menuPresenter().popUpAndWait(menu, anchor.x, anchor.y);
    // Nothing of this row may be touched once it is gone.
    if (alive.expired() || !*picked) return;
    apply(**picked);
}

}  // namespace qv
