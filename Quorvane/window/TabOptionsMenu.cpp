/*
 * Builds a tab's options menu and carries out its toggle. Titles and the set of items are fixed
 * when the menu is built, but each action looks up its target when chosen, so the toggle flips the
 * state it finds then, even if the title has become stale.
 */
#include "Quorvane/window/TabOptionsMenu.h"

#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/ui/core/Menu.h"

namespace qv::window {

bool toggleTabEnabled(ActivityViewModel& viewModel, const UUID& tabID) {
    for (const auto& tab : viewModel.tabs()) {
        if (tab->id() != tabID) continue;
        tab->setEnabled(!tab->isEnabled());
        return true;
    }
    return false;
}

std::shared_ptr<ui::Menu> makeTabOptionsMenu(const std::shared_ptr<ActivityViewModel>& viewModel,
                                             const std::shared_ptr<AppTab>& tab, std::function<void()> beginRename) {
    auto menu = std::make_shared<ui::Menu>();
    // A null tab gives an empty menu, not a null pointer.
    if (!tab) return menu;
    std::weak_ptr<ActivityViewModel> weakModel = viewModel;
    std::weak_ptr<AppTab> weakTab = tab;
    const UUID id = tab->id();
    menu->addAction(tab->isEnabled() ? "Disable" : "Enable", [weakModel, id] {
        if (auto model = weakModel.lock()) toggleTabEnabled(*model, id);
    });
    menu->addAction("Rename", [rename = std::move(beginRename)] {
        if (rename) rename();
    });
    if (!tab->isActivity()) {
        menu->addSeparator();
        // Export needs the tab object and not just its id; locking it here also keeps it alive
        // through the call.
        menu->addAction("Export as patch\u2026", [weakModel, weakTab] {
            auto model = weakModel.lock();
            auto t = weakTab.lock();
            if (model && t) model->exportPatch(*t);
        });
    }
    return menu;
}

}  // namespace qv::window
