/*
 * Paints a symbol centred on a rounded fill, which is either a fixed square in the middle of the
 * button or, with squareSize 0, the whole button.
 */
#include "Quorvane/window/SidebarSymbolButton.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::window {

SidebarSymbolButton::SidebarSymbolButton(Look look, QWidget* parent) : QAbstractButton(parent), look_(std::move(look)) {
    setCursor(Qt::ArrowCursor);
    // Reads look_, since look has been moved from. A corner radius of 0 is passed on as 5.
    ui::makeKeyboardStop(this, look_.cornerRadius > 0 ? look_.cornerRadius : 5);
}

void SidebarSymbolButton::setSymbolColor(ui::Color color) {
    look_.symbolColor = color;
    update();
}

// With squareSize 0 there is no side to report, so the hint falls back to 28 by 28.
QSize SidebarSymbolButton::sizeHint() const {
    const int side = static_cast<int>(look_.squareSize > 0 ? look_.squareSize : 28);
    return {side, side};
}

void SidebarSymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box = rect();
    if (look_.squareSize > 0) {
        const double s = look_.squareSize;
        box = QRectF((width() - s) / 2, (height() - s) / 2, s, s);
    }
    QPainterPath path;
    path.addRoundedRect(box, look_.cornerRadius, look_.cornerRadius);
    p.fillPath(path, ui::toQColor(look_.fill));
    // A symbolSize of 12 gives a glyph rect of 13.8 on each side.
    const double g = look_.symbolSize * 1.15;
    const QRectF glyph(box.center().x() - g / 2, box.center().y() - g / 2, g, g);
    ui::QtPainter::paintSymbol(p, look_.symbol, glyph, ui::toQColor(look_.symbolColor));
}

}  // namespace qv::window
