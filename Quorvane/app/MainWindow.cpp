/*
 * Builds the main window and forwards its close, move and resize events to the callbacks in
 * `handlers_`. Each callback is tested before the call, so the window also works before
 * `setHandlers` has run.
 */
#include "Quorvane/app/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>

#include "Quorvane/app/MainWindowFrame.h"

namespace qv::app {

MainWindow::MainWindow(std::function<void()> onQuit) {
    setWindowTitle("Quorvane");
    setObjectName("mainWindow");
    resize(static_cast<int>(kDefaultWindowSize.width), static_cast<int>(kDefaultWindowSize.height));
    setMinimumSize(static_cast<int>(kMinimumWindowSize.width), static_cast<int>(kMinimumWindowSize.height));
    auto* quit = new QAction("Quit Quorvane", this);  // owned by the window
    quit->setObjectName("quitAction");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The application-wide context lets the shortcut fire while another window of the program has
    // the focus, unless a modal window blocks this one.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, this, [onQuit = std::move(onQuit)] {
        if (onQuit) onQuit();
    });
    addAction(quit);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The question comes before `accept`, so `willClose` runs only when this handler lets the
    // close go ahead.
    if (handlers_.shouldClose && !handlers_.shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (handlers_.willClose) handlers_.willClose();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (handlers_.moved) handlers_.moved();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (handlers_.resized) handlers_.resized();
}

}  // namespace qv::app
