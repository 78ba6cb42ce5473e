// ActivitySidebarContent: the panel at the leading edge of an activity tab:
// the Sources button with the monitored count and its popover, the Filters
// header with the collapse chevron, the filter panel, and Clear and Copy.
// Everything it shows or changes belongs to the root model's selected tab, or
// to the model's fallbacks when that tab has no activity state. It re-reads
// the models once per event-loop turn after a change, and when shown.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/ui/core/Binding.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace qv {
class ActivityTabState;
class ActivityViewModel;
class MIDIMessageFilter;
namespace monitor {
class FilterPanel;
}
namespace ui {
class Popover;
}
}  // namespace qv

namespace qv::window {

class SidebarSymbolButton;

class ActivitySidebarContent : public QWidget {
    Q_OBJECT
public:
    ActivitySidebarContent(ActivityViewModel& viewModel, ui::Binding<bool> isCollapsed, bool panelRight,
                           bool showSources = false, QWidget* parent = nullptr);
    ~ActivitySidebarContent() override;

    // Re-reads the models now.
    void refresh();

    // The count of the selected tab, with the own ports counted once.
    static std::int64_t monitoredCount(const ActivityViewModel& viewModel);

    bool showSources() const { return showSources_; }
    QAbstractButton* sourcesButton() const { return sources_; }
    QAbstractButton* collapseButton() const;
    QAbstractButton* clearButton() const;
    QAbstractButton* copyButton() const;
    monitor::FilterPanel* filterPanel() const { return filterPanel_; }
    const std::shared_ptr<MIDIMessageFilter>& shownFilter() const { return filter_; }
    ui::Popover* popover() const { return popover_; }
    QShortcut* clearShortcut() const { return clearShortcut_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void toggleSources();
    void filterChanged();
    void clear();
    void copy();
    void watchState();
    void watchFilter(std::shared_ptr<MIDIMessageFilter> filter);

    ActivityViewModel& model_;
    ui::Binding<bool> isCollapsed_;
    const bool panelRight_;
    bool showSources_;
    QAbstractButton* sources_ = nullptr;
    QLabel* countLabel_ = nullptr;
    SidebarSymbolButton* collapse_ = nullptr;
    SidebarSymbolButton* clear_ = nullptr;
    SidebarSymbolButton* copy_ = nullptr;
    QVBoxLayout* filterSlot_ = nullptr;
    QScrollArea* filterScroll_ = nullptr;
    monitor::FilterPanel* filterPanel_ = nullptr;
    ui::Popover* popover_ = nullptr;
    QShortcut* clearShortcut_ = nullptr;
    std::shared_ptr<MIDIMessageFilter> filter_;
    std::shared_ptr<ActivityTabState> watchedState_;
    std::vector<Subscription> filterSubscriptions_;
    std::vector<Subscription> modelSubscriptions_;
    Subscription stateSubscription_;
    bool refreshQueued_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv::window
