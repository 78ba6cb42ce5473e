// DashboardTabBar: one tab per dashboard key, left-aligned; the shown key's
// tab is selected and underlined, an idle key's tab is dimmed. A click makes
// the key the manager's active key and sends "dashboard_tab_switched".
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "QuorvaneCore/DashboardKey.h"

class QAbstractButton;
class QHBoxLayout;

namespace qv {
class EndpointDashboardManager;
}

namespace qv::window {

class DashboardTabBar : public QWidget {
    Q_OBJECT
public:
    struct TabState {
        bool selected = false;
        bool idle = false;
        bool operator==(const TabState&) const = default;
    };

    explicit DashboardTabBar(std::shared_ptr<EndpointDashboardManager> manager, QWidget* parent = nullptr);

    // Re-reads the manager.
    void refresh();
    // "Selected", else "Inactive" when idle, else "Active".
    static const char* accessibilityValue(TabState state);
    // The tab's state for the manager as it is now.
    static TabState tabState(const EndpointDashboardManager& manager, const DashboardKey& key);

    const std::vector<QAbstractButton*>& tabs() const { return tabs_; }
    const std::vector<DashboardKey>& keys() const { return keys_; }

private:
    std::shared_ptr<EndpointDashboardManager> manager_;
    QHBoxLayout* row_;
    std::vector<QAbstractButton*> tabs_;
    std::vector<DashboardKey> keys_;
    // The states the tabs were made with, in key order.
    std::vector<TabState> states_;
    bool built_ = false;
};

}  // namespace qv::window
