/*
 * Paints a rounded background and an optional border behind the child widgets. The setters store a
 * value and ask for a repaint only when it changed; paintEvent() then draws from the stored
 * values, the fill first and the border over it.
 */
#include "platform/ui/RoundedBox.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::ui {

RoundedBox::RoundedBox(QWidget* parent) : QWidget(parent) {}

void RoundedBox::setFill(Color fill) {
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void RoundedBox::setCorners(CornerRadii corners) {
    if (corners == corners_) return;
    corners_ = corners;
    update();
}

void RoundedBox::setBorder(Color color, double width) {
    if (color == borderColor_ && width == borderWidth_) return;
    borderColor_ = color;
    borderWidth_ = width;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Rect bounds{{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
    if (!fill_.isClear())
        painter.fillPath(QtPainter::toQPainterPath(unevenRoundedRect(bounds, corners_)), toQColor(fill_));
    if (borderWidth_ > 0 && !borderColor_.isClear()) {
        // Inside the edge: the stroke's centre line runs half its width in.
        const double inset = borderWidth_ / 2;
        // A 100 x 40 box with a border of 2 has an inset of 1 and an inner rectangle of 98 x 38,
        // so the stroke covers the outermost 2 pixels.
        const Rect inner{{inset, inset}, {bounds.size.width - borderWidth_, bounds.size.height - borderWidth_}};
        // Radii shrink by the same inset so the stroke's outer edge follows the fill's corner: 8
        // becomes 7, and 7 + 1 is 8 again.
        const CornerRadii c{corners_.topLeft - inset, corners_.topRight - inset, corners_.bottomLeft - inset,
                            corners_.bottomRight - inset};
        painter.setPen(QPen(toQColor(borderColor_), borderWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(QtPainter::toQPainterPath(unevenRoundedRect(inner, c)));
    }
}

}  // namespace qv::ui
