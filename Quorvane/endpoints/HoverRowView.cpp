/*
 * Keeps a row's hover flag in step with the pointer by asking for the pointer's position again
 * whenever something may have changed it. Enter, leave, move, show, hide, a new parent, a new
 * opacity and scroll steps all end in updateHoverState, which decides the flag and repaints. The
 * scroll connections follow the nearest enclosing scroll area and are renewed when the row is
 * shown or given a parent.
 */
#include "Quorvane/endpoints/HoverRowView.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace qv {

HoverRowView::HoverRowView(QWidget* parent) : QWidget(parent) {
    startHoverTracking();
}

HoverRowView::~HoverRowView() {
    stopHoverTracking();
}

void HoverRowView::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    updateHoverState();
}

void HoverRowView::applyAlpha(QPainter& painter) const {
    painter.setOpacity(alpha_);
}

QAbstractScrollArea* HoverRowView::observedScrollArea() const {
    return qobject_cast<QAbstractScrollArea*>(observed_.data());
}

void HoverRowView::startHoverTracking() {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    tracking_ = true;
}

void HoverRowView::observeEnclosingClipView() {
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* a = qobject_cast<QAbstractScrollArea*>(w)) {
            area = a;
            break;
        }
    }
    // Nothing to do if the area is unchanged and its connection is in the expected state: present
    // with an area, absent without one. Otherwise the old connections go first, so one scroll step
    // never triggers two updates.
    if (area == observed_.data() && (area != nullptr) == static_cast<bool>(verticalScroll_)) return;
    disconnect(verticalScroll_);
    disconnect(horizontalScroll_);
    observed_ = area;
    if (!area) return;
    verticalScroll_ =
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrollViewBoundsDidChange(); });
    horizontalScroll_ =
        connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrollViewBoundsDidChange(); });
}

void HoverRowView::stopHoverTracking() {
    disconnect(verticalScroll_);
    disconnect(horizontalScroll_);
    observed_ = nullptr;
    tracking_ = false;
    hovered_ = false;
    update();
}

void HoverRowView::updateHoverState() {
    const bool inWindow = parentWidget() || isWindow();
    if (!inWindow || !window()->isVisible()) {
        hovered_ = false;
    } else {
        const QPoint at = mapFromGlobal(QCursor::pos());
        // isVisible is already false while a Hide event is handled, so hiding a row under the
        // pointer clears its hover.
        hovered_ = tracking_ && isVisible() && alpha_ > 0 && rect().contains(at);
    }
    update();
}

bool HoverRowView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
            updateHoverState();
            break;
        case QEvent::ParentChange:
            if (!parentWidget()) {
                // The hook runs before tracking stops, so a subclass can still drop its unfinished
                // work first.
                viewWillLeaveWindow();
                stopHoverTracking();
            } else {
                if (!tracking_) startHoverTracking();
                observeEnclosingClipView();
                updateHoverState();
            }
            break;
        case QEvent::Hide: {
            // The base class handles the event first, and the early return keeps it from being
            // handled twice.
            const bool handled = QWidget::event(event);
            viewWillLeaveWindow();
            updateHoverState();
            return handled;
        }
        case QEvent::Show: {
            const bool handled = QWidget::event(event);
            // An ancestor may have been moved into a scroll area without this row getting a
            // ParentChange, so the search is repeated here.
            observeEnclosingClipView();
            updateHoverState();
            return handled;
        }
        default:
            break;
    }
    return QWidget::event(event);
}

void HoverRowView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    updateHoverState();
}

}  // namespace qv
