/*
 * Draws an outlined button of fixed size whose click runs the callback given at construction. Text
 * and font are set first, because sizeHint() measures both and the constructor fixes the size from
 * it. QAbstractButton supplies the pressed state and the click; paintEvent() does all the drawing.
 */
#include "Quorvane/widgets/EmptyStateButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {
QFont emptyStateButtonFont() {
    return ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::medium));
}
}  // namespace

EmptyStateButton::EmptyStateButton(const std::string& title, ui::Color tint, std::function<void()> action,
                                   QWidget* parent)
    : QAbstractButton(parent), tint_(tint), action_(std::move(action)) {
    setText(QString::fromStdString(title));
    setFont(emptyStateButtonFont());
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    ui::setAccessibilityLabel(this, title);
    ui::setAccessibilityRole(this, ui::AccessibilityRole::button);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a button without an action must be caught
        // here.
        if (action_) action_();
    });
    // Measured once: a later change of text or font needs the size fixed again.
    setFixedSize(sizeHint());
}

QSize EmptyStateButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double w = metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding;
    const double h = metrics.height() + 2 * kVerticalPadding;
    // Rounds up so that no fraction of the title is cut off: 61.2 wide plus 36 of padding gives
    // 98.
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void EmptyStateButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A plain button: only its content dims while pressed.
    if (isDown()) p.setOpacity(0.6);
    const QColor tint = ui::toQColor(tint_);
    QColor border = tint;
    // Scales the tint's own alpha, and the pressed opacity multiplies on top: an opaque tint has a
    // 0.6 outline, 0.36 while pressed.
    border.setAlphaF(static_cast<float>(tint_.alpha * 0.6));
    QPainterPath outline;
    // Inside the bounds: a 1-point line centred half a point in.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.setPen(tint);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace qv
