// Menu: the Qt-free model of a menu bar, a menu or a context menu. Models build
// it; a presenter shows it (QtMenuPresenter in the application, the scripted
// presenter in tests). Items carry their shortcut as a stored key code plus
// modifier bits (the values of Events.h), so saved shortcuts and the menus
// agree. A change through the setters notifies the menu's observers, and
// presenters update what they show.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Observable.h"

namespace qv::ui {

struct Shortcut {
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;  // modifier:: bits; only the device-independent ones count
    bool operator==(const Shortcut&) const = default;

    // "Ctrl+Shift+Z", as this platform names it (Cmd is Ctrl, Option is Alt,
    // Control is Meta): the modifiers in a fixed order, then the key.
    std::string text() const;
};

// A Cmd-key shortcut, the common case.
Shortcut command(std::uint16_t keyCode, std::uint64_t extraModifiers = 0);

// The key's name in shortcut texts ("C", "Return", "Left"), empty when unknown.
std::string keyName(std::uint16_t keyCode);

class Menu;

struct MenuItem {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    std::string id;  // stable name for updates and picking; the title when left empty
    std::string title;
    std::optional<Shortcut> shortcut;
    bool enabled = true;
    std::optional<bool> checked;  // absent: the item shows no check mark
    // "copy", "cut", "paste", "selectAll", ...: offered to the focused view
    // first; the handler runs only when no view takes it.
    std::string standardAction;
    std::function<void()> handler;
    std::shared_ptr<Menu> submenu;

    const std::string& key() const { return id.empty() ? title : id; }
};

class Menu {
public:
    explicit Menu(std::string title = {});
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    const std::string& title() const { return title_; }
    const std::vector<MenuItem>& items() const { return items_; }

    // Building; each returns the menu for chaining and notifies.
    Menu& add(MenuItem item);
    Menu& addAction(std::string title, std::function<void()> handler, std::optional<Shortcut> shortcut = {});
    Menu& addSeparator();
    Menu& addSubmenu(std::shared_ptr<Menu> submenu);  // titled by the submenu's own title
    void clear();

    // The item with that key in this menu or any submenu, depth first.
    const MenuItem* find(std::string_view key) const;
    // Updates of one item by key; false when there is none. Notifies only on change.
    bool setEnabled(std::string_view key, bool enabled);
    bool setChecked(std::string_view key, bool checked);
    bool setTitle(std::string_view key, std::string title);

    // Runs the item's handler when it exists, is an action and is enabled.
    bool perform(std::string_view key) const;

    // Called after every change of this menu (not of its submenus).
    [[nodiscard]] Subscription subscribe(std::function<void()> observer);

private:
    MenuItem* findMutable(std::string_view key);
    void changed();

    std::string title_;
    std::vector<MenuItem> items_;
    ObservableFunction<void()> changes_;
};

// Shows menus. The menu bar's top-level items are submenus.
class MenuPresenter {
public:
    virtual ~MenuPresenter() = default;
    virtual void setMenuBar(std::shared_ptr<Menu> bar) = 0;
    // A context menu at a point in screen coordinates; returns at once.
    virtual void popUp(std::shared_ptr<Menu> menu, double screenX, double screenY) = 0;
    // A pop-up that returns only once it has closed, the chosen item's handler
    // (if any) having run; for rows that act on the choice inside the press.
    virtual void popUpAndWait(std::shared_ptr<Menu> menu, double screenX, double screenY) {
        popUp(std::move(menu), screenX, screenY);
    }
};

// Shows menus through whatever presenter `target` returns at each call, for a
// view whose presenter may be set or replaced after its controls were made.
class ForwardingMenuPresenter final : public MenuPresenter {
public:
    explicit ForwardingMenuPresenter(std::function<MenuPresenter&()> target) : target_(std::move(target)) {}
    void setMenuBar(std::shared_ptr<Menu> bar) override { target_().setMenuBar(std::move(bar)); }
    void popUp(std::shared_ptr<Menu> menu, double screenX, double screenY) override {
        target_().popUp(std::move(menu), screenX, screenY);
    }
    void popUpAndWait(std::shared_ptr<Menu> menu, double screenX, double screenY) override {
        target_().popUpAndWait(std::move(menu), screenX, screenY);
    }

private:
    std::function<MenuPresenter&()> target_;
};

}  // namespace qv::ui
