/*
 * Paints the dirty part of the list and turns a press into a row index. Changed widths or zoom
 * request their own repaint; setRows() and setSelectedMessage() just store, so their caller has to
 * follow them with an update().
 */
#include "Quorvane/nodeviews/MessageListSurfaceView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

#include "platform/ui/QtPainter.h"

namespace qv {

MessageListSurfaceView::MessageListSurfaceView(QWidget* parent)
    : QWidget(parent), columnWidths_(messagelistview::defaultColumnWidths()) {
    setObjectName("message-list-surface");
}

bool MessageListSurfaceView::setColumnWidths(std::vector<double> widths) {
    if (widths == columnWidths_) return false;
    columnWidths_ = std::move(widths);
    update();
    return true;
}

void MessageListSurfaceView::setZoom(double zoom) {
    // Written as a negated comparison so that a NaN zoom, which compares false, is dropped along
    // with changes of 0.001 or less.
    if (!(std::abs(zoom - zoom_) > 0.001)) return;
    zoom_ = zoom;
    update();
}

void MessageListSurfaceView::paintEvent(QPaintEvent* e) {
    QPainter qp(this);
    ui::QtPainter painter(qp);
    const QRect r = e->rect();
    messagelistview::drawRows(painter, {{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}},
                              width(), rows_, selected_, columnWidths_, zoom_);
}

void MessageListSurfaceView::mousePressEvent(QMouseEvent* e) {
    if (onSelectRow) onSelectRow(messagelistview::rowIndexAt(e->position().y()));
    e->accept();
}

}  // namespace qv
