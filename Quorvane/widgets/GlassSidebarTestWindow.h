// Opens the glass sidebar demo: a window whose content is a
// GlassPanelContainer. Nothing in the application opens it; it is there for
// trying the glass look apart from the main window.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "platform/ui/WindowController.h"

namespace qv::widgets {

// Watches a window and calls onClose when it is about to close.
class GlassSidebarWindowLifecycleController : public QObject {
    Q_OBJECT
public:
    explicit GlassSidebarWindowLifecycleController(QWidget* window);

    std::function<void()> onClose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class GlassSidebarTestWindow {
public:
    static constexpr const char* kTitle = "Glass Sidebar";
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 560;

    GlassSidebarTestWindow();
    ~GlassSidebarTestWindow();

    // Opens the window, or brings the open one to the front.
    QWidget* show();
    bool isOpen() const { return windowController_ != nullptr; }
    QWidget* window() const { return windowController_ ? windowController_->window() : nullptr; }

private:
    std::unique_ptr<ui::WindowController> windowController_;
    // Owned by the window; gone with it.
    QPointer<GlassSidebarWindowLifecycleController> lifecycleController_;
};

}  // namespace qv::widgets
