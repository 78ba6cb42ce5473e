/*
 * Shows one named symbol in a fixed square and repaints only when its colour really changes. Mouse
 * events pass through to whatever lies beneath.
 */
#include "platform/ui/SymbolView.h"

#include <QPainter>

#include <cmath>

#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::ui {

SymbolView::SymbolView(std::string name, double size, Color color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), color_(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

void SymbolView::setColor(Color color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    // Leaves a fifth extra around the symbol and rounds up: size 13 gives 15.6, so 16 pixels.
    const int side = static_cast<int>(std::ceil(size_ * 1.2));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QtPainter::paintSymbol(painter, name_, QRectF(rect()), toQColor(color_));
}

}  // namespace qv::ui
