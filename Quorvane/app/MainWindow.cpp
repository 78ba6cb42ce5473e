#include "Quorvane/app/MainWindow.h"

#include <QAction>
#include <QKeySequence>

namespace qv::app {

MainWindow::MainWindow(std::function<void()> onQuit) {
    setWindowTitle("Quorvane");
    setObjectName("mainWindow");
    resize(1100, 720);
    setMinimumSize(640, 400);
    auto* quit = new QAction("Quit Quorvane", this);  // owned by the window
    quit->setObjectName("quitAction");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, this, [onQuit = std::move(onQuit)] {
        if (onQuit) onQuit();
    });
    addAction(quit);
}

}  // namespace qv::app
