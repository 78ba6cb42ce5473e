// WindowController: keeps one window of a kind (a help window, the script
// editor, the welcome screen). show() brings the open window to the front, or
// builds a new one when there is none or it was closed; closing the window
// destroys it, so the next show() starts afresh.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace qv::ui {

class WindowController {
public:
    using Builder = std::function<std::unique_ptr<QWidget>()>;

    explicit WindowController(Builder builder);
    ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // The shown window; null when the builder made none.
    QWidget* show();
    QWidget* window() const { return window_; }
    bool isOpen() const { return window_ && window_->isVisible(); }
    void close();

private:
    Builder builder_;
    QPointer<QWidget> window_;
};

}  // namespace qv::ui
