/*
 * Turns pointer events on a thin vertical strip into a new panel width. Enter, leave and move
 * events feed a hover state that decides the cursor, while press, move and release run a drag that
 * writes through the `width_` binding. A press only records where it began; the width changes once
 * the pointer has passed the drag threshold.
 */
#include "Quorvane/window/VerticalResizeDivider.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {

VerticalResizeDivider::VerticalResizeDivider(ui::Binding<double> width, double minWidth, double maxWidth,
                                             QWidget* parent)
    : QWidget(parent), width_(std::move(width)), minWidth_(minWidth), maxWidth_(maxWidth) {
    setObjectName("verticalResizeDivider");
    setFixedWidth(static_cast<int>(ResizeDividerState::kStripWidth));
    // Without tracking, Qt sends move events only while a button is held, and the hover check in
    // `mouseMoveEvent()` would not run otherwise.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

// Leaves the current width alone; new limits count from the next drag move.
void VerticalResizeDivider::setLimits(double minWidth, double maxWidth) {
    minWidth_ = minWidth;
    maxWidth_ = maxWidth;
}

void VerticalResizeDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    const double x = (width() - 1) / 2.0;
    p.fillRect({{x, 0}, {1, static_cast<double>(height())}}, ui::Theme::label().withAlpha(state_.lineOpacity()));
}

void VerticalResizeDivider::hover(bool inside) {
    switch (state_.hover(inside)) {
        case ResizeDividerState::Cursor::resizeLeftRight:
            setCursor(Qt::SplitHCursor);
            break;
        case ResizeDividerState::Cursor::arrow:
            setCursor(Qt::ArrowCursor);
            break;
        case ResizeDividerState::Cursor::unchanged:
            return;
    }
    update();
}

void VerticalResizeDivider::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hover(true);
}

void VerticalResizeDivider::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hover(false);
}

void VerticalResizeDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Kept in global coordinates, because the strip can move as the panel's width changes, which
    // would shift local ones.
    pressGlobal_ = event->globalPosition();
    threshold_.press({pressGlobal_.x(), pressGlobal_.y()});
    event->accept();
}

void VerticalResizeDivider::mouseMoveEvent(QMouseEvent* event) {
    // While the button is held Qt sends no leave: look where the pointer is.
    hover(rect().contains(event->position().toPoint()));
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF at = event->globalPosition();
    if (!threshold_.move({at.x(), at.y()})) return;
    // Read before `dragChanged()`, which starts the drag. From a start width of 300, a pointer 50
    // to the left gives 350 if the limits allow it.
    const bool started = !state_.isDragging();
    width_.set(state_.dragChanged(width_.get(), at.x() - pressGlobal_.x(), minWidth_, maxWidth_));
    if (started) update();
    event->accept();
}

void VerticalResizeDivider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    threshold_.release();
    state_.dragEnded();
    hover(rect().contains(event->position().toPoint()));
    // `hover()` returns without a repaint when the cursor is unchanged, yet the end of a drag can
    // dim the line.
    update();
    event->accept();
}

}  // namespace qv
