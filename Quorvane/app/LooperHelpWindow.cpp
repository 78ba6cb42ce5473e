/*
 * Shows the looper's manual and, while its window is open, turns wheel events over it directly
 * into moves of the page's scroll bar. show has the help window built or raised, then attaches a
 * close watcher and a wheel monitor. The close event leads back to windowWillClose, which detaches
 * both; as either may be running its own handler at that moment, they are deleted later from the
 * event loop.
 */
#include "Quorvane/app/LooperHelpWindow.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTextBrowser>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>

#include "platform/defaults/Defaults.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/LocalEventMonitor.h"

namespace qv::app {
namespace {

constexpr const char* kLooperPageId = "looper-manual";

ui::HelpPage looperPage(const std::string& path) {
    return {kLooperPageId, "Looper Manual", path, "LooperHelpWindow", {980, 700}};
}

// Tells the controller when its window closes.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget* window, std::function<void()> onClose) : window_(window), onClose_(std::move(onClose)) {
        window->installEventFilter(this);
    }
    ~CloseWatcher() override {
        // The guarded pointer is null once the window is destroyed, so a watcher that outlives it
        // does nothing here.
        if (window_) window_->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Close && onClose_) {
            auto action = onClose_;  // may destroy this watcher
            action();
        }
        // Only observes: the event goes on and the window closes as usual.
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> onClose_;
};

}  // namespace

// One wheel line (angle 120) gives 10 points and half a line back (-60) gives -5; with a pixel
// delta of 7 the angle is ignored and the result is 7.
double helpScrollAmount(int pixelDeltaY, int angleDeltaY) {
    if (pixelDeltaY != 0) return pixelDeltaY;
    return angleDeltaY / 120.0 * kWheelLineScroll;
}

LooperHelpWindowController& LooperHelpWindowController::shared() {
    // Never deleted, so no widget is torn down during static destruction, when QApplication may be
    // gone.
    static LooperHelpWindowController* instance = new LooperHelpWindowController;  // lives for the whole run
    return *instance;
}

LooperHelpWindowController::LooperHelpWindowController() : LooperHelpWindowController(Services{}) {}

LooperHelpWindowController::LooperHelpWindowController(Services services) : services_(std::move(services)) {
    if (!services_.defaults) services_.defaults = Defaults::standard();
    if (!services_.windowAt) services_.windowAt = [](const QPoint& at) { return QApplication::topLevelAt(at); };
    help_ = std::make_unique<ui::HelpWindow>(services_.defaults);
}

LooperHelpWindowController::~LooperHelpWindowController() {
    removeScrollMonitor();
    // Goes before help_, so a window closing during destruction cannot call back into this
    // controller.
    closeWatcher_.reset();
}

QWidget* LooperHelpWindowController::window() const {
    return help_->window(kLooperPageId);
}

void LooperHelpWindowController::show() {
    QWidget* before = window();
    // Must be read before help_->show, which makes the window visible. A window that was closed
    // and is now shown again counts as not open and gets a new watcher and monitor.
    const bool open = before && before->isVisible();
    help_->show(looperPage(services_.pagePath));
    if (open) return;  // brought forward; the page keeps its place
    QWidget* built = window();
    if (!built) return;
    closeWatcher_ = std::make_unique<CloseWatcher>(built, [this] { windowWillClose(); });
    installScrollMonitor();
}

void LooperHelpWindowController::installScrollMonitor() {
    removeScrollMonitor();
    // The handler captures this guarded pointer and a copy of windowAt instead of the controller,
    // because the monitor is deleted later and may outlast it.
    QPointer<QWidget> window = this->window();
    auto windowAt = services_.windowAt;
    scrollMonitor_ = std::make_unique<ui::LocalEventMonitor>(
        std::initializer_list<QEvent::Type>{QEvent::Wheel}, [window, windowAt](QObject*, QEvent* event) {
            if (!window || !window->isVisible()) return false;
            auto* browser = window->findChild<QTextBrowser*>();
            if (!browser) return false;
            auto* wheel = static_cast<QWheelEvent*>(event);
            const QPoint at = wheel->globalPosition().toPoint();
            QWidget* front = windowAt ? windowAt(at) : nullptr;
            // Another window covering the manual at this point keeps its own scrolling.
            if (!front || front->window() != window) return false;
            const double amount = helpScrollAmount(wheel->pixelDelta().y(), wheel->angleDelta().y());
            QScrollBar* bar = browser->verticalScrollBar();
            // A positive amount moves towards the top: from 100, one line gives 90. setValue keeps
            // the result within the bar's range.
            bar->setValue(bar->value() - static_cast<int>(std::lround(amount)));
            return true;  // consumed: the browser's own scrolling never sees it
        });
}

void LooperHelpWindowController::removeScrollMonitor() {
    if (!scrollMonitor_) return;
    // Stopped at once, since the deletion waits for the event loop and the monitor would otherwise
    // go on taking scrolls.
    scrollMonitor_->stop();
    // It may be inside its own handler now.
    scrollMonitor_.release()->deleteLater();
}

void LooperHelpWindowController::windowWillClose() {
    removeScrollMonitor();
    // Reached from the watcher's own eventFilter, so deleting it here would destroy an object
    // whose method is still running.
    if (closeWatcher_) closeWatcher_.release()->deleteLater();
}

}  // namespace qv::app
