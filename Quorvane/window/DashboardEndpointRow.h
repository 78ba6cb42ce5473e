// DashboardEndpointRow: one key of the stacked dashboard layout: its label
// over its own dashboard (120 high), the whole row dimmed while the key idles.
#pragma once

#include <QWidget>

#include <memory>

#include "QuorvaneCore/DashboardKey.h"

class QLabel;

namespace qv {
class EndpointDashboardManager;
}

namespace qv::monitor {
class DashboardLayerBridge;
}

namespace qv::window {

class DashboardEndpointRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int dashboardHeight = 120;

    DashboardEndpointRow(std::shared_ptr<EndpointDashboardManager> manager, DashboardKey key,
                         QWidget* parent = nullptr);

    // Re-reads whether the key idles.
    void refresh();
    const DashboardKey& key() const { return key_; }
    bool isIdle() const { return idle_; }
    double rowOpacity() const { return idle_ ? 0.4 : 1.0; }
    QLabel* headerLabel() const { return label_; }
    monitor::DashboardLayerBridge* bridge() const { return bridge_; }

private:
    std::shared_ptr<EndpointDashboardManager> manager_;
    DashboardKey key_;
    QLabel* label_;
    monitor::DashboardLayerBridge* bridge_;
    bool idle_ = false;
};

}  // namespace qv::window
