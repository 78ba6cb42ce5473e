/*
 * Builds the application's menu bar from a set of callbacks and keeps its items' enabled state in
 * step with the version gate and the document. makeMainMenu() fills the callbacks with closures
 * over the view model, the updater and the delegate, and the MainMenu constructor turns them into
 * items. Choosing an item runs its callback; whether it can be chosen was decided by the last
 * refresh(), which asks the predicates again. The subscriptions that trigger refresh() are handed
 * to the menu, so they are set up only once it exists.
 */
#include "Quorvane/app/main/MainMenu.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "Quorvane/app/AboutWindow.h"
#include "Quorvane/app/UpdateController.h"
#include "Quorvane/app/VersionGate.h"
#include "Quorvane/app/WelcomeWindow.h"
#include "Quorvane/app/WhatsNewWindow.h"
#include "Quorvane/app/main/AppDelegate.h"
#include "Quorvane/app/main/SettingsWindow.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Pasteboard.h"

namespace qv::app {
namespace {

// Lets a command be left unset: its item then does nothing, where calling an empty std::function
// would throw.
void runIfSet(const std::function<void()>& f) {
    if (f) f();
}

// An unset predicate counts as false, which works both ways: without isBlocked nothing is blocked,
// but without canUndo Undo stays disabled.
bool readIfSet(const std::function<bool()>& f) {
    return f && f();
}

// An item can carry a handler, a standard action for the focused view, or both. Cut has only the
// action, Copy has both.
ui::MenuItem actionItem(const char* title, std::function<void()> handler, std::optional<ui::Shortcut> shortcut = {},
                        std::string standardAction = {}) {
    ui::MenuItem item;
    item.title = title;
    item.handler = std::move(handler);
    item.shortcut = shortcut;
    item.standardAction = std::move(standardAction);
    return item;
}

std::shared_ptr<ui::Menu> submenu(std::string title) {
    return std::make_shared<ui::Menu>(std::move(title));
}

}  // namespace

MainMenu::MainMenu(Commands commands) : commands_(std::move(commands)), bar_(std::make_shared<ui::Menu>()) {
    using namespace ui::keycode;
    // The handlers read the commands through `this`: the menu owns both.
    auto run = [this](std::function<void()> Commands::*member) {
        // Stores a pointer to the member, so the callback is looked up when the item is chosen. It
        // also captures this, so a copied or moved MainMenu would have items that still point at
        // the old one.
        return [this, member] { runIfSet(commands_.*member); };
    };

    auto app = submenu("Quorvane");
    app->add(actionItem(menuitem::about, run(&Commands::about)));
    app->add(actionItem(menuitem::checkForUpdates, run(&Commands::checkForUpdates)));
    app->addSeparator();
    app->add(actionItem(menuitem::settings, run(&Commands::settings), ui::command(comma)));
    app->addSeparator();
    app->add(actionItem(menuitem::quit, run(&Commands::quit), ui::command(q)));

    // File and Edit are kept as members because refresh() has to reach them later; the other two
    // menus are never changed after this.
    file_ = submenu("File");
    file_->add(actionItem(menuitem::newDocument, run(&Commands::newDocument), ui::command(n)));
    file_->add(actionItem(menuitem::open, run(&Commands::openDocument), ui::command(o)));
    file_->add(actionItem(menuitem::save, run(&Commands::save), ui::command(s)));
    file_->add(actionItem(menuitem::saveAs, run(&Commands::saveAs), ui::command(s, ui::modifier::shift)));
    file_->addSeparator();
    file_->add(actionItem(menuitem::saveAsInit, run(&Commands::saveAsInit)));

    edit_ = submenu("Edit");
    edit_->add(actionItem(menuitem::undo, run(&Commands::undo), ui::command(z)));
    edit_->add(actionItem(menuitem::redo, run(&Commands::redo), ui::command(z, ui::modifier::shift)));
    edit_->addSeparator();
    // Only the focused view cuts, pastes and selects; Copy falls back to the
    // selected messages.
    edit_->add(actionItem(menuitem::cut, nullptr, ui::command(x), "cut"));
    edit_->add(actionItem(menuitem::copy, run(&Commands::copyFallback), ui::command(ui::keycode::c), "copy"));
    edit_->add(actionItem(menuitem::paste, nullptr, ui::command(v), "paste"));
    edit_->add(actionItem(menuitem::selectAll, nullptr, ui::command(a), "selectAll"));

    auto window = submenu("Window");
    window->add(actionItem(menuitem::minimize, run(&Commands::minimize), ui::command(m)));
    window->addSeparator();
    window->add(actionItem(menuitem::welcome, run(&Commands::welcome)));
    window->add(actionItem(menuitem::whatsNew, run(&Commands::whatsNew)));

    bar_->addSubmenu(app);
    bar_->addSubmenu(file_);
    bar_->addSubmenu(edit_);
    bar_->addSubmenu(window);
    // Sets the first enabled state. It has to come after both File and Edit are built, since it
    // uses them.
    refresh();
}

// The version gate outranks the document: when blocked, Undo is disabled even if canUndo returns
// true. Quit, Settings, Check for Updates and the clipboard items are not touched, so they stay
// usable while blocked.
void MainMenu::refresh() {
    const bool blocked = readIfSet(commands_.isBlocked);
    for (const char* key :
         {menuitem::newDocument, menuitem::open, menuitem::save, menuitem::saveAs, menuitem::saveAsInit})
        file_->setEnabled(key, !blocked);
    edit_->setEnabled(menuitem::undo, !blocked && readIfSet(commands_.canUndo));
    edit_->setEnabled(menuitem::redo, !blocked && readIfSet(commands_.canRedo));
}

// --- the version gate ---------------------------------------------------------------

bool isVersionBlocked() {
    return VersionGate::shared().isBlocked();
}

// The new value is dropped on purpose: the callback is only a signal, and refresh() reads the gate
// again through isBlocked.
Subscription observeVersionBlocked(std::function<void()> changed) {
    return VersionGate::shared().observeIsBlocked([changed = std::move(changed)](bool) {
        if (changed) changed();
    });
}

// --- Copy's fallback -------------------------------------------------------------------

std::optional<std::string> selectedMessagesText(const ActivityViewModel& model) {
    // The selection is a set of message addresses, so it has no useful order; the text follows the
    // order of the displayed messages instead.
    const auto selected = model.selectedMessageIDs();
    if (selected.empty()) return std::nullopt;
    std::vector<MessagePtr> kept;
    // Selected messages that are no longer displayed are left out: with three selected and one of
    // them hidden, two are copied.
    for (const auto& message : model.displayedMessages())
        if (message && selected.count(message.get())) kept.push_back(message);
    // Reached when something is selected but none of it is displayed; giving no text keeps an
    // empty table off the pasteboard.
    if (kept.empty()) return std::nullopt;
    return messagesTableText(kept);
}

// When there is nothing to copy it returns before touching the pasteboard, so what the user copied
// earlier survives.
bool copySelectedMessages(const ActivityViewModel& model, ui::Pasteboard& pasteboard) {
    const auto text = selectedMessagesText(model);
    if (!text) return false;
    pasteboard.writeString(*text);
    return true;
}

// --- the application's menu --------------------------------------------------------------

std::shared_ptr<MainMenu> makeMainMenu(MainMenuContext context) {
    // The commands hold the model weakly, so the menu doesn't keep it alive. Once it is gone, or
    // if none was given, they do nothing and Undo and Redo read as unavailable.
    std::weak_ptr<ActivityViewModel> weakModel = context.model;
    auto withModel = [weakModel](auto f) {
        return [weakModel, f] {
            // The locked pointer keeps the model alive until the command returns, even if the
            // command causes its last other owner to let go.
            if (auto m = weakModel.lock()) f(*m);
        };
    };
    // Copy's closure shares ownership of the pasteboard, so it lasts as long as the menu's
    // commands.
    auto pasteboard = context.pasteboard ? context.pasteboard : std::make_shared<ui::QtPasteboard>();

    MainMenu::Commands c;
    c.isBlocked = [] { return isVersionBlocked(); };
    c.canUndo = [weakModel] {
        auto m = weakModel.lock();
        return m && m->canUndo();
    };
    c.canRedo = [weakModel] {
        auto m = weakModel.lock();
        return m && m->canRedo();
    };
    c.about = [] { AboutWindowController::shared().show(); };
    std::weak_ptr<UpdateController> weakUpdater = context.updater;
    c.checkForUpdates = [weakUpdater] {
        if (auto updater = weakUpdater.lock()) updater->checkForUpdates();
    };
    c.settings = context.showSettings ? context.showSettings : [] { SettingsWindow::shared().show(); };
    // Goes through the delegate's requestQuit() and not straight to the application, so unsaved
    // changes are still asked about.
    c.quit = [delegate = context.delegate] {
        if (auto d = delegate.lock()) d->requestQuit();
    };
    c.newDocument = withModel([](ActivityViewModel& m) { m.newDocument(); });
    c.openDocument = withModel([](ActivityViewModel& m) { m.openDocument(); });
    c.save = withModel([](ActivityViewModel& m) { m.saveCurrentDocument(); });
    c.saveAs = withModel([](ActivityViewModel& m) { m.saveDocumentAs(); });
    // The model says why a save failed, and confirms the template: no alert here.
    c.saveAsInit = withModel([](ActivityViewModel& m) { m.saveAsInitTemplate(); });
    c.undo = withModel([](ActivityViewModel& m) { m.undo(); });
    c.redo = withModel([](ActivityViewModel& m) { m.redo(); });
    c.copyFallback = withModel([pasteboard](ActivityViewModel& m) { (void)copySelectedMessages(m, *pasteboard); });
    c.minimize = [] {
        // There is no active window while another application has the focus; the command then does
        // nothing.
        if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
    };
    // Neither sets its seen flag: that is the launch's.
    c.welcome = [] { WelcomeWindow::shared().show(); };
    c.whatsNew = [] { WhatsNewWindow::shared().showWindow(); };

    auto menu = std::make_shared<MainMenu>(std::move(c));
    // Weak, so that the observers below don't keep the menu alive, and one that runs after the
    // menu is gone does nothing.
    std::weak_ptr<MainMenu> weakMenu = menu;
    auto refresh = [weakMenu] {
        if (auto m = weakMenu.lock()) m->refresh();
    };
    menu->keep(observeVersionBlocked(refresh));
    if (context.model) {
        // Undo and Redo have no signal of their own here. Changes to the tabs, the selected tab
        // and the dirty flag are the moments when canUndo and canRedo are read again.
        menu->keep(context.model->observeTabs([refresh](const auto&) { refresh(); }));
        menu->keep(context.model->observeSelectedTabID([refresh](const auto&) { refresh(); }));
        menu->keep(context.model->observeIsDirty([refresh](const bool&) { refresh(); }));
    }
    return menu;
}

}  // namespace qv::app
