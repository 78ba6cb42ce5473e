/*
 * Builds and lays out the page of an activity tab: an optional dashboard, a row with sidebar,
 * message table and detail view, and an optional radar strip. Changes to the tab's state or
 * settings lead to refresh(), often through scheduleRefresh(), which folds a burst into one queued
 * pass. refresh() deletes parts no longer wanted, creates missing ones, feeds the table through
 * updateTable() and ends in layoutParts(), which hands the row's inside to layoutRow(). Members
 * such as builtStacked_, builtCollapsed_ and builtDetail_ remember what a part was made from, so
 * it is replaced when that differs. Widgets belong to their Qt parents, so deleting a parent must
 * go with clearing the pointers to its children.
 */
#include "Quorvane/window/ActivityMainContent.h"

#include <QLabel>
#include <QPalette>

#include <algorithm>

#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/monitor/view/MessageDetailView.h"
#include "Quorvane/monitor/view/MessageTableView.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/AppTab.h"
#include "Quorvane/window/ActivitySidebarContent.h"
#include "Quorvane/window/CollapsedSidebarStrip.h"
#include "Quorvane/window/DashboardSection.h"
#include "Quorvane/window/ScrollToBottomButton.h"
#include "Quorvane/window/TabLayoutServices.h"
#include "Quorvane/window/VerticalResizeDivider.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::window {
namespace {

// Taken off the top of the table while the notice shows; layoutRow() moves the table down by this
// much.
constexpr int kSkippedNoticeHeight = 22;

// 15029 -> "15,029".
std::string withThousands(std::int64_t n) {
    std::string digits = std::to_string(n);
    // Walks left in steps of three from the end and stops before the first digit, or before the
    // minus sign. For 15029 the comma goes in at 2 and the next position, -1, ends the loop; for
    // -123 the start is 1, which is not above 1, so no comma follows the sign.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > (n < 0 ? 1 : 0); at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// What the table does not hold, said in a line; empty when it holds everything.
// Only messages that never reached it are a loss, said as an alarm; the oldest
// rows making room for new ones is the history at work, said quietly.
struct NoticeText {
    std::string text;
    bool alarm = false;
};

// Joins up to three parts with a middle dot. With lost 2, skipped 0, dropped 3 and kept 10000 the
// text is "2 messages lost before they could be read · This tab keeps the newest 10,000: 3 older
// messages made room", with the alarm set.
NoticeText describeMissing(std::int64_t dropped, std::int64_t kept, std::int64_t skipped, std::int64_t lost) {
    NoticeText notice;
    const auto add = [&](const std::string& part) { notice.text += (notice.text.empty() ? "" : " \u00B7 ") + part; };
    // First what nobody will ever see: the MIDI system dropped it.
    if (lost > 0) add(withThousands(lost) + (lost == 1 ? " message" : " messages") + " lost before they could be read");
    if (skipped > 0)
        add(withThousands(skipped) + (skipped == 1 ? " message" : " messages") + " skipped while an input flooded");
    // Must stay between the losses above and the dropped rows below: at this point the text is
    // non-empty only if something was lost or skipped, so rows that merely made room cannot raise
    // the alarm.
    notice.alarm = !notice.text.empty();
    if (dropped > 0)
        add("This tab keeps the newest " + withThousands(kept) + ": " + withThousands(dropped) +
            (dropped == 1 ? " older message made room" : " older messages made room"));
    return notice;
}

// The same size as the table's smaller texts, below its 13-point rows.
constexpr ui::Font kNoticeFont = ui::Font::system(11);
constexpr ui::Font kAlarmFont = ui::Font::system(11, ui::FontWeight::semibold);

}  // namespace

ActivityMainContent::ActivityMainContent(ActivityViewModel& viewModel, std::shared_ptr<AppTab> tab, QWidget* parent)
    : QWidget(parent), model_(viewModel), tab_(std::move(tab)) {
    setObjectName("activity-main-content");
    auto& services = TabLayoutServices::current();
    standard_ = services.standard();
    suite_ = services.suite();
    showRadar_ = model_.showRadarStrip();
    ccMode_ = suite_->integer(kCCNameDisplayModeKey).value_or(0);
    // Queued work holds this weak token and checks it before touching any member, because a posted
    // task may run after the widget is gone.
    const std::weak_ptr<int> alive = alive_;
    auto& queue = services.queue();
    // Settings may change on another thread: the views follow on the main queue.
    standardObserver_ = standard_->addObserver([this, alive, &queue](const std::string& key) {
        if (key != "showRadarStrip") return;
        queue.post([this, alive] {
            if (!alive.lock()) return;
            const bool now = model_.showRadarStrip();
            // A write that leaves the setting as it was ends here, without rebuilding runtimes or
            // views.
            if (now == showRadar_) return;
            showRadar_ = now;
            model_.refreshTabRuntimes();
            refresh();
        });
    });
    suiteObserver_ = suite_->addObserver([this, alive, &queue](const std::string& key) {
        if (key != kCCNameDisplayModeKey) return;
        queue.post([this, alive] {
            if (!alive.lock()) return;
            ccMode_ = suite_->integer(kCCNameDisplayModeKey).value_or(0);
            // With the remembered messages gone, rebuildDetail() no longer finds a match for a
            // non-empty selection and builds the detail view anew.
            builtDetail_.clear();
            refresh();
        });
    });
    if (const auto s = state()) {
        // Takes the selection already present as the starting point, so selectionChanged() reacts
        // to later differences alone.
        lastSelection_ = s->selectedMessageIDs();
        stateSubscription_ = s->observe([this](ActivityTabState::Property p) {
            using P = ActivityTabState::Property;
            // Runs before the refresh is queued, so that showDetail_ already matches the new
            // selection when rebuildDetail() reads it. The second request for a refresh that
            // follows is swallowed by refreshQueued_.
            if (p == P::selectedMessageIDs) selectionChanged();
            if (p == P::displayedMessages || p == P::showTable || p == P::showDashboard ||
                p == P::cachedSelectedMessages || p == P::selectedMessageIDs)
                scheduleRefresh();
        });
    }
    refresh();
}

ActivityMainContent::~ActivityMainContent() {
    // Both stores are shared and may outlive this widget, and their callbacks capture it, so they
    // have to be taken out here.
    standard_->removeObserver(standardObserver_);
    suite_->removeObserver(suiteObserver_);
}

std::shared_ptr<ActivityTabState> ActivityMainContent::state() const {
    return tab_ ? tab_->activityState() : nullptr;
}

// Posts at most one refresh at a time: further calls return until refresh() clears the flag. Ten
// property changes in one turn of the queue thus cost one rebuild. It also lets a child's callback
// return before a refresh deletes that child.
void ActivityMainContent::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    TabLayoutServices::current().queue().post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) refresh();
    });
}

void ActivityMainContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Direct rather than queued, so the page is up to date before it is first painted.
    refresh();
}

// Opens the detail view when the selection becomes non-empty and closes it when it becomes empty.
// An unchanged set returns early, which also keeps the usage event from being counted twice for
// one selection.
void ActivityMainContent::selectionChanged() {
    const auto s = state();
    auto now = s ? s->selectedMessageIDs() : std::set<const Message*>{};
    if (now == lastSelection_) return;
    lastSelection_ = std::move(now);
    showDetail_ = !lastSelection_.empty();
    if (!lastSelection_.empty())
        trackUsageEvent("message_selected", {{"count", static_cast<std::int64_t>(lastSelection_.size())}});
    scheduleRefresh();
}

void ActivityMainContent::refresh() {
    // Cleared before the work, not after: a binding that the table writes during this pass can
    // then queue another one, and its change is not lost.
    refreshQueued_ = false;
    const auto s = state();

    // Dashboard slot.
    const bool wantDashboard = s && s->showDashboard();
    const bool stacked = s && !s->showTable();
    // The dashboard is built for one arrangement, alone or above the table, so switching the table
    // on or off replaces it. An empty builtStacked_ differs from both values, which is harmless
    // here since there is then no dashboard to delete.
    if (!wantDashboard || builtStacked_ != stacked) {
        delete dashboard_;
        dashboard_ = nullptr;
        builtStacked_.reset();
    }
    if (wantDashboard && !dashboard_) {
        // shared_from_this() requires the view model to be owned by a shared_ptr. The callback
        // keeps a weak one, so the dashboard does not prolong the model's life.
        std::weak_ptr<ActivityViewModel> weakModel = model_.shared_from_this();
        dashboard_ = DashboardSection::embed(
            s,
            [weakModel] {
                if (auto m = weakModel.lock()) m->syncEndpointDashboard();
            },
            this);
        builtStacked_ = stacked;
        dashboard_->show();
    }

    // Table row.
    const bool wantTable = s && s->showTable();
    if (!wantTable && tableRow_) {
        // Deleting the row takes its child widgets with it, so each pointer into it is cleared
        // below. The build markers go too: with a stale builtCollapsed_, for example,
        // rebuildSidebarSlot() would return early and leave the next row without a sidebar.
        delete tableRow_;
        tableRow_ = nullptr;
        sidebarSlot_ = nullptr;
        sidebar_ = nullptr;
        strip_ = nullptr;
        table_ = nullptr;
        messageArea_ = nullptr;
        scrollButton_ = nullptr;
        skippedNotice_ = nullptr;
        // The next row gets a new, blank label; a remembered fit would make fitNoticeText()
        // believe the text is already in it.
        fittedNotice_.reset();
        divider_ = nullptr;
        detail_ = nullptr;
        builtCollapsed_.reset();
        builtDetail_.clear();
    }
    if (wantTable && !tableRow_) {
        tableRow_ = new QWidget(this);
        tableRow_->setObjectName("activity-table-row");
        messageArea_ = new QWidget(tableRow_);
        messageArea_->setObjectName("activity-message-area");
        auto& services = TabLayoutServices::current();
        MessageTableServices tableServices;
        tableServices.mainQueue = &services.queue();
        tableServices.pasteboard = &services.board();
        tableServices.defaults = standard_;
        std::weak_ptr<ActivityTabState> weakState = s;
        tableServices.selectedTabState = [weakState] { return weakState.lock(); };
        // Starts with an empty value; the updateTable() call further down fills it within the same
        // refresh.
        table_ = new MessageTableView(MessageTableValue{}, tableServices, services.menus, messageArea_);
        scrollButton_ = new ScrollToBottomButton(
            0,
            [this] {
                // The request stays set until the table writes it back through its binding.
                // Updating at once, without the queue, lets the table see it immediately.
                scrollToBottomRequest_ = true;
                updateTable();
            },
            messageArea_);
        scrollButton_->hide();
        skippedNotice_ = new QLabel(messageArea_);
        skippedNotice_->setObjectName("activity-skipped-notice");
        skippedNotice_->setIndent(10);
        skippedNotice_->hide();
        tableRow_->show();
    }
    if (tableRow_) {
        // The order matters: updateTable() may change missed_ and isAtBottom_ through its
        // bindings, so the button reads them afterwards. The geometry comes last, from
        // layoutParts(), once the sidebar and the detail view exist.
        rebuildSidebarSlot();
        updateTable();
        scrollButton_->setMissedCount(missed_);
        scrollButton_->setVisible(!isAtBottom_);
        rebuildDetail();
    }

    // Radar strip: read (and so make) the runtime only while the setting is on.
    std::shared_ptr<SystemMapState> radarState;
    if (s && showRadar_) radarState = s->runtime().systemMapState();
    const auto& factory = TabLayoutServices::current().radarStrip;
    // Rebuilds when the state object is another one, including when it appears or goes away. The
    // second half covers a state seen before any factory was set: radarFor_ already matches it
    // then, yet there is still no widget.
    if (radarState.get() != radarFor_ || (radarState && !radar_ && factory)) {
        delete radar_;
        radar_ = nullptr;
        radarFor_ = radarState.get();
        if (radarState && factory) {
            // release() gives up ownership, which setParent() on the next line hands to this
            // widget. Changing the parent hides a widget, hence the show() after it.
            radar_ = factory(radarState).release();
            radar_->setParent(this);
            radar_->show();
        }
    }
    layoutParts();
}

// Fills a fresh value from the tab's state and hands it to the table, then brings the notice line
// up to date. Called by refresh() and directly by the scroll button; without a table or a state it
// does nothing.
void ActivityMainContent::updateTable() {
    const auto s = state();
    if (!table_ || !s) return;
    MessageTableValue v;
    // While a stream is followed the history only drops its oldest and gains
    // new messages: the table's rows take the new ones without a copy of the
    // whole history; a filter change or a clear makes them afresh.
    shownRows_ = shownRows_.following(s->displayedMessages());
    v.messages = shownRows_;
    // The table keeps the closures made from this, so they hold the state weakly: they do not keep
    // a closed tab's state alive, and once it is gone they read an empty selection and ignore
    // writes.
    std::weak_ptr<ActivityTabState> weak = s;
    v.selectedMessageIDs = ui::Binding<MessageIDSet>(
        [weak] {
            auto st = weak.lock();
            return st ? st->selectedMessageIDs() : MessageIDSet{};
        },
        [weak](MessageIDSet ids) {
            if (auto st = weak.lock()) st->setSelectedMessageIDs(std::move(ids));
        });
    v.isAtBottom = ui::Binding<bool>([this] { return isAtBottom_; },
                                     [this](bool b) {
                                         // An equal value must stop here. Otherwise a table that
                                         // reports its position during each update would queue a
                                         // refresh, which updates the table again, without end.
                                         if (b == isAtBottom_) return;
                                         isAtBottom_ = b;
                                         scheduleRefresh();
                                     });
    v.scrollToBottomRequest =
        ui::Binding<bool>([this] { return scrollToBottomRequest_; }, [this](bool b) { scrollToBottomRequest_ = b; });
    v.missedCount = ui::Binding<std::int64_t>([this] { return missed_; },
                                              [this](std::int64_t n) {
                                                  if (n == missed_) return;
                                                  missed_ = n;
                                                  scheduleRefresh();
                                              });
    v.totalAdded = s->history().totalAdded();
    v.lockBufferCap = s->history().maxCount();
    // The table's own Clear leaves the channel activity alone.
    v.onClear = [weak] {
        if (auto st = weak.lock()) st->clearMessages();
    };
    const auto& tracker = s->runtime().channelActivity();
    v.lowerZone = tracker.detectedLowerZone();
    v.upperZone = tracker.detectedUpperZone();
    v.ccNameDisplayMode = ccMode_;
    table_->update(std::move(v));

    const auto notice =
        describeMissing(s->droppedOverCapacity(), s->history().maxCount(), s->skippedInFlood(), s->lostOnInput());
    // Asks whether the label would show if its parent did. isVisible() would say no while the
    // whole page is hidden, and each update would then lay the row out again.
    const bool wasShown = skippedNotice_->isVisibleTo(messageArea_);
    if (notice.text != noticeText_ || notice.alarm != noticeAlarm_) {
        noticeText_ = notice.text;
        noticeAlarm_ = notice.alarm;
        styleNotice();
        fitNoticeText();
    }
    // Appearing or vanishing shifts the table by the notice's height, so the row is laid out
    // again. A mere change of text leaves the geometry alone.
    if (wasShown != !notice.text.empty()) {
        skippedNotice_->setVisible(!notice.text.empty());
        layoutRow();
    }
}

void ActivityMainContent::styleNotice() {
    // The count in the text changes at every refresh of a flood; the look
    // seldom does, and setting it again makes the label resolve it anew.
    const QFont font = ui::Fonts::qfont(noticeAlarm_ ? kAlarmFont : kNoticeFont);
    if (skippedNotice_->font() != font) skippedNotice_->setFont(font);
    QPalette palette = skippedNotice_->palette();
    auto tint = ui::Theme::systemOrange();
    tint.alpha = 0.14;
    palette.setColor(QPalette::Window, ui::toQColor(tint));
    palette.setColor(QPalette::WindowText,
                     ui::toQColor(noticeAlarm_ ? ui::Theme::label() : ui::Theme::secondaryLabel()));
    if (skippedNotice_->palette() != palette) skippedNotice_->setPalette(palette);
    // The orange tint set above is painted only for an alarm; the quiet notice keeps the plain
    // background.
    skippedNotice_->setAutoFillBackground(noticeAlarm_);
    // The tooltip and the accessible name carry the whole text, because the label itself may show
    // it cut short.
    const auto full = QString::fromStdString(noticeText_);
    skippedNotice_->setToolTip(full);
    skippedNotice_->setAccessibleName(full);
}

void ActivityMainContent::fitNoticeText() {
    // Cut at its end with an ellipsis where the line is narrower than the text.
    const double room = std::max(0.0, static_cast<double>(messageArea_->width() - 2 * skippedNotice_->indent() - 4));
    const ui::Font& font = noticeAlarm_ ? kAlarmFont : kNoticeFont;
    // A flood's count changes at every refresh, the text's width seldom: in
    // a font whose digits are all one width, a text that fitted whole with
    // room to spare still fits when only its digits changed, and is not
    // measured again.
    const auto tabular = [](const ui::Font& f) {
        const double zero = ui::Fonts::textWidth("0", f);
        for (char d = '1'; d <= '9'; ++d)
            if (ui::Fonts::textWidth(std::string(1, d), f) != zero) return false;
        return true;
    };
    // Measured once, at the first call, and kept for the life of the program, as both fonts are
    // constants.
    static const bool digitsAlike = tabular(kNoticeFont) && tabular(kAlarmFont);
    // The text with its digits levelled: "15,029" and "15,030" both become "00,000", while going
    // from 999 to 1,000 changes the shape and forces a new measurement. If digits differ in width
    // the shape stays the text itself, so the shortcut below never applies.
    std::string shape = noticeText_;
    if (digitsAlike)
        for (char& c : shape)
            if (c >= '1' && c <= '9') c = '0';
    // Every refresh lays the row out: the same text in the same room is not measured again.
    if (fittedNotice_ && fittedNotice_->alarm == noticeAlarm_ && fittedNotice_->room == room) {
        if (fittedNotice_->text == noticeText_) return;
        if (fittedNotice_->whole && fittedNotice_->shape == shape) {
            // Only the text is replaced; shape, room and the roomy flag still hold for it.
            fittedNotice_->text = noticeText_;
            skippedNotice_->setText(QString::fromStdString(noticeText_));
            return;
        }
    }
    const auto shown = ui::Fonts::truncated(noticeText_, font, room, ui::Truncation::tail);
    // Kerning may move a changed digit's neighbours a little: an em of room to spare covers it.
    const bool roomy = shown == noticeText_ && ui::Fonts::textWidth(noticeText_, font) + font.size <= room;
    // A text that fits exactly is shown whole but not marked roomy: at size 11, one 200 wide needs
    // a room of at least 211 for the shortcut.
    fittedNotice_ = FittedNotice{noticeText_, std::move(shape), noticeAlarm_, room, roomy};
    if (skippedNotice_->text().toStdString() != shown) skippedNotice_->setText(QString::fromStdString(shown));
}

// Swaps between the narrow strip and the full sidebar when the tab's collapsed flag differs from
// the one last built. An empty builtCollapsed_ matches neither value, so a new row gets its slot.
// Needs tab_, which is given whenever the table row exists.
void ActivityMainContent::rebuildSidebarSlot() {
    const bool collapsed = tab_->sidebarCollapsed();
    if (builtCollapsed_ == collapsed) return;
    builtCollapsed_ = collapsed;
    delete sidebarSlot_;
    sidebarSlot_ = nullptr;
    sidebar_ = nullptr;
    strip_ = nullptr;
    std::weak_ptr<int> alive = alive_;
    const ui::Binding<bool> isCollapsed([tab = tab_] { return tab->sidebarCollapsed(); },
                                        [this, tab = tab_, alive](bool v) {
                                            tab->setSidebarCollapsed(v);
                                            // Must be queued, not run here: the call comes from
                                            // the strip or sidebar that the refresh is going to
                                            // delete. The tab is held strongly and takes the new
                                            // value even if this page is already gone.
                                            if (alive.lock()) scheduleRefresh();
                                        });
    if (collapsed) {
        strip_ = new CollapsedSidebarStrip(isCollapsed, false, tableRow_);
        // The slot and the strip are one widget here, so it is deleted once, through sidebarSlot_.
        // Exactly one of strip_ and sidebar_ is set after this method, and layoutRow() chooses its
        // layout by that.
        sidebarSlot_ = strip_;
    } else {
        sidebarSlot_ = new QWidget(tableRow_);
        sidebarSlot_->setObjectName("activity-sidebar-slot");
        QPalette pal = sidebarSlot_->palette();
        auto bg = ui::Theme::windowBackground();
        bg.alpha = 0.5;
        pal.setColor(QPalette::Window, ui::toQColor(bg));
        sidebarSlot_->setPalette(pal);
        sidebarSlot_->setAutoFillBackground(true);
        sidebar_ = new ActivitySidebarContent(model_, isCollapsed, false, false, sidebarSlot_);
        auto* line = new QWidget(sidebarSlot_);
        // layoutRow() finds the line by this name; the two strings have to stay equal.
        line->setObjectName("activity-sidebar-divider");
        QPalette lp = line->palette();
        lp.setColor(QPalette::Window, ui::toQColor(ui::Theme::separator()));
        line->setPalette(lp);
        line->setAutoFillBackground(true);
    }
    sidebarSlot_->show();
}

void ActivityMainContent::rebuildDetail() {
    const auto s = state();
    if (!showDetail_ || !s) {
        delete divider_;
        delete detail_;
        divider_ = nullptr;
        detail_ = nullptr;
        builtDetail_.clear();
        return;
    }
    if (!divider_) {
        divider_ = new VerticalResizeDivider(ui::Binding<double>([this] { return detailWidth_; },
                                                                 [this](double w) {
                                                                     detailWidth_ = w;
                                                                     // Moves the parts directly while the divider is
                                                                     // dragged, since a new width needs no rebuilding.
                                                                     // The width lives in this widget and so survives
                                                                     // closing the detail view.
                                                                     layoutRow();
                                                                 }),
                                             tablayout::kDetailMinWidth, detailMaxWidth(), tableRow_);
        divider_->show();
    }
    const auto& messages = s->cachedSelectedMessages();
    // The same messages keep the existing view, so a stream that refreshes the table many times
    // does not tear down what the user is reading. The divider stays in place either way.
    if (detail_ && messages == builtDetail_) return;
    delete detail_;
    builtDetail_ = messages;
    const auto& tracker = s->runtime().channelActivity();
    auto& services = TabLayoutServices::current();
    detail_ = new monitor::MessageDetailView(messages,
                                             std::make_pair(tracker.detectedLowerZone(), tracker.detectedUpperZone()),
                                             true, services.queue(), services.board(), tableRow_);
    detail_->setObjectName("activity-detail");
    detail_->show();
}

void ActivityMainContent::resizeEvent(QResizeEvent*) {
    layoutParts();
}

void ActivityMainContent::layoutParts() {
    const auto s = state();
    std::optional<double> radarHeight;
    // sizeHint() returns a height of -1 for a widget without a layout or hint of its own, so 1 is
    // the floor.
    if (radar_) radarHeight = std::max({1, radar_->sizeHint().height(), radar_->minimumHeight()});
    const auto parts =
        tablayout::activitySlots(height(), s != nullptr, s && s->showTable(), s && s->showDashboard(), radarHeight);
    const auto place = [this](QWidget* w, const std::optional<tablayout::Band>& band) {
        // A part without a band keeps its old geometry, and a band without a widget is left empty.
        if (!w || !band) return;
        w->setGeometry(0, static_cast<int>(band->y), width(), static_cast<int>(band->height));
    };
    place(dashboard_, parts.dashboard);
    place(tableRow_, parts.tableRow);
    place(radar_, parts.radar);
    // Comes after the row has its new size, from which its children are measured.
    layoutRow();
}

void ActivityMainContent::layoutRow() {
    if (!tableRow_) return;
    const int w = tableRow_->width(), h = tableRow_->height();
    int x = 0;
    if (strip_) {
        strip_->setGeometry(0, 0, strip_->width(), h);
        x = strip_->width();
    } else if (sidebar_) {
        // With a panel width of 240 the sidebar covers 0 to 239, the separator sits at 240 and the
        // messages start at 241.
        const int sw = static_cast<int>(tablayout::panelWidth(tab_->sidebarWidth()));
        sidebarSlot_->setGeometry(0, 0, sw + 1, h);
        sidebar_->setGeometry(0, 0, sw, h);
        if (auto* line = sidebarSlot_->findChild<QWidget*>("activity-sidebar-divider")) line->setGeometry(sw, 0, 1, h);
        x = sw + 1;
    }
    int right = w;
    if (detail_ && divider_) {
        divider_->setLimits(tablayout::kDetailMinWidth, detailMaxWidth());
        const int dw = static_cast<int>(detailWidth_);
        // Works from the right edge inwards, never past the sidebar. With w 1000, x 241, a detail
        // 300 wide and a divider 8 wide, the detail starts at 700, the divider at 692 and the
        // messages get 451. With w 400 both stop at 241 and the messages get 0.
        right = std::max(x, w - dw);
        detail_->setGeometry(right, 0, dw, h);
        right = std::max(x, right - divider_->width());
        divider_->setGeometry(right, 0, divider_->width(), h);
    }
    messageArea_->setGeometry(x, 0, std::max(0, right - x), h);
    const int notice = skippedNotice_ && skippedNotice_->isVisibleTo(messageArea_) ? kSkippedNoticeHeight : 0;
    if (notice) {
        skippedNotice_->setGeometry(0, 0, messageArea_->width(), notice);
        // The width may have changed, so the text is fitted again; an unchanged width and text
        // return early there.
        fitNoticeText();
    }
    table_->setGeometry(0, notice, messageArea_->width(), h - notice);
    // Placed after its parent has its final size, then raised above the table, which shares that
    // parent.
    scrollButton_->placeInParent();
    scrollButton_->raise();
}

}  // namespace qv::window
