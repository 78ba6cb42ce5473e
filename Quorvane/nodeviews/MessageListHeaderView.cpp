/*
 * Lets the user resize the message list's columns by dragging the dividers in its header. A press
 * on a divider stores the divider, the pointer position and the widths of that moment; each move
 * then computes new widths from this snapshot, and the release forgets the divider. Hit testing,
 * width rules and drawing come from messagelistview, so this class holds only the drag state and
 * decides when to repaint.
 */
#include "Quorvane/nodeviews/MessageListHeaderView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "Quorvane/nodeviews/MessageListRowText.h"
#include "platform/ui/QtPainter.h"

namespace qv {

MessageListHeaderView::MessageListHeaderView(QWidget* parent)
    : QWidget(parent), columnWidths_(messagelistview::defaultColumnWidths()) {
    setObjectName("message-list-header");
    // Without tracking, Qt sends move events only while a button is down, and the cursor wouldn't
    // change on hovering over a divider.
    setMouseTracking(true);
}

void MessageListHeaderView::setZoom(double zoom) {
    // Written as a negated comparison so that a NaN zoom is also turned away.
    if (!(std::abs(zoom - zoom_) > 0.001)) return;
    zoom_ = zoom;
    redraw();
}

void MessageListHeaderView::setColumnWidths(std::vector<double> widths) {
    if (widths == columnWidths_) return;
    columnWidths_ = std::move(widths);
    redraw();
}

void MessageListHeaderView::redraw() {
    ++redraws_;
    update();
}

bool MessageListHeaderView::pressAt(double x, double y) {
    const auto divider = messagelistview::dividerAt({x, y}, width(), height(), columnWidths_);
    if (!divider) return false;
    activeDivider_ = divider;
    dragStartX_ = x;
    dragStartWidths_ = columnWidths_;
    return true;
}

void MessageListHeaderView::dragTo(double x) {
    if (!activeDivider_) return;
    const int i = *activeDivider_;
    if (i >= static_cast<int>(dragStartWidths_.size())) return;
    // The distance is measured from the press, not from the last move: pressing at 100 and moving
    // to 110, then 105, passes 10, then 5, against the same start widths, so nothing accumulates.
    auto widths = messagelistview::draggedWidths(i, x - dragStartX_, dragStartWidths_, width());
    setColumnWidths(widths);
    // Also for a drag that changes nothing.
    if (onColumnWidthsChanged) onColumnWidthsChanged(columnWidths_);
}

void MessageListHeaderView::release() {
    activeDivider_.reset();
}

void MessageListHeaderView::updateCursor(double x) {
    // During a drag the resize cursor stays, even when the pointer has left the divider.
    const bool onDivider = activeDivider_ || messagelistview::dividerAt({x, 1}, width(), height(), columnWidths_);
    setCursor(onDivider ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void MessageListHeaderView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && pressAt(e->position().x(), e->position().y())) {
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void MessageListHeaderView::mouseMoveEvent(QMouseEvent* e) {
    updateCursor(e->position().x());
    if (!activeDivider_) return QWidget::mouseMoveEvent(e);
    dragTo(e->position().x());
}

void MessageListHeaderView::mouseReleaseEvent(QMouseEvent* e) {
    release();
    QWidget::mouseReleaseEvent(e);
}

void MessageListHeaderView::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter painter(qp);
    messagelistview::drawHeader(painter, {double(width()), double(height())}, columnWidths_, zoom_);
}

}  // namespace qv
