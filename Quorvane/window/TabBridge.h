// TabBridge: keeps the pane kit's tabs in step with the root model's tabs.
// Model to kit: syncTabs gives every model tab a kit tab and closes kit tabs
// whose model tab is gone (or that no model tab owns), updateTabs copies
// titles, symbols and dirty flags, syncSelection pushes the selected tab.
// Kit to model: the kit's select and close reports become selectTab and
// closeTab (with the question) on the model; a creation the kit starts on its
// own becomes a new activity tab instead.
//
// `isSyncing` cuts the loop: whichever side drives the other sets it, and what
// arrives meanwhile is ignored. Main thread only; no Qt.
#pragma once

#include <map>
#include <memory>

#include "platform/base/UUID.h"
#include "platform/ui/core/PaneHost.h"

namespace qv {

class ActivityViewModel;
class AppTab;

class TabBridge final : public ui::PaneHostDelegate {
public:
    // The configuration the kit is made with: no splits, its own bar hidden.
    static ui::PaneHostConfiguration configuration();

    // Over a kit controller made with configuration().
    TabBridge();
    // Over any controller (tests give a fake).
    explicit TabBridge(std::shared_ptr<ui::PaneHostControlling> controller);
    ~TabBridge() override;
    TabBridge(const TabBridge&) = delete;
    TabBridge& operator=(const TabBridge&) = delete;

    const std::shared_ptr<ui::PaneHostControlling>& controller() const { return controller_; }
    // The kit controller when the bridge made it; null over another controller.
    const std::shared_ptr<ui::PaneHostController>& paneHost() const { return paneHost_; }

    void setViewModel(const std::shared_ptr<ActivityViewModel>& model) { viewModel_ = model; }

    void syncTabs(ActivityViewModel& model);
    void updateTabs(ActivityViewModel& model);
    void syncSelection(ActivityViewModel& model);
    // The model tab a kit tab mirrors; null when none or the model is gone.
    std::shared_ptr<AppTab> appTab(ui::PaneTabID id) const;

    // --- the kit's delegate ---------------------------------------------------
    bool shouldCreateTab(ui::PaneHostControlling& controller) override;
    void didCloseTab(ui::PaneHostControlling& controller, ui::PaneTabID tab, ui::PaneID pane) override;
    void didSelectTab(ui::PaneHostControlling& controller, const ui::PaneTab& tab, ui::PaneID pane) override;

    // --- for tests ------------------------------------------------------------
    const std::map<UUID, ui::PaneTabID>& tabIDMap() const { return tabIDMap_; }
    const std::map<ui::PaneTabID, UUID>& reverseMap() const { return reverseMap_; }
    bool isSyncing() const { return isSyncing_; }
    // Sets the flag as the bridge's own passes do (tests drive reports with it).
    void setSyncingForTesting(bool syncing) { isSyncing_ = syncing; }

private:
    std::shared_ptr<ui::PaneHostController> paneHost_;
    std::shared_ptr<ui::PaneHostControlling> controller_;
    std::weak_ptr<ActivityViewModel> viewModel_;
    std::map<UUID, ui::PaneTabID> tabIDMap_;
    std::map<ui::PaneTabID, UUID> reverseMap_;
    // Which model tab object each mirrored id had: the model may replace a tab
    // under the same id (closing the last tab does), and content built for the
    // old object must not outlive it.
    std::map<UUID, const AppTab*> mirroredObjects_;
    bool isSyncing_ = false;
};

}  // namespace qv
