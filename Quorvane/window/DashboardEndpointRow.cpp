/*
 * Puts a header label over a fixed-height dashboard for one key. The constructor ends in refresh,
 * which asks the manager whether the key is expiring and sets label colour and row opacity from
 * the answer; the owner calls refresh again when that may have changed.
 */
#include "Quorvane/window/DashboardEndpointRow.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Quorvane/monitor/view/DashboardLayerView.h"
#include "Quorvane/monitor/view/MonitorViewSupport.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "platform/ui/Theme.h"

namespace qv::window {

DashboardEndpointRow::DashboardEndpointRow(std::shared_ptr<EndpointDashboardManager> manager, DashboardKey key,
                                           QWidget* parent)
    : QWidget(parent), manager_(std::move(manager)), key_(std::move(key)) {
    setObjectName(QString::fromStdString("dashboard-row-" + key_.id()));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(10, 4, 10, 4);
    label_ = monitor::makeLabel(key_.displayLabel(), ui::Font::system(12, ui::FontWeight::semibold), ui::Theme::label(),
                                this);
    header->addWidget(label_);
    header->addStretch(1);
    v->addLayout(header);
    bridge_ = new monitor::DashboardLayerBridge(manager_, key_, this);
    bridge_->setFixedHeight(dashboardHeight);
    v->addWidget(bridge_);
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    // Disabled while the row is at full opacity, which spares it the offscreen drawing Qt does for
    // an active graphics effect.
    effect->setEnabled(false);
    setGraphicsEffect(effect);
    refresh();
}

void DashboardEndpointRow::refresh() {
    // Must be set first, because rowOpacity reads it: an idle key gives 0.4 with the effect on, a
    // live one 1.0 with it off.
    idle_ = manager_->isExpiring(key_);
    monitor::setLabelColor(label_, idle_ ? ui::Theme::secondaryLabel() : ui::Theme::label());
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) {
        effect->setOpacity(rowOpacity());
        effect->setEnabled(idle_);
    }
}

}  // namespace qv::window
