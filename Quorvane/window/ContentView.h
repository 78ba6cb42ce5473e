// ContentView: the main window's tabbed content. The tab strip sits on top;
// below it the pane area shows the selected tab's content, one TabContentView
// per tab, kept alive while hidden, or the empty state when no tab is open.
// TabBridge keeps the pane area in step with the root model: every change of
// tabs goes through the model, and the view reacts to what changed (ids,
// dirty flags, titles, enabled flags, pause, selection) in one pass per turn
// of the event loop. Coming on screen mirrors all tabs; nothing else fires then.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/window/TabBridge.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"

namespace qv::ui {
class PaneHostView;
}  // namespace qv::ui
namespace qv::window {
class ChromeTabStrip;
}

namespace qv {

class ActivityViewModel;
class AppTab;
class NewTabMenu;

class ContentView : public QWidget {
public:
    // `viewModel` must not be null.
    explicit ContentView(const std::shared_ptr<ActivityViewModel>& viewModel, QWidget* parent = nullptr);
    ~ContentView() override;

    TabBridge& tabBridge() { return bridge_; }
    ui::PaneHostView* paneArea() const { return paneArea_; }
    window::ChromeTabStrip* tabStrip() const { return tabStrip_; }

    // Whether the strip's new-tab menu is open.
    bool showNewTabMenu() const { return showNewTabMenu_; }
    void setShowNewTabMenu(bool show);
    // The menu's content, with the three actions; each closes the menu first.
    std::unique_ptr<NewTabMenu> makeNewTabMenu();

    // The change reactions for everything that changed since the last pass.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Snapshot {
        std::vector<UUID> ids;
        std::vector<const AppTab*> objects;  // a tab replaced under its id counts as a change of ids
        std::vector<bool> dirty;
        std::vector<std::string> titles;
        std::vector<bool> enabled;
        bool isPaused = false;
        std::optional<UUID> selected;
    };
    Snapshot takeSnapshot(const ActivityViewModel& model) const;
    void observeTabs(const ActivityViewModel& model);
    void scheduleRefresh();

    std::weak_ptr<ActivityViewModel> viewModel_;
    TabBridge bridge_;
    bool showNewTabMenu_ = false;
    window::ChromeTabStrip* tabStrip_ = nullptr;
    ui::PaneHostView* paneArea_ = nullptr;
    std::optional<Snapshot> last_;
    bool refreshPending_ = false;
    std::vector<Subscription> modelSubscriptions_;
    std::vector<Subscription> tabSubscriptions_;
};

}  // namespace qv
