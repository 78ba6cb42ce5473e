/*
 * Builds a window on demand and tracks it through a QPointer, which turns null when Qt deletes the
 * widget. That is how show() learns that a closed window needs rebuilding.
 */
#include "platform/ui/WindowController.h"

namespace qv::ui {

WindowController::WindowController(Builder builder) : builder_(std::move(builder)) {}

WindowController::~WindowController() {
    if (window_) window_->deleteLater();
}

QWidget* WindowController::show() {
    if (window_ && window_->isVisible()) {
        if (window_->isMinimized()) window_->showNormal();
        window_->raise();
        window_->activateWindow();
        return window_;
    }
    // Deletion waits for the event loop, so the old window may briefly outlive its replacement.
    if (window_) window_->deleteLater();  // hidden without closing: replaced
    std::unique_ptr<QWidget> built = builder_ ? builder_() : nullptr;
    if (!built) return nullptr;
    // Set before the first show, so that however the window is closed, it is deleted and window_
    // clears itself.
    built->setAttribute(Qt::WA_DeleteOnClose);
    window_ = built.release();  // deletes itself when closed
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

void WindowController::close() {
    if (window_) window_->close();
}

}  // namespace qv::ui
