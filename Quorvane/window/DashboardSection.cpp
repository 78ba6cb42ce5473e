/*
 * Fills one outer layout with an empty state, a tabbed dashboard or a scroll list of rows. refresh
 * picks among them by whether the manager has keys and by stacked_, and tears the current one down
 * when a different one is needed. Manager changes reach refresh through a queued call, while
 * changes of the tab's state act at once, through the sync callback or showArrivals.
 */
#include "Quorvane/window/DashboardSection.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/view/DashboardLayerView.h"
#include "Quorvane/window/DashboardEmptyState.h"
#include "Quorvane/window/DashboardEndpointRow.h"
#include "Quorvane/window/DashboardTabBar.h"
#include "QuorvaneCore/EndpointDashboardManager.h"

namespace qv::window {

using Property = EndpointDashboardManager::Property;

DashboardSection::DashboardSection(std::shared_ptr<EndpointDashboardManager> manager, bool stacked, QWidget* parent)
    : QWidget(parent), manager_(std::move(manager)), stacked_(stacked) {
    setObjectName("dashboard-section");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    managerSubscription_ = manager_->observe([this](Property p) {
        if (p == Property::availableKeys || p == Property::activeKey || p == Property::lastActivityTimes ||
            p == Property::states)
            scheduleRefresh();
    });
    // Called directly, so the right layout exists as soon as the constructor returns, without a
    // turn of the event loop.
    refresh();
}

DashboardSection::~DashboardSection() = default;

// The layout is chosen here once from showTable(); stacked_ does not change afterwards, so
// switching the table on or off takes a new section.
DashboardSection* DashboardSection::embed(const std::shared_ptr<ActivityTabState>& state,
                                          std::function<void()> syncEndpointDashboard, QWidget* parent) {
    auto* section = new DashboardSection(state->endpointDashboardPtr(), !state->showTable(), parent);
    // Beside the table the section keeps 145 points, whatever its content asks.
    if (state->showTable()) section->setFixedHeight(tabbedHeight);
    section->sync_ = std::move(syncEndpointDashboard);
    section->state_ = state;
    section->stateSubscription_ = state->observe([section](ActivityTabState::Property p) {
        using P = ActivityTabState::Property;
        if (p == P::selectedSources || p == P::selectedListenerDestinations || p == P::selectedVirtualInputNames) {
            if (section->sync_) section->sync_();
        }
        if (p == P::displayedMessages) section->showArrivals();
    });
    // The constructor may already have built the empty state, but state_ was still null then and
    // its hint could not be set.
    section->showArrivals();
    return section;
}

void DashboardSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs before refresh, so the refresh reads the keys as the sync leaves them.
    if (sync_) sync_();
    manager_->startExpiryTimer();
    manager_->startRenderTimer();
    refresh();
}

void DashboardSection::hideEvent(QHideEvent* event) {
    manager_->stopExpiryTimer();
    manager_->stopRenderTimer();
    QWidget::hideEvent(event);
}

void DashboardSection::scheduleRefresh() {
    // Twenty notes arriving in one turn queue a single refresh.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

std::vector<DashboardEndpointRow*> DashboardSection::rows() const {
    std::vector<DashboardEndpointRow*> out;
    // Follows the manager's key order, not the map's, and skips a key whose row the pending
    // refresh has yet to make.
    for (const DashboardKey& key : manager_->availableKeys()) {
        const auto it = rows_.find(key);
        if (it != rows_.end()) out.push_back(it->second);
    }
    return out;
}

void DashboardSection::clearLayout() {
    // These three own the rest: the tab bar and bridge are children of tabbed_, and the rows are
    // children of the scroll area's content. The other pointers are therefore just reset, as
    // deleting them too would free them twice.
    delete empty_;
    delete tabbed_;
    delete scroll_;
    empty_ = nullptr;
    tabbed_ = nullptr;
    tabBar_ = nullptr;
    bridge_ = nullptr;
    scroll_ = nullptr;
    rowsLayout_ = nullptr;
    rows_.clear();
}

void DashboardSection::buildEmpty() {
    empty_ = new DashboardEmptyState(this);
    layout_->addWidget(empty_);
    // A new empty state starts with the first hint, so the hint has to be set again after each
    // rebuild.
    showArrivals();
}

void DashboardSection::showArrivals() {
    if (empty_ && state_) empty_->setMessagesArrived(!state_->displayedMessages().empty());
}

void DashboardSection::buildTabbed() {
    tabbed_ = new QWidget(this);
    auto* v = new QVBoxLayout(tabbed_);
    v->setContentsMargins(0, 0, 0, 8);
    v->setSpacing(0);
    tabBar_ = new DashboardTabBar(manager_, tabbed_);
    v->addWidget(tabBar_);
    // The stretch sits at index 1 until refresh inserts the dashboard there, which pushes it to 2.
    v->addStretch(1);
    layout_->addWidget(tabbed_);
}

void DashboardSection::buildStacked() {
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("dashboard-stack");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    rowsLayout_ = new QVBoxLayout(content);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(12);
    // Rows are inserted by index ahead of this stretch, so it stays last and a short list gathers
    // at the top.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(content);
    layout_->addWidget(scroll_);
}

void DashboardSection::refresh() {
    // Cleared here, so that a direct call also lets the next manager change queue a refresh.
    refreshQueued_ = false;
    if (manager_->isEmpty()) {
        if (!empty_) {
            clearLayout();
            buildEmpty();
        }
        return;
    }
    if (!stacked_) {
        if (!tabbed_) {
            clearLayout();
            buildTabbed();
        } else {
            tabBar_->refresh();
        }
        const std::optional<DashboardKey> shown = manager_->shownKey();
        // Keys may exist with none shown; the tab bar then stays and the dashboard goes.
        if (!shown) {
            delete bridge_;
            bridge_ = nullptr;
        } else if (!bridge_) {
            bridge_ = new monitor::DashboardLayerBridge(manager_, shown, tabbed_);
            bridge_->setFixedHeight(dashboardHeight);
            static_cast<QVBoxLayout*>(tabbed_->layout())->insertWidget(1, bridge_);
        } else {
            // Stored only: the next render pass shows the new key.
            bridge_->setForceKey(shown);
        }
        return;
    }
    if (!scroll_) {
        clearLayout();
        buildStacked();
    }
    // Rows follow their keys: kept while the key stays, so its layers survive.
    const auto& keys = manager_->availableKeys();
    // If the keys go from A, B to B, C, this loop deletes A's row and keeps B's; the loop below
    // moves B to index 0 and makes C at index 1.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (std::find(keys.begin(), keys.end(), it->first) == keys.end()) {
            delete it->second;
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    QWidget* content = scroll_->widget();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A reference into the map: a new key gets a null entry, and the next line fills it in
        // place.
        DashboardEndpointRow*& row = rows_[keys[i]];
        if (!row) row = new DashboardEndpointRow(manager_, keys[i], content);
        // Taking the row out before inserting it at its index puts the rows in key order without
        // making them anew; for a new row the removal does nothing.
        rowsLayout_->removeWidget(row);
        rowsLayout_->insertWidget(static_cast<int>(i), row);
        row->refresh();
    }
}

}  // namespace qv::window
