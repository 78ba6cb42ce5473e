/*
 * Builds menus as lists of items, finds and updates items by key through nested submenus, and
 * spells out shortcuts as text. The add functions all go through add(), and each real change ends
 * in changed(), which signals the observers of the one menu that owns the altered item. A setter
 * tries its own level first and then hands the key to its submenus, so the notification comes from
 * the level where the item was found. Running an item uses find() instead, which walks depth
 * first.
 */
#include "platform/ui/core/Menu.h"

#include <utility>

#include "platform/ui/core/Events.h"

namespace qv::ui {

namespace {

struct KeyNameEntry {
    std::uint16_t code;
    const char* name;
};

// Searched from the top, so the first entry with a code wins. The digit codes don't run in numeric
// order: 23 is "5" and 22 is "6", so they can't be computed from the digit.
constexpr KeyNameEntry kKeyNames[] = {
    {keycode::a, "A"},
    {keycode::b, "B"},
    {keycode::c, "C"},
    {keycode::d, "D"},
    {keycode::e, "E"},
    {keycode::f, "F"},
    {keycode::g, "G"},
    {keycode::h, "H"},
    {keycode::i, "I"},
    {keycode::j, "J"},
    {keycode::k, "K"},
    {keycode::l, "L"},
    {keycode::m, "M"},
    {keycode::n, "N"},
    {keycode::o, "O"},
    {keycode::p, "P"},
    {keycode::q, "Q"},
    {keycode::r, "R"},
    {keycode::s, "S"},
    {keycode::t, "T"},
    {keycode::u, "U"},
    {keycode::v, "V"},
    {keycode::w, "W"},
    {keycode::x, "X"},
    {keycode::y, "Y"},
    {keycode::z, "Z"},
    {29, "0"},
    {18, "1"},
    {19, "2"},
    {20, "3"},
    {21, "4"},
    {23, "5"},
    {22, "6"},
    {26, "7"},
    {28, "8"},
    {25, "9"},
    {27, "-"},
    {24, "="},
    {33, "["},
    {30, "]"},
    {41, ";"},
    {39, "'"},
    {43, ","},
    {47, "."},
    {44, "/"},
    {42, "\\"},
    {50, "`"},
    {keycode::returnKey, "Return"},
    {keycode::tab, "Tab"},
    {keycode::space, "Space"},
    {keycode::deleteKey, "Backspace"},
    {keycode::escape, "Esc"},
    {keycode::forwardDelete, "Del"},
    {keycode::home, "Home"},
    {keycode::end, "End"},
    {keycode::pageUp, "PgUp"},
    {keycode::pageDown, "PgDown"},
    {keycode::leftArrow, "Left"},
    {keycode::rightArrow, "Right"},
    {keycode::downArrow, "Down"},
    {keycode::upArrow, "Up"},
};

}  // namespace

std::string keyName(std::uint16_t keyCode) {
    for (const auto& e : kKeyNames) {
        if (e.code == keyCode) return e.name;
    }
    // The empty result tells Shortcut::text() to fall back to the number.
    return {};
}

std::string Shortcut::text() const {
    std::string out;
    // Cmd is Ctrl on this platform and Option is Alt; the Control key of
    // stored shortcuts is the Meta key.
    if (modifiers & modifier::command) out += "Ctrl+";
    if (modifiers & modifier::option) out += "Alt+";
    if (modifiers & modifier::shift) out += "Shift+";
    if (modifiers & modifier::control) out += "Meta+";
    const std::string name = keyName(keyCode);
    // A key without a name still gives readable text: code 200 with no modifiers becomes "#200".
    out += name.empty() ? "#" + std::to_string(keyCode) : name;
    return out;
}

Shortcut command(std::uint16_t keyCode, std::uint64_t extraModifiers) {
    return Shortcut{keyCode, modifier::command | extraModifiers};
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

Menu& Menu::add(MenuItem item) {
    items_.push_back(std::move(item));
    changed();
    return *this;
}

Menu& Menu::addAction(std::string title, std::function<void()> handler, std::optional<Shortcut> shortcut) {
    MenuItem item;
    item.title = std::move(title);
    item.handler = std::move(handler);
    item.shortcut = shortcut;
    return add(std::move(item));
}

Menu& Menu::addSeparator() {
    MenuItem item;
    item.kind = MenuItem::Kind::separator;
    return add(std::move(item));
}

Menu& Menu::addSubmenu(std::shared_ptr<Menu> submenu) {
    MenuItem item;
    item.kind = MenuItem::Kind::submenu;
    // The title must be read before the next line moves the pointer away. It is a copy, so a later
    // setTitle() on this item leaves the submenu's own title alone. A null submenu gives an
    // untitled item that the searches don't descend into.
    item.title = submenu ? submenu->title() : std::string{};
    item.submenu = std::move(submenu);
    return add(std::move(item));
}

void Menu::clear() {
    // Clearing an empty menu changes nothing, so observers aren't called.
    if (items_.empty()) return;
    items_.clear();
    changed();
}

const MenuItem* Menu::find(std::string_view key) const {
    for (const auto& item : items_) {
        // Separators have no title, so without the kind test an empty key would match one. An item
        // is tested before its own submenu, so a parent wins over a child with the same key. The
        // returned pointer goes into the item vector, and adding or clearing items can invalidate
        // it.
        if (item.kind != MenuItem::Kind::separator && item.key() == key) return &item;
        if (item.submenu) {
            if (const auto* found = item.submenu->find(key)) return found;
        }
    }
    return nullptr;
}

// Looks at this level only. Were it to descend, the setters would change a submenu's item but
// notify this menu's observers instead of the submenu's.
MenuItem* Menu::findMutable(std::string_view key) {
    for (auto& item : items_) {
        if (item.kind != MenuItem::Kind::separator && item.key() == key) return &item;
    }
    return nullptr;
}

bool Menu::setEnabled(std::string_view key, bool enabled) {
    auto* item = findMutable(key);
    if (!item) {
        // Submenus are asked in order and the first that knows the key ends the search, so a
        // duplicate key further on stays untouched.
        for (auto& sub : items_) {
            if (sub.submenu && sub.submenu->setEnabled(key, enabled)) return true;
        }
        return false;
    }
    if (item->enabled != enabled) {
        item->enabled = enabled;
        changed();
    }
    return true;
}

bool Menu::setChecked(std::string_view key, bool checked) {
    auto* item = findMutable(key);
    if (!item) {
        for (auto& sub : items_) {
            if (sub.submenu && sub.submenu->setChecked(key, checked)) return true;
        }
        return false;
    }
    // The stored state is optional, and an absent one differs from false: setting false on an item
    // that had no check state counts as a change and notifies.
    if (item->checked != checked) {
        item->checked = checked;
        changed();
    }
    return true;
}

bool Menu::setTitle(std::string_view key, std::string title) {
    auto* item = findMutable(key);
    if (!item) {
        for (auto& sub : items_) {
            // The title is passed as a copy, because the next submenu still needs it when this one
            // lacks the key.
            if (sub.submenu && sub.submenu->setTitle(key, title)) return true;
        }
        return false;
    }
    if (item->title != title) {
        // The key stays what it was: updates by the old title keep working.
        if (item->id.empty()) item->id = item->title;
        item->title = std::move(title);
        changed();
    }
    return true;
}

bool Menu::perform(std::string_view key) const {
    const auto* item = find(key);
    // The last test matters for actions built without a handler, since calling an empty
    // std::function throws.
    if (!item || item->kind != MenuItem::Kind::action || !item->enabled || !item->handler) return false;
    // A copy: the handler may rebuild this menu.
    auto handler = item->handler;
    // The item pointer may dangle once this returns, so nothing after it may read the item.
    handler();
    return true;
}

Subscription Menu::subscribe(std::function<void()> observer) {
    return changes_.subscribe([fn = std::move(observer)](const std::function<void()>&) { fn(); });
}

void Menu::changed() {
    // The empty function is only a signal: subscribe() wraps each observer so that it ignores the
    // value.
    changes_.set({});
}

}  // namespace qv::ui
