// MainWindow: the application's main window, titled "Quorvane", at least
// 800 × 500. Its content comes from the view folders; it holds the Quit
// shortcut (Ctrl+Q) and tells its delegate about closing, moving and resizing.
#pragma once

#include <QMainWindow>

#include <functional>

namespace qv::app {

class MainWindow : public QMainWindow {
public:
    struct Handlers {
        // Asked before the window closes; false keeps it open.
        std::function<bool()> shouldClose;
        // The close goes ahead.
        std::function<void()> willClose;
        std::function<void()> moved;
        std::function<void()> resized;
    };

    // `onQuit` runs for Ctrl+Q.
    explicit MainWindow(std::function<void()> onQuit);
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Handlers handlers_;
};

}  // namespace qv::app
