#include "platform/ui/VisibilityWatcher.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace qv::ui {

// No QObject parent: the owner holds the watcher and may drop it while Qt
// walks the window's children (a view's hide while the window closes); as a
// child of the window it would be freed under that walk, or twice.
VisibilityWatcher::VisibilityWatcher(QWidget* window, std::function<void(bool)> onChange)
    : window_(window), onChange_(std::move(onChange)) {
    if (!window_) return;
    window_->installEventFilter(this);
    watchHandle();
    visible_ = window_->isVisible() && !window_->isMinimized() && (!handle_ || handle_->isExposed());
}

VisibilityWatcher::~VisibilityWatcher() = default;

void VisibilityWatcher::watchHandle() {
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == handle_) return;
    if (handle_) handle_->removeEventFilter(this);
    handle_ = handle;
    if (handle_) handle_->installEventFilter(this);
}

void VisibilityWatcher::check() {
    watchHandle();
    const bool visible =
        window_ && window_->isVisible() && !window_->isMinimized() && (!handle_ || handle_->isExposed());
    if (visible == visible_) return;
    visible_ = visible;
    if (onChange_) onChange_(visible);
}

bool VisibilityWatcher::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
            if (watched == window_ || watched == handle_) check();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qv::ui
