/*
 * An event filter on the widget turns Qt's enter, leave and hover events into one hovered state
 * and calls the handler when that state changes. Events are passed on, so the widget still handles
 * them itself.
 */
#include "platform/ui/HoverTracker.h"

#include <QEvent>
#include <QHoverEvent>
#include <QWidget>

namespace qv::ui {

// The widget must not be null; it becomes the tracker's parent and so deletes it.
HoverTracker::HoverTracker(QWidget* widget, std::function<void(bool)> onHover, std::function<void(QPoint)> onMove)
    : QObject(widget), widget_(widget), onHover_(std::move(onHover)), onMove_(std::move(onMove)) {
    widget_->setAttribute(Qt::WA_Hover);
    widget_->installEventFilter(this);
}

void HoverTracker::set(bool hovered) {
    // Enter and HoverEnter can both arrive for one entry; the second stops here.
    if (hovered == hovered_) return;
    hovered_ = hovered;
    if (onHover_) onHover_(hovered);
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        switch (event->type()) {
            case QEvent::Enter:
            case QEvent::HoverEnter:
                set(true);
                break;
            case QEvent::Leave:
            case QEvent::HoverLeave:
            // A widget hidden under the pointer counts as left.
            case QEvent::Hide:
                set(false);
                break;
            case QEvent::HoverMove:
                set(true);
                if (onMove_) onMove_(static_cast<QHoverEvent*>(event)->position().toPoint());
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qv::ui
