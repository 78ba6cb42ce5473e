/*
 * Lets a stored function paint a widget, either on screen through paintEvent or into a painter the
 * caller supplies, by the same route.
 */
#include "kestrul/ui/KSPaintedView.h"

#include <QPainter>

#include "platform/ui/QtPainter.h"

namespace qv::kestrul {

KSPaintedView::KSPaintedView(Draw draw, QWidget* parent) : QWidget(parent), draw_(std::move(draw)) {}

void KSPaintedView::setDraw(Draw draw) {
    draw_ = std::move(draw);
    // Without this the old drawing would stay until something else caused a repaint.
    update();
}

void KSPaintedView::drawInto(ui::Painter& painter) const {
    // An empty function draws nothing; calling it would throw.
    if (draw_) draw_(painter, {static_cast<double>(width()), static_cast<double>(height())});
}

KSPaintedView* KSPaintedView::fill(ui::Color color, int height, QWidget* parent) {
    // The colour is captured by value, as the function outlives this call.
    auto* view = new KSPaintedView([color](ui::Painter& p, ui::Size s) { p.fillRect({{0, 0}, s}, color); }, parent);
    view->setFixedHeight(height);
    return view;
}

void KSPaintedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    drawInto(p);
}

}  // namespace qv::kestrul
