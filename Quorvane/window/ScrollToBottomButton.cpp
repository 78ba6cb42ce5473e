/*
 * Sizes, places and paints a capsule button for the count of missed messages, with the measures
 * coming from ScrollToBottomButtonLayout. A new count goes through setMissedCount, which updates
 * the accessible name, size, place and picture in turn. sizeHint and paintEvent build on the same
 * text, font, padding and spacing, so a change to one needs the same change in the other.
 */
#include "Quorvane/window/ScrollToBottomButton.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Quorvane/window/ScrollToBottomRules.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

constexpr ui::Font kTextFont = ui::Font::system(ScrollToBottomButton::kTextSize, ui::FontWeight::semibold);

// Callers check for a count above 0 first, since 0 would give a bare " new".
std::string countText(std::int64_t count) {
    return compactMissedCount(count) + " new";
}

double chevronWidth(std::int64_t count) {
    return count > 0 ? ScrollToBottomButton::kChevronSizeWithText : ScrollToBottomButton::kChevronSizeAlone;
}

}  // namespace

ScrollToBottomButton::ScrollToBottomButton(std::int64_t missedCount, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), missedCount_(missedCount), action_(std::move(action)) {
    setObjectName("scrollToBottomButton");
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty std::function would throw when called.
        if (action_) action_();
    });
    setMissedCount(missedCount);
}

void ScrollToBottomButton::setMissedCount(std::int64_t count) {
    missedCount_ = count;
    setAccessibleName(QString::fromStdString(scrollToBottomAccessibilityLabel(count)));
    // The size comes before the place, because placeInParent reads width() and height().
    setFixedSize(sizeHint());
    placeInParent();
    update();
}

// Rounded up so that a fractional text width still fits: 74.2 becomes 75.
QSize ScrollToBottomButton::sizeHint() const {
    const double textWidth = missedCount_ > 0 ? ui::Fonts::textWidth(countText(missedCount_), kTextFont) : 0;
    const ui::Size s = ScrollToBottomButtonLayout::size(missedCount_, textWidth, chevronWidth(missedCount_));
    return {static_cast<int>(std::ceil(s.width)), static_cast<int>(std::ceil(s.height))};
}

// Nothing in this class follows a resize of the parent, so this has to be called again after one.
// Without a parent the button stays where it is.
void ScrollToBottomButton::placeInParent() {
    auto* area = parentWidget();
    if (!area) return;
    const ui::Point at =
        ScrollToBottomButtonLayout::origin({static_cast<double>(area->width()), static_cast<double>(area->height())},
                                           {static_cast<double>(width()), static_cast<double>(height())});
    move(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
}

void ScrollToBottomButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    const double w = width();
    const double h = height() - 1;  // room for the shadow's offset
    const double radius = h / 2;
    // The shadow: black at 0.18, one point down, softened over 3 points.
    for (int i = 3; i >= 1; --i) {
        // At i = 3 the spread is 1.5 and the rect starts at (0, 1) with size w by h, so it ends
        // exactly at the widget's bottom edge; i = 1 lies one point further in on each side.
        const double spread = i * 0.5;
        p.fillRoundedRect({{-spread + 1.5, 1 - spread + 1.5}, {w + 2 * spread - 3, h + 2 * spread - 3}},
                          radius + spread, ui::Color::black(0.18 / 3));
    }
    p.fillRoundedRect({{0, 0}, {w, h}}, radius, ui::Theme::accent().withAlpha(isHovered_ ? 0.9 : 0.45));
    const ui::Color white = ui::Color::white();
    if (missedCount_ > 0) {
        const std::string text = countText(missedCount_);
        const double tw = ui::Fonts::textWidth(text, kTextFont);
        const double th = ui::Fonts::lineHeight(kTextFont);
        const double x = ScrollToBottomButtonLayout::kPadding;
        p.drawText(text, {{x, (h - th) / 2}, {tw + 1, th}}, kTextFont, white, ui::TextOptions{});
        const double c = kChevronSizeWithText;
        // With text 40 wide the chevron runs from 10 + 40 + 4 = 54 to 64, which leaves the padding
        // of 10 in a width of 74.
        p.drawSymbol("chevron.down", {{x + tw + ScrollToBottomButtonLayout::kSpacing, (h - c) / 2}, {c, c}}, white);
    } else {
        const double c = kChevronSizeAlone;
        p.drawSymbol("chevron.down", {{(w - c) / 2, (h - c) / 2}, {c, c}}, white);
    }
}

bool ScrollToBottomButton::hitButton(const QPoint& pos) const {
    // Only the capsule takes clicks, not the corners of its frame.
    QPainterPath capsule;
    const double h = height();
    capsule.addRoundedRect(QRectF(0, 0, width(), h), h / 2, h / 2);
    // Half a pixel moves the test to the pixel's centre: (1, 1) becomes (1.5, 1.5), about 13.4
    // from the arc's centre at (11, 11) and so outside the radius of 11.
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void ScrollToBottomButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void ScrollToBottomButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void ScrollToBottomButton::setHovered(bool hovered) {
    if (hovered == isHovered_) return;
    isHovered_ = hovered;
    update();
}

}  // namespace qv
