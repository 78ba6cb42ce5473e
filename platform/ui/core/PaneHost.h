// PaneHost: the controller side of our tab-and-pane kit, the main window's
// pane area. The kit keeps its own list of tabs (title, symbol, dirty and
// enabled flags), one of them selected, and tells a delegate before it creates
// a tab (the delegate may decline), after it closed one and after it selected
// one. Its view (PaneHostView) shows the selected tab's content and keeps every
// other tab's content alive.
//
// Splitting is not offered: there is one pane, so a tab's pane is always the
// controller's one pane id. The configuration's split and tab-bar settings are
// kept for whoever reads them; the view draws no tab bar of its own.
//
// Main thread only. Delegate calls are made synchronously from inside the
// operation that causes them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Events.h"

namespace qv::ui {

// A kit tab's identity: a value that wraps one UUID.
struct PaneTabID {
    UUID value;
    auto operator<=>(const PaneTabID&) const = default;
    bool operator==(const PaneTabID&) const = default;
};

struct PaneID {
    UUID value;
    auto operator<=>(const PaneID&) const = default;
    bool operator==(const PaneID&) const = default;
};

// The kit's description of one of its tabs.
struct PaneTab {
    PaneTabID id;
    std::string title;
    std::string symbol;
    bool isDirty = false;
    bool isEnabled = true;
    bool operator==(const PaneTab&) const = default;
};

// An update of a tab: absent fields stay as they are.
struct PaneTabUpdate {
    std::optional<std::string> title;
    std::optional<std::string> symbol;
    std::optional<bool> isDirty;
    std::optional<bool> isEnabled;
};

struct PaneHostConfiguration {
    enum class ContentLifetime { keepAllAlive, rebuildOnSelect };
    enum class NewTabPosition { current, end };
    bool allowSplits = false;
    bool allowCloseTabs = true;
    bool allowCloseLastPane = false;
    bool allowTabReordering = true;
    bool allowCrossPaneTabMove = true;
    bool autoCloseEmptyPanes = true;
    ContentLifetime contentLifetime = ContentLifetime::keepAllAlive;
    NewTabPosition newTabPosition = NewTabPosition::current;
    double tabBarHeight = 33;
    double minimumTabWidth = 140;
    double maximumTabWidth = 220;
    double tabSpacing = 0;
    Size minimumPaneSize{100, 100};
    bool showSplitButtons = true;
    bool animationsEnabled = true;
    double animationDuration = 0.15;
    bool showTabBar = false;
};

class PaneHostControlling;

// Every answer has a neutral default, so a delegate overrides only what it needs.
class PaneHostDelegate {
public:
    virtual ~PaneHostDelegate() = default;
    virtual bool shouldCreateTab(PaneHostControlling&) { return true; }
    virtual bool shouldCloseTab(PaneHostControlling&, const PaneTab&, PaneID) { return true; }
    // The tab is gone from the kit already.
    virtual void didCloseTab(PaneHostControlling&, PaneTabID, PaneID) {}
    virtual void didSelectTab(PaneHostControlling&, const PaneTab&, PaneID) {}
};

// What the kit's users call; a fake stands in for it in tests.
class PaneHostControlling {
public:
    virtual ~PaneHostControlling() = default;
    // The delegate is not owned; clear it before it goes away.
    virtual void setDelegate(PaneHostDelegate* delegate) = 0;
    // None when the delegate declined. `pane` none: the kit chooses.
    virtual std::optional<PaneTabID> createTab(const std::string& title, const std::string& symbol, bool isDirty,
                                               bool isEnabled, std::optional<PaneID> pane) = 0;
    virtual void closeTab(PaneTabID id) = 0;
    virtual void selectTab(PaneTabID id) = 0;
    virtual void updateTab(PaneTabID id, const PaneTabUpdate& update) = 0;
    // Every tab of every pane.
    virtual std::vector<PaneTabID> allTabIDs() const = 0;
};

class PaneHostController final : public PaneHostControlling {
public:
    explicit PaneHostController(PaneHostConfiguration configuration = {});

    const PaneHostConfiguration& configuration() const { return configuration_; }
    void setDelegate(PaneHostDelegate* delegate) override { delegate_ = delegate; }
    PaneHostDelegate* delegate() const { return delegate_; }

    std::optional<PaneTabID> createTab(const std::string& title, const std::string& symbol, bool isDirty,
                                       bool isEnabled, std::optional<PaneID> pane) override;
    // Asks the delegate first; closing the selected tab selects its neighbour.
    void closeTab(PaneTabID id) override;
    void selectTab(PaneTabID id) override;
    void updateTab(PaneTabID id, const PaneTabUpdate& update) override;
    std::vector<PaneTabID> allTabIDs() const override;

    PaneID pane() const { return pane_; }
    const std::vector<PaneTab>& tabs() const { return tabs_; }
    const PaneTab* tab(PaneTabID id) const;
    const std::optional<PaneTabID>& selectedTabID() const { return selected_; }

    // For the view: called after every change of the tabs or the selection.
    [[nodiscard]] Subscription observeChanges(std::function<void()> observer);

private:
    void changed();

    PaneHostConfiguration configuration_;
    PaneHostDelegate* delegate_ = nullptr;
    PaneID pane_;
    std::vector<PaneTab> tabs_;
    std::optional<PaneTabID> selected_;
    BasicObservable<std::uint64_t, true> revision_;
};

}  // namespace qv::ui
