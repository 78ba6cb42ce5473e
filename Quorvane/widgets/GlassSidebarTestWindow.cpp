/*
 * Opens the sidebar demo in a single window and forgets it when it closes. While a window
 * controller exists, show() passes the call on to it; otherwise it builds a new one around a
 * function that creates the window. An event filter on that window reports the close, which drops
 * the controller, so the next show() starts afresh.
 */
#include "Quorvane/widgets/GlassSidebarTestWindow.h"

#include <QEvent>
#include <QVBoxLayout>

#include "Quorvane/widgets/GlassPanelContainer.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {

GlassSidebarWindowLifecycleController::GlassSidebarWindowLifecycleController(QWidget* window) : QObject(window) {
    window->installEventFilter(this);
}

bool GlassSidebarWindowLifecycleController::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the window handles its own close event; the event is then passed on, so closing
    // continues as usual.
    if (watched == parent() && event->type() == QEvent::Close && onClose) onClose();
    return QObject::eventFilter(watched, event);
}

GlassSidebarTestWindow::GlassSidebarTestWindow() = default;

GlassSidebarTestWindow::~GlassSidebarTestWindow() {
    // The callback captures this object, so it is cleared in case the window closes after this
    // object is gone.
    if (lifecycleController_) lifecycleController_->onClose = nullptr;
}

QWidget* GlassSidebarTestWindow::show() {
    if (windowController_) return windowController_->show();
    windowController_ = std::make_unique<ui::WindowController>([this]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<QWidget>();
        window->setObjectName("glassSidebar.window");
        window->setWindowTitle(kTitle);
        window->resize(kWidth, kHeight);
        // What the glass lets through: no blur of the desktop here, the window colour.
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new GlassPanelContainer);
        // The window owns it as its parent, so the member is only a borrowed pointer.
        lifecycleController_ = new GlassSidebarWindowLifecycleController(window.get());
        // Safe inside the close event: the window and this controller are
        // deleted later, when the event loop comes back.
        lifecycleController_->onClose = [this] {
            // Cleared first, as the object goes away with its window and the destructor must not
            // touch it afterwards.
            lifecycleController_ = nullptr;
            windowController_.reset();
        };
        return window;
    });
    return windowController_->show();
}

}  // namespace qv::widgets
