// DashboardSection: the live per-endpoint dashboards of an activity tab.
// Tabbed (beside the message table): a tab bar over the shown key's
// dashboard. Stacked (table hidden): one row per key in a scroll list. With no
// keys, both show the empty state. The section holds no MIDI state; it reads
// the tab's EndpointDashboardManager and re-reads it once per event-loop turn
// after the manager changes.
//
// While shown it runs the manager's expiry and render timers; hidden, both
// stop. Embedded in an activity tab it also re-syncs the manager's endpoints
// when shown and whenever the tab's selection changes.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "QuorvaneCore/DashboardKey.h"
#include "platform/base/Observable.h"

class QScrollArea;
class QVBoxLayout;

namespace qv {
class ActivityTabState;
class EndpointDashboardManager;
}  // namespace qv

namespace qv::monitor {
class DashboardLayerBridge;
}

namespace qv::window {

class DashboardEmptyState;
class DashboardEndpointRow;
class DashboardTabBar;

class DashboardSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabbedHeight = 145;
    static constexpr int dashboardHeight = 120;

    DashboardSection(std::shared_ptr<EndpointDashboardManager> manager, bool stacked, QWidget* parent = nullptr);
    ~DashboardSection() override;

    // The activity content's embedding: stacked unless the table shows, 145
    // high beside the table, clipped; `syncEndpointDashboard` (the root model's)
    // runs when shown and after each change of the tab's three selections.
    static DashboardSection* embed(const std::shared_ptr<ActivityTabState>& state,
                                   std::function<void()> syncEndpointDashboard, QWidget* parent = nullptr);

    void refresh();
    bool isStacked() const { return stacked_; }
    DashboardEmptyState* emptyState() const { return empty_; }
    DashboardTabBar* tabBar() const { return tabBar_; }
    // The tabbed layout's dashboard; null without a shown key.
    monitor::DashboardLayerBridge* dashboard() const { return bridge_; }
    QScrollArea* scrollArea() const { return scroll_; }
    std::vector<DashboardEndpointRow*> rows() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleRefresh();
    void clearLayout();
    void buildEmpty();
    // The empty state's hint follows whether the tab shows messages.
    void showArrivals();
    void buildTabbed();
    void buildStacked();

    std::shared_ptr<EndpointDashboardManager> manager_;
    bool stacked_;
    std::function<void()> sync_;
    std::shared_ptr<ActivityTabState> state_;
    Subscription managerSubscription_;
    Subscription stateSubscription_;
    QVBoxLayout* layout_;
    DashboardEmptyState* empty_ = nullptr;
    DashboardTabBar* tabBar_ = nullptr;
    monitor::DashboardLayerBridge* bridge_ = nullptr;
    QWidget* tabbed_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::map<DashboardKey, DashboardEndpointRow*> rows_;
    bool refreshQueued_ = false;
};

}  // namespace qv::window
