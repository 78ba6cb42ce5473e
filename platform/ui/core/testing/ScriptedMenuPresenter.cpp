/*
 * Keeps the menus it is given and reads them afresh on each query, so a later change to a menu
 * shows up in its lines and picks. Menu bar items are found by a path walked one submenu at a
 * time, pop-up items by title at the top level only, and both kinds of pick end in the same check
 * before a handler runs.
 */
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

#include <utility>

namespace qv::ui::testing {

namespace {

// Lists depth first, a submenu's own line before its children: a submenu Edit holding Copy gives
// "Edit  >" and then "Edit/Copy".
void describeInto(const Menu& menu, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& item : menu.items()) {
        if (item.kind == MenuItem::Kind::separator) {
            out.push_back(prefix + "---");
            continue;
        }
        std::string line = prefix + item.title;
        if (item.shortcut) line += "  " + item.shortcut->text();
        if (!item.enabled) line += "  [disabled]";
        if (item.checked.value_or(false)) line += "  [checked]";
        if (item.kind == MenuItem::Kind::submenu) {
            line += "  >";
            out.push_back(line);
            if (item.submenu) describeInto(*item.submenu, prefix + item.title + "/", out);
            continue;
        }
        out.push_back(line);
    }
}

// An enabled action without a handler also counts as not picked.
bool runItem(const MenuItem* item) {
    if (!item || item->kind != MenuItem::Kind::action || !item->enabled || !item->handler) return false;
    auto handler = item->handler;  // the handler may rebuild the menu
    handler();
    return true;
}

}  // namespace

void ScriptedMenuPresenter::setMenuBar(std::shared_ptr<Menu> bar) {
    bar_ = std::move(bar);
}

void ScriptedMenuPresenter::popUp(std::shared_ptr<Menu> menu, double screenX, double screenY) {
    popUp_ = std::move(menu);
    popUpAt_ = {screenX, screenY};
    ++popUps_;
}

void ScriptedMenuPresenter::popUpAndWait(std::shared_ptr<Menu> menu, double screenX, double screenY) {
    popUp(std::move(menu), screenX, screenY);
    // Taken out before the pick, so it serves one pop-up only: a handler that opens another does
    // not choose the same title again.
    auto choice = std::exchange(nextChoice_, std::nullopt);
    if (choice) pickInPopUp(*choice);
}

std::vector<std::string> ScriptedMenuPresenter::describe(const Menu& menu) {
    std::vector<std::string> out;
    describeInto(menu, "", out);
    return out;
}

std::vector<std::string> ScriptedMenuPresenter::menuBarLines() const {
    return bar_ ? describe(*bar_) : std::vector<std::string>{};
}

std::vector<std::string> ScriptedMenuPresenter::popUpLines() const {
    return popUp_ ? describe(*popUp_) : std::vector<std::string>{};
}

// For "Edit/Copy" the first round finds Edit and cuts the path to "Copy"; the second finds no
// slash and returns that item. The first of several equal titles wins, and a title containing a
// slash cannot be reached.
const MenuItem* ScriptedMenuPresenter::item(std::string_view path) const {
    const Menu* menu = bar_.get();
    while (menu) {
        const auto slash = path.find('/');
        const auto title = path.substr(0, slash);
        const MenuItem* found = nullptr;
        for (const auto& candidate : menu->items()) {
            if (candidate.kind != MenuItem::Kind::separator && candidate.title == title) {
                found = &candidate;
                break;
            }
        }
        if (!found || slash == std::string_view::npos) return found;
        // Null for an item without a submenu, which ends the loop, so a path that goes on below a
        // plain item gives null.
        menu = found->submenu.get();
        path.remove_prefix(slash + 1);
    }
    return nullptr;
}

bool ScriptedMenuPresenter::pick(std::string_view path) {
    return runItem(item(path));
}

// The title is compared whole, so a slash in it is not a path separator here.
bool ScriptedMenuPresenter::pickInPopUp(std::string_view title) {
    if (!popUp_) return false;
    for (const auto& candidate : popUp_->items()) {
        if (candidate.kind != MenuItem::Kind::separator && candidate.title == title) return runItem(&candidate);
    }
    return false;
}

}  // namespace qv::ui::testing
