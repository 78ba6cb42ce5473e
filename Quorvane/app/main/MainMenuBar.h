// MainMenuBar: shows the MainMenu in a window's menu bar through the kit's
// Qt presenter, the chosen items going through the ActionRouter so the
// focused view gets the pasteboard actions first. The undo history has no
// change notification, so the enabled states are read again before any key
// or click could reach a menu item.
#pragma once

#include <memory>

class QMenuBar;
class QWidget;

namespace qv::ui {
class ActionRouter;
class LocalEventMonitor;
class QtMenuPresenter;
}  // namespace qv::ui

namespace qv::app {

class MainMenu;

class MainMenuBar {
public:
    // `window` is the menu bar's window: its own Quit shortcut gives way to
    // the menu's (two equal shortcuts would both be ambiguous).
    MainMenuBar(std::shared_ptr<MainMenu> menu, QMenuBar* menuBar, QWidget* window);
    ~MainMenuBar();
    MainMenuBar(const MainMenuBar&) = delete;
    MainMenuBar& operator=(const MainMenuBar&) = delete;

    ui::ActionRouter& router() const { return *router_; }

private:
    std::shared_ptr<MainMenu> menu_;
    std::unique_ptr<ui::ActionRouter> router_;
    std::unique_ptr<ui::QtMenuPresenter> presenter_;
    std::unique_ptr<ui::LocalEventMonitor> refresher_;
};

}  // namespace qv::app
