// MainWindow: the application's main window, titled "Quorvane". Its content
// comes from the view folders later; for now it holds the Quit shortcut.
#pragma once

#include <QMainWindow>

#include <functional>

namespace qv::app {

class MainWindow : public QMainWindow {
public:
    // `onQuit` runs for Ctrl+Q.
    explicit MainWindow(std::function<void()> onQuit);
};

}  // namespace qv::app
