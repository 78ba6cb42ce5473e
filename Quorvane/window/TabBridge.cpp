/*
 * Mirrors the model's tabs into a pane host (the kit) and carries the kit's own actions back to
 * the model, which owns the tabs. syncTabs, updateTabs and syncSelection go from model to kit;
 * shouldCreateTab, didCloseTab and didSelectTab answer the kit. tabIDMap_, reverseMap_ and
 * mirroredObjects_ describe the same pairs and have to change together. isSyncing_ marks a change
 * in progress, so that a report caused by one side is not sent back to it as a new change.
 */
#include "Quorvane/window/TabBridge.h"

#include <algorithm>
#include <set>
#include <string>

#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/AppTab.h"

namespace qv {
namespace {

// Sets the flag for a scope and puts back what was there before.
class SyncScope {
public:
    explicit SyncScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    // Restoring the old value, rather than clearing it, keeps an outer scope's flag set when an
    // inner one ends.
    ~SyncScope() { flag_ = before_; }
    SyncScope(const SyncScope&) = delete;
    SyncScope& operator=(const SyncScope&) = delete;

private:
    bool& flag_;
    bool before_;
};

std::shared_ptr<AppTab> findTab(const ActivityViewModel& model, const UUID& id) {
    for (const auto& tab : model.tabs())
        if (tab && tab->id() == id) return tab;
    return nullptr;
}

}  // namespace

ui::PaneHostConfiguration TabBridge::configuration() {
    ui::PaneHostConfiguration c;
    c.allowSplits = false;
    c.allowCloseTabs = true;
    c.allowCloseLastPane = false;
    c.allowTabReordering = true;
    c.allowCrossPaneTabMove = true;
    c.autoCloseEmptyPanes = true;
    c.contentLifetime = ui::PaneHostConfiguration::ContentLifetime::keepAllAlive;
    c.newTabPosition = ui::PaneHostConfiguration::NewTabPosition::current;
    c.tabBarHeight = 33;
    c.minimumTabWidth = 140;
    c.maximumTabWidth = 220;
    c.tabSpacing = 0;
    c.minimumPaneSize = {100, 100};
    c.showSplitButtons = true;
    c.animationsEnabled = true;
    c.animationDuration = 0.15;
    c.showTabBar = false;
    return c;
}

// controller_ is built from paneHost_, so paneHost_ has to be declared before it in the class.
TabBridge::TabBridge() : paneHost_(std::make_shared<ui::PaneHostController>(configuration())), controller_(paneHost_) {
    controller_->setDelegate(this);
}

// The given controller keeps its own settings; configuration() is not applied to it.
TabBridge::TabBridge(std::shared_ptr<ui::PaneHostControlling> controller) : controller_(std::move(controller)) {
    controller_->setDelegate(this);
}

TabBridge::~TabBridge() {
    // The controller is shared and may outlive this object, so it must not keep the pointer.
    controller_->setDelegate(nullptr);
}

// Works in four steps before the selection: drop kit tabs whose model object was replaced, create
// the missing ones, close those gone from the model, then close kit tabs that have no entry in the
// maps. A call made while a sync runs returns at once.
void TabBridge::syncTabs(ActivityViewModel& model) {
    if (isSyncing_) return;
    {
        SyncScope scope(isSyncing_);
        const auto tabs = model.tabs();  // a copy: the kit's reports must not shift it
        std::set<UUID> current;
        for (const auto& tab : tabs)
            if (tab) current.insert(tab->id());
        // A tab replaced under its id gets a new kit tab, and with it new content.
        for (const auto& tab : tabs) {
            if (!tab) continue;
            const auto at = tabIDMap_.find(tab->id());
            const auto object = mirroredObjects_.find(tab->id());
            // The stored pointer is only compared, to tell whether the same object still stands
            // behind the id.
            if (at == tabIDMap_.end() || object == mirroredObjects_.end() || object->second == tab.get()) continue;
            const ui::PaneTabID kitID = at->second;
            // The entries go first, so that didCloseTab, if closeTab leads to it, finds no pair
            // and returns.
            tabIDMap_.erase(at);
            reverseMap_.erase(kitID);
            mirroredObjects_.erase(object);
            controller_->closeTab(kitID);
        }
        // Taken after the replaced tabs were dropped, so their ids count as missing and get a kit
        // tab below.
        std::set<UUID> known;
        for (const auto& [id, kitID] : tabIDMap_) known.insert(id);

        for (const auto& tab : tabs) {
            // Looking in tabIDMap_ as well skips an id that appears twice in the model's list.
            if (!tab || known.count(tab->id()) || tabIDMap_.count(tab->id())) continue;
            const auto kitID =
                controller_->createTab(tab->title(), std::string(tab->icon()), tab->isDirty(), true, std::nullopt);
            if (!kitID) continue;  // tried again at the next pass
            tabIDMap_[tab->id()] = *kitID;
            reverseMap_[*kitID] = tab->id();
            mirroredObjects_[tab->id()] = tab.get();
        }
        for (const auto& id : known) {
            if (current.count(id)) continue;
            const auto at = tabIDMap_.find(id);
            if (at == tabIDMap_.end()) continue;
            const ui::PaneTabID kitID = at->second;
            tabIDMap_.erase(at);
            reverseMap_.erase(kitID);
            mirroredObjects_.erase(id);
            controller_->closeTab(kitID);
        }
        for (const auto& kitID : controller_->allTabIDs())
            if (!reverseMap_.count(kitID)) controller_->closeTab(kitID);
    }
    // Outside the scope, because syncSelection does nothing while isSyncing_ is set.
    syncSelection(model);
}

void TabBridge::updateTabs(ActivityViewModel& model) {
    if (isSyncing_) return;
    for (const auto& tab : model.tabs()) {
        if (!tab) continue;
        const auto at = tabIDMap_.find(tab->id());
        if (at == tabIDMap_.end()) continue;
        ui::PaneTabUpdate update;
        update.title = tab->title();
        update.symbol = std::string(tab->icon());
        update.isDirty = tab->isDirty();
        controller_->updateTab(at->second, update);  // the enabled flag stays the kit's
    }
}

void TabBridge::syncSelection(ActivityViewModel& model) {
    if (isSyncing_) return;
    const auto& selected = model.selectedTabID();
    if (!selected) return;
    const auto at = tabIDMap_.find(*selected);
    if (at == tabIDMap_.end()) return;
    const ui::PaneTabID kitID = at->second;
    SyncScope scope(isSyncing_);
    controller_->selectTab(kitID);
}

// Gives null for an unknown kit tab, a model that is gone, or an id the model no longer lists.
std::shared_ptr<AppTab> TabBridge::appTab(ui::PaneTabID id) const {
    const auto at = reverseMap_.find(id);
    if (at == reverseMap_.end()) return nullptr;
    const auto model = viewModel_.lock();
    if (!model) return nullptr;
    return findTab(*model, at->second);
}

bool TabBridge::shouldCreateTab(ui::PaneHostControlling&) {
    // A createTab made by syncTabs must not be refused or turned into a second activity tab.
    if (isSyncing_) return true;
    const auto model = viewModel_.lock();
    if (!model) return true;
    // The model owns the tabs: the kit's own creation becomes an activity tab,
    // which reaches the kit through the next pass.
    (void)model->createActivityTab(true);
    return false;
}

void TabBridge::didCloseTab(ui::PaneHostControlling&, ui::PaneTabID tab, ui::PaneID) {
    const auto at = reverseMap_.find(tab);
    if (at == reverseMap_.end()) return;
    const UUID id = at->second;
    // The entries are removed even during a sync, since the kit tab is gone either way.
    reverseMap_.erase(at);
    tabIDMap_.erase(id);
    mirroredObjects_.erase(id);
    if (isSyncing_) return;
    const auto model = viewModel_.lock();
    if (!model) return;
    const auto appTab = findTab(*model, id);
    if (!appTab) return;
    {
        // While this lasts, the model's change cannot start a sync. It ends before the check
        // below, where syncTabs would otherwise return at once.
        SyncScope scope(isSyncing_);
        model->closeTab(appTab, false);
    }
    // A cancelled question (or a last tab replaced in place) leaves the model
    // tab without a kit tab: mirror it now rather than at some later change.
    if (findTab(*model, id)) syncTabs(*model);
}

void TabBridge::didSelectTab(ui::PaneHostControlling&, const ui::PaneTab& tab, ui::PaneID) {
    if (isSyncing_) return;
    const auto at = reverseMap_.find(tab.id);
    if (at == reverseMap_.end()) return;
    const auto model = viewModel_.lock();
    if (!model) return;
    const auto appTab = findTab(*model, at->second);
    if (!appTab) return;
    // Keeps a syncSelection caused by the model's change from selecting in the kit again.
    SyncScope scope(isSyncing_);
    model->selectTab(appTab);
}

}  // namespace qv
