/*
 * Puts a tab strip over a pane area and keeps both in step with a view model it holds weakly.
 * Observers of the model and its tabs queue a refresh, which compares a new snapshot with the last
 * one and calls the bridge for the parts that differ. The first snapshot is taken in showEvent;
 * until then refresh returns without doing anything.
 */
#include "Quorvane/window/ContentView.h"

#include <QVBoxLayout>

#include "Quorvane/session/NodePlacement.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/AppTab.h"
#include "Quorvane/window/ChromeTabStrip.h"
#include "Quorvane/window/EmptyTabsView.h"
#include "Quorvane/window/NewTabMenu.h"
#include "Quorvane/window/TabContentView.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/PaneHostView.h"

namespace qv {

ContentView::ContentView(const std::shared_ptr<ActivityViewModel>& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    ui::setAccessibilityIdentifier(this, "content-view");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The binding writes the flag directly, not through setShowNewTabMenu, so a change that starts
    // in the strip does not call back into syncNewTabMenu.
    tabStrip_ = new window::ChromeTabStrip(
        *viewModel,
        ui::Binding<bool>([this] { return showNewTabMenu_; }, [this](bool show) { showNewTabMenu_ = show; }),
        [this]() -> std::unique_ptr<QWidget> { return makeNewTabMenu(); }, this);
    layout->addWidget(tabStrip_);

    std::weak_ptr<ActivityViewModel> weak = viewModel_;
    paneArea_ = new ui::PaneHostView(
        bridge_.paneHost(),
        [this, weak](const ui::PaneTab& tab, ui::PaneID) -> std::unique_ptr<QWidget> {
            // Locked at each call, so a pane asked for after the model is gone gets a blank widget
            // instead of a dangling reference.
            auto model = weak.lock();
            if (!model) return std::make_unique<QWidget>();
            const auto appTab = bridge_.appTab(tab.id);
            return std::make_unique<TabContentView>(appTab.get(), *model, nullptr);
        },
        [weak](ui::PaneID) -> std::unique_ptr<QWidget> { return std::make_unique<EmptyTabsView>(weak); }, this);
    paneArea_->setProperty(kTabContentAreaProperty, true);  // where new nodes must fit, below the strip
    layout->addWidget(paneArea_, 1);

    if (viewModel) {
        modelSubscriptions_.push_back(viewModel->observeTabs([this](const ActivityViewModel::TabList&) {
            // Done at once, not in the queued refresh, so that a title or dirty change on a new
            // tab later in the same turn is already observed.
            if (auto model = viewModel_.lock()) observeTabs(*model);
            scheduleRefresh();
        }));
        modelSubscriptions_.push_back(
            viewModel->observeSelectedTabID([this](const std::optional<UUID>&) { scheduleRefresh(); }));
        observeTabs(*viewModel);
    }
}

ContentView::~ContentView() = default;

void ContentView::setShowNewTabMenu(bool show) {
    if (showNewTabMenu_ == show) return;
    // Set before the sync, because the strip's binding reads this field.
    showNewTabMenu_ = show;
    tabStrip_->syncNewTabMenu();
}

std::unique_ptr<NewTabMenu> ContentView::makeNewTabMenu() {
    std::weak_ptr<ActivityViewModel> weak = viewModel_;
    return std::make_unique<NewTabMenu>(
        [this, weak] {
            setShowNewTabMenu(false);
            if (auto model = weak.lock()) (void)model->createActivityTab(true);
        },
        [this, weak] {
            setShowNewTabMenu(false);
            if (auto model = weak.lock()) (void)model->createTab(true, false);
        },
        [this, weak] {
            setShowNewTabMenu(false);
            if (auto model = weak.lock()) model->importPatchFile();
        });
}

ContentView::Snapshot ContentView::takeSnapshot(const ActivityViewModel& model) const {
    Snapshot s;
    for (const auto& tab : model.tabs()) {
        s.ids.push_back(tab->id());
        // These addresses are compared in refresh and not followed, so a snapshot may outlive the
        // tabs it was taken from.
        s.objects.push_back(tab.get());
        s.dirty.push_back(tab->isDirty());
        s.titles.push_back(tab->title());
        s.enabled.push_back(tab->isEnabled());
    }
    s.isPaused = model.isPaused;
    s.selected = model.selectedTabID();
    return s;
}

void ContentView::observeTabs(const ActivityViewModel& model) {
    // Without the clear, a tab that stays in the list would be observed twice after each list
    // change.
    tabSubscriptions_.clear();
    for (const auto& tab : model.tabs()) {
        tabSubscriptions_.push_back(tab->observeTitle([this](const std::string&) { scheduleRefresh(); }));
        tabSubscriptions_.push_back(tab->observeIsDirty([this](const bool&) { scheduleRefresh(); }));
        tabSubscriptions_.push_back(tab->observeEnabled([this](const bool&) { scheduleRefresh(); }));
    }
}

void ContentView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    // With `this` as the context object, Qt drops the queued call if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before refresh runs, so a change that refresh itself causes can queue
            // another pass.
            refreshPending_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    auto model = viewModel_.lock();
    if (!model) return;
    bridge_.setViewModel(model);
    bridge_.syncTabs(*model);
    // Each showing resets the baseline. A flag changed before this point is mirrored by syncTabs
    // and is no longer a difference to a refresh still in the queue.
    last_ = takeSnapshot(*model);
    tabStrip_->setNeedsRefresh();
}

void ContentView::refresh() {
    auto model = viewModel_.lock();
    if (!model) return;
    if (!last_) return;  // not on screen yet: the first showing mirrors everything
    const Snapshot now = takeSnapshot(*model);
    const Snapshot before = *last_;
    // Stored before the reactions run, so a nested or later pass compares with this state and does
    // not repeat the same differences.
    last_ = now;
    if (now.ids != before.ids || now.objects != before.objects) bridge_.syncTabs(*model);
    if (now.dirty != before.dirty) bridge_.updateTabs(*model);
    if (now.titles != before.titles) bridge_.updateTabs(*model);
    if (now.enabled != before.enabled) {
        bridge_.updateTabs(*model);
        // Enabled flags matter beyond the display: the model has to apply them as well, unlike
        // titles and dirty flags, which just update the bridge.
        model->applyTabEnabledChanges();
    }
    if (now.isPaused != before.isPaused) bridge_.updateTabs(*model);
    // Comes after syncTabs, so a tab opened and selected in the same turn reaches the bridge
    // before it is selected.
    if (now.selected != before.selected) {
        bridge_.syncSelection(*model);
        tabStrip_->setNeedsRefresh();  // the strip follows the selection only when told
    }
}

}  // namespace qv
