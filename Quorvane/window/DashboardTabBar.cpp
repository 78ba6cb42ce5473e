/*
 * Shows the manager's available keys as a row of painted tabs and hands a click back to the
 * manager as its new active key. refresh() turns each key into a TabState through tabState() and
 * rebuilds the row only when keys or states differ from those of the last build. keys_, states_
 * and tabs_ run in parallel, one entry per key in the same order. A click changes the manager
 * only; the painted look follows at the next refresh().
 */
#include "Quorvane/window/DashboardTabBar.h"

#include <QHBoxLayout>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/view/SidebarCheckStyle.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv::window {

DashboardTabBar::DashboardTabBar(std::shared_ptr<EndpointDashboardManager> manager, QWidget* parent)
    : QWidget(parent), manager_(std::move(manager)) {
    setObjectName("dashboard-tab-bar");
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(10, 0, 10, 0);
    row_->setSpacing(12);
    refresh();
}

const char* DashboardTabBar::accessibilityValue(TabState state) {
    if (state.selected) return "Selected";
    return state.idle ? "Inactive" : "Active";
}

DashboardTabBar::TabState DashboardTabBar::tabState(const EndpointDashboardManager& manager, const DashboardKey& key) {
    // A chosen key that is no longer offered selects no tab.
    return {manager.shownKey() == key, manager.isExpiring(key)};
}

void DashboardTabBar::refresh() {
    // Every message of a playing key notifies: the tabs are made again only
    // when a key or a tab's look changed, not for each batch.
    const std::vector<DashboardKey>& keys = manager_->availableKeys();
    std::vector<TabState> states;
    states.reserve(keys.size());
    for (const DashboardKey& key : keys) states.push_back(tabState(*manager_, key));
    // built_ lets the first call through even with no keys: two empty lists would compare equal,
    // and the row would never get its stretch.
    if (built_ && keys == keys_ && states == states_) return;
    built_ = true;
    states_ = std::move(states);
    // takeAt() hands the item over, so it is deleted below. The trailing stretch is an item too,
    // with no widget.
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deferred, so a tab stays valid if this refresh runs inside its own clicked signal.
            w->deleteLater();
        }
        delete item;
    }
    tabs_.clear();
    keys_ = keys;
    // The click handlers hold the manager weakly, so a tab does not keep it alive.
    std::weak_ptr<EndpointDashboardManager> weak = manager_;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const DashboardKey& key = keys_[i];
        const TabState state = states_[i];
        const std::string label = key.displayLabel();
        const ui::Font font = ui::Font::system(12, state.selected ? ui::FontWeight::medium : ui::FontWeight::regular);
        const double textWidth = std::ceil(ui::Fonts::textWidth(label, font));
        const double lineHeight = std::ceil(ui::Fonts::lineHeight(font));
        // With a line height of 15 the text is drawn from y 4, the underline fills y 23 to 24, and
        // the button is 24 high so that this last row fits. The painter uses the captured state,
        // so a changed look needs a new button.
        auto* tab = new monitor::PaintedButton(
            [label, font, state, textWidth, lineHeight](ui::Painter& p, ui::Rect, const monitor::PaintedButton&) {
                p.save();
                if (state.idle) p.multiplyOpacity(0.4);
                const ui::Color color = state.selected ? ui::Theme::label() : ui::Theme::secondaryLabel();
                p.drawText(label, {{0, 4}, {textWidth, lineHeight}}, font, color, {});
                // The padded label's bottom edge, moved down by one.
                if (state.selected) p.fillRect({{0, lineHeight + 8}, {textWidth, 1}}, ui::Theme::label());
                p.restore();
            },
            QSize(static_cast<int>(textWidth), static_cast<int>(lineHeight + 8) + 1), this);
        tab->setFixedSize(tab->sizeHint());
        tab->setObjectName(QString::fromStdString("dashboard-tab-" + key.id()));
        ui::setAccessibilityRole(tab, ui::AccessibilityRole::tab);
        ui::setAccessibilityLabel(tab, label + " endpoint");
        ui::setAccessibilityValue(tab, accessibilityValue(state));
        tab->setCheckable(true);
        tab->setChecked(state.selected);
        connect(tab, &QAbstractButton::clicked, this, [weak, key, label] {
            auto manager = weak.lock();
            if (!manager) return;
            manager->setActiveKey(key);
            trackUsageEvent("dashboard_tab_switched", {{"endpoint", label}});
        });
        tabs_.push_back(tab);
        row_->addWidget(tab, 0, Qt::AlignVCenter);
    }
    row_->addStretch(1);
}

}  // namespace qv::window
