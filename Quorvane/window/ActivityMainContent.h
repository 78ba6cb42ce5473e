// ActivityMainContent: one activity tab: the live dashboard on top; below it
// a row of the activity sidebar, the message table (with the scroll-to-bottom
// button over it) and the detail panel; the route radar strip at the bottom.
// It binds the tab's monitor state to the table and detail views, keeps the
// view state they share, and opens the detail panel while messages are
// selected. It re-reads its models once per event-loop turn after a change.
#pragma once

#include <QWidget>

class QLabel;

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/monitor/view/MessageTableValue.h"
#include "Quorvane/window/TabLayoutMetrics.h"
#include "platform/base/Observable.h"

namespace qv {
class ActivityTabState;
class ActivityViewModel;
class AppTab;
class Defaults;
class Message;
class MessageTableView;
class ScrollToBottomButton;
class VerticalResizeDivider;
namespace monitor {
class MessageDetailView;
}
}  // namespace qv

namespace qv::window {

class ActivitySidebarContent;
class CollapsedSidebarStrip;
class DashboardSection;

class ActivityMainContent : public QWidget {
    Q_OBJECT
public:
    ActivityMainContent(ActivityViewModel& viewModel, std::shared_ptr<AppTab> tab, QWidget* parent = nullptr);
    ~ActivityMainContent() override;

    // Re-reads the models now.
    void refresh();

    // The view state.
    double detailWidth() const { return detailWidth_; }
    bool showDetail() const { return showDetail_; }
    bool isAtBottom() const { return isAtBottom_; }
    bool scrollToBottomRequest() const { return scrollToBottomRequest_; }
    std::int64_t missedWhileScrolled() const { return missed_; }
    bool showRadarStrip() const { return showRadar_; }
    std::int64_t ccNameDisplayMode() const { return ccMode_; }

    // The parts as laid out; null while absent.
    DashboardSection* dashboard() const { return dashboard_; }
    QWidget* tableRow() const { return tableRow_; }
    QWidget* radarStrip() const { return radar_; }
    ActivitySidebarContent* sidebar() const { return sidebar_; }
    QWidget* sidebarSlot() const { return sidebarSlot_; }
    CollapsedSidebarStrip* collapsedStrip() const { return strip_; }
    MessageTableView* table() const { return table_; }
    QWidget* messageArea() const { return messageArea_; }
    ScrollToBottomButton* scrollButton() const { return scrollButton_; }
    // The line above the table that says what it does not hold (messages
    // left out in a flood, an alarm; or rotated out for its capacity, said
    // quietly); hidden when nothing. Its text may be cut to fit: the whole
    // text is `noticeText()`, also its tool tip and accessible name.
    QLabel* skippedNotice() const { return skippedNotice_; }
    const std::string& noticeText() const { return noticeText_; }
    bool noticeIsAlarm() const { return noticeAlarm_; }
    VerticalResizeDivider* detailDivider() const { return divider_; }
    monitor::MessageDetailView* detailView() const { return detail_; }
    double detailMaxWidth() const { return tablayout::detailMaxWidth(width()); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void layoutParts();
    void layoutRow();
    void styleNotice();
    void fitNoticeText();
    void selectionChanged();
    void rebuildSidebarSlot();
    void rebuildDetail();
    void updateTable();
    std::shared_ptr<ActivityTabState> state() const;

    ActivityViewModel& model_;
    std::shared_ptr<AppTab> tab_;
    double detailWidth_ = tablayout::kDetailInitialWidth;
    bool showDetail_ = false;
    bool isAtBottom_ = true;
    bool scrollToBottomRequest_ = false;
    std::int64_t missed_ = 0;
    bool showRadar_ = true;
    std::int64_t ccMode_ = 0;
    std::set<const Message*> lastSelection_;
    std::optional<bool> builtCollapsed_;
    std::optional<bool> builtStacked_;
    std::vector<std::shared_ptr<const Message>> builtDetail_;
    // The rows last handed to the table; the next tick's rows extend them.
    MessageRows shownRows_;

    DashboardSection* dashboard_ = nullptr;
    QWidget* tableRow_ = nullptr;
    QWidget* sidebarSlot_ = nullptr;
    ActivitySidebarContent* sidebar_ = nullptr;
    CollapsedSidebarStrip* strip_ = nullptr;
    QWidget* messageArea_ = nullptr;
    MessageTableView* table_ = nullptr;
    ScrollToBottomButton* scrollButton_ = nullptr;
    QLabel* skippedNotice_ = nullptr;
    std::string noticeText_;
    bool noticeAlarm_ = false;
    // What the notice's line was last fitted to.
    struct FittedNotice {
        std::string text;
        std::string shape;  // the text's digits as zeros where the fonts' digits are all one width
        bool alarm = false;
        double room = 0;
        bool whole = false;  // shown without a cut, with room to spare
    };
    std::optional<FittedNotice> fittedNotice_;
    VerticalResizeDivider* divider_ = nullptr;
    monitor::MessageDetailView* detail_ = nullptr;
    QWidget* radar_ = nullptr;
    const void* radarFor_ = nullptr;

    Subscription stateSubscription_;
    std::shared_ptr<Defaults> standard_;
    std::shared_ptr<Defaults> suite_;
    std::uint64_t standardObserver_ = 0;
    std::uint64_t suiteObserver_ = 0;
    bool refreshQueued_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv::window
