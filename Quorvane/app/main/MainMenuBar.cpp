/*
 * Hands the menu's bar to a presenter built on the router, then installs an event monitor that
 * refreshes the menu as input arrives.
 */
#include "Quorvane/app/main/MainMenuBar.h"

#include <QAction>
#include <QKeySequence>
#include <QMenuBar>
#include <QWidget>

#include "Quorvane/app/main/MainMenu.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/LocalEventMonitor.h"
#include "platform/ui/QtMenuPresenter.h"

namespace qv::app {

MainMenuBar::MainMenuBar(std::shared_ptr<MainMenu> menu, QMenuBar* menuBar, QWidget* window)
    : menu_(std::move(menu)), router_(std::make_unique<ui::ActionRouter>()) {
    if (window) {
        // The empty sequence takes away only the shortcut; the action itself stays in the window.
        if (auto* quit = window->findChild<QAction*>("quitAction")) quit->setShortcut(QKeySequence());
    }
    presenter_ = std::make_unique<ui::QtMenuPresenter>(*router_, menuBar);
    presenter_->setMenuBar(menu_->bar());
    // The callback holds the menu weakly, so it does not prolong the menu's life and does nothing
    // once the menu is gone.
    std::weak_ptr<MainMenu> weak = menu_;
    // Shortcut overrides come before Qt matches a shortcut; presses before a
    // menu opens. Nothing is swallowed.
    refresher_ = std::make_unique<ui::LocalEventMonitor>(
        std::initializer_list<QEvent::Type>{QEvent::ShortcutOverride, QEvent::MouseButtonPress, QEvent::KeyPress},
        [weak](QObject*, QEvent*) {
            if (auto m = weak.lock()) m->refresh();
            return false;
        });
}

MainMenuBar::~MainMenuBar() = default;

}  // namespace qv::app
