// LooperHelpWindowController: the looper's manual, our own HTML page shown
// in the kit's help window (980 × 700, frame kept as "LooperHelpWindow"),
// one window at most. While it is open, a local wheel monitor takes every
// scroll over it and scrolls the page itself (a wheel line by 10 points, a
// pixel delta as it is), so no nested scrolling can catch it; scrolls over
// other windows, or outside, pass. Closing removes the monitor.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QObject;
class QWidget;
class QPoint;

namespace qv {
class Defaults;
}
namespace qv::ui {
class HelpWindow;
class LocalEventMonitor;
}  // namespace qv::ui

namespace qv::app {

inline constexpr const char* kLooperManualResource = ":/app/looper-manual.html";
inline constexpr double kWheelLineScroll = 10;

// The points a wheel event scrolls: its pixel delta when it has one, else
// its lines (120 eighths of a degree each) times 10.
double helpScrollAmount(int pixelDeltaY, int angleDeltaY);

class LooperHelpWindowController {
public:
    struct Services {
        std::shared_ptr<Defaults> defaults;  // null: the standard defaults
        std::string pagePath = kLooperManualResource;
        // The frontmost window at a screen point; null: Qt's answer.
        std::function<QWidget*(const QPoint&)> windowAt;
    };

    static LooperHelpWindowController& shared();
    LooperHelpWindowController();
    explicit LooperHelpWindowController(Services services);
    ~LooperHelpWindowController();
    LooperHelpWindowController(const LooperHelpWindowController&) = delete;
    LooperHelpWindowController& operator=(const LooperHelpWindowController&) = delete;

    void show();
    QWidget* window() const;
    bool hasScrollMonitor() const { return scrollMonitor_ != nullptr; }

private:
    void installScrollMonitor();
    void removeScrollMonitor();
    void windowWillClose();

    Services services_;
    std::unique_ptr<ui::HelpWindow> help_;
    std::unique_ptr<ui::LocalEventMonitor> scrollMonitor_;
    std::unique_ptr<QObject> closeWatcher_;
};

}  // namespace qv::app
