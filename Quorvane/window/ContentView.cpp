#include "Quorvane/window/ContentView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/AppTab.h"
#include "Quorvane/window/EmptyTabsView.h"
#include "Quorvane/window/NewTabMenu.h"
#include "Quorvane/window/TabContentView.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/PaneHostView.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

// Stands where the window's tab strip goes: the model's tabs in its order,
// a click selects one, and the new-tab button opens the menu.
class StripStandIn final : public QWidget {
public:
    StripStandIn(std::weak_ptr<ActivityViewModel> model, ContentView* content)
        : QWidget(content), model_(std::move(model)) {
        ui::setAccessibilityIdentifier(this, "tab-strip");
        setFixedHeight(33);
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(8, 0, 8, 0);
        layout_->setSpacing(0);
        newTab_ = new ui::Button("", ui::ButtonStyle::borderless, this);
        newTab_->setIcon(QIcon(ui::QtPainter::symbolPixmap("plus", 12, ui::Theme::secondaryLabel(), 2.0)));
        newTab_->setIconSize({12, 12});
        newTab_->setFixedSize(26, 26);
        ui::setAccessibilityIdentifier(newTab_, "tab-strip-new-tab");
        ui::setAccessibilityLabel(newTab_, "New Tab");
        ui::onClick(newTab_, this, [content] { content->setShowNewTabMenu(!content->showNewTabMenu()); });
    }
    QPushButton* newTabButton() const { return newTab_; }

    void reload() {
        for (auto* b : tabs_) b->deleteLater();
        tabs_.clear();
        while (layout_->count() > 0) delete layout_->takeAt(0);  // items only; the widgets stay ours
        const auto model = model_.lock();
        if (model) {
            for (const auto& tab : model->tabs()) {
                auto* button = new ui::Button(QString::fromStdString(tab->title() + (tab->isDirty() ? " •" : "")),
                                              ui::ButtonStyle::plain, this);
                button->setIcon(
                    QIcon(ui::QtPainter::symbolPixmap(std::string(tab->icon()), 12, ui::Theme::secondaryLabel(), 2.0)));
                button->setIconSize({12, 12});
                button->setMinimumWidth(140);
                button->setMaximumWidth(220);
                button->setCheckable(true);
                button->setChecked(model->selectedTabID() == tab->id());
                ui::setAccessibilityIdentifier(button, "tab-" + tab->id().string());
                std::weak_ptr<AppTab> weakTab = tab;
                ui::onClick(button, this, [m = model_, weakTab] {
                    auto root = m.lock();
                    auto t = weakTab.lock();
                    if (root && t) root->selectTab(t);
                });
                layout_->addWidget(button);
                tabs_.push_back(button);
            }
        }
        layout_->addWidget(newTab_);
        layout_->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ui::toQColor(ui::Theme::controlBackground()));
        p.fillRect(QRect(0, height() - 1, width(), 1), ui::toQColor(ui::Theme::separator()));
    }

private:
    std::weak_ptr<ActivityViewModel> model_;
    QHBoxLayout* layout_;
    ui::Button* newTab_;
    std::vector<QWidget*> tabs_;
};

}  // namespace

ContentView::ContentView(const std::shared_ptr<ActivityViewModel>& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    ui::setAccessibilityIdentifier(this, "content-view");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* strip = new StripStandIn(viewModel_, this);
    tabStrip_ = strip;
    layout->addWidget(strip);
    newTabPopover_ = new ui::Popover(
        strip->newTabButton(), [this] { return showNewTabMenu_; }, [this](bool show) { setShowNewTabMenu(show); },
        [this]() -> std::unique_ptr<QWidget> { return makeNewTabMenu(); }, ui::Edge::bottom);

    std::weak_ptr<ActivityViewModel> weak = viewModel_;
    paneArea_ = new ui::PaneHostView(
        bridge_.paneHost(),
        [this, weak](const ui::PaneTab& tab, ui::PaneID) -> std::unique_ptr<QWidget> {
            auto model = weak.lock();
            if (!model) return std::make_unique<QWidget>();
            const auto appTab = bridge_.appTab(tab.id);
            return std::make_unique<TabContentView>(appTab.get(), *model, nullptr);
        },
        [weak](ui::PaneID) -> std::unique_ptr<QWidget> { return std::make_unique<EmptyTabsView>(weak); }, this);
    layout->addWidget(paneArea_, 1);

    if (viewModel) {
        modelSubscriptions_.push_back(viewModel->observeTabs([this](const ActivityViewModel::TabList&) {
            if (auto model = viewModel_.lock()) observeTabs(*model);
            scheduleRefresh();
        }));
        modelSubscriptions_.push_back(
            viewModel->observeSelectedTabID([this](const std::optional<UUID>&) { scheduleRefresh(); }));
        observeTabs(*viewModel);
    }
    strip->reload();
}

ContentView::~ContentView() = default;

void ContentView::setShowNewTabMenu(bool show) {
    if (showNewTabMenu_ == show) return;
    showNewTabMenu_ = show;
    newTabPopover_->sync();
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
    QMetaObject::invokeMethod(
        this,
        [this] {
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
    last_ = takeSnapshot(*model);
    static_cast<StripStandIn*>(tabStrip_)->reload();
}

void ContentView::refresh() {
    auto model = viewModel_.lock();
    if (!model) return;
    static_cast<StripStandIn*>(tabStrip_)->reload();
    if (!last_) return;  // not on screen yet: the first showing mirrors everything
    const Snapshot now = takeSnapshot(*model);
    const Snapshot before = *last_;
    last_ = now;
    if (now.ids != before.ids || now.objects != before.objects) bridge_.syncTabs(*model);
    if (now.dirty != before.dirty) bridge_.updateTabs(*model);
    if (now.titles != before.titles) bridge_.updateTabs(*model);
    if (now.enabled != before.enabled) {
        bridge_.updateTabs(*model);
        model->applyTabEnabledChanges();
    }
    if (now.isPaused != before.isPaused) bridge_.updateTabs(*model);
    if (now.selected != before.selected) bridge_.syncSelection(*model);
}

}  // namespace qv
