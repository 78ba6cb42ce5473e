/*
 * Builds the filter sidebar of an activity tab and keeps it in step with the model's selected tab.
 * The constructor lays out the fixed parts once; refresh() then fills in what varies: the
 * monitored count, the filter panel and the state of the Copy button. Model, endpoint and
 * tab-state observers touch no widget themselves but queue a refresh, while filter observers go to
 * filterChanged(), which marks the display and the tabs as changed. watchState() and watchFilter()
 * move the subscriptions when the selected tab brings another state or filter.
 */
#include "Quorvane/window/ActivitySidebarContent.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "Quorvane/endpoints/SourcesPopoverView.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/monitor/view/FilterPanel.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/widgets/NonDetachablePopover.h"
#include "Quorvane/window/SidebarSymbolButton.h"
#include "Quorvane/window/TabLayoutServices.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Pasteboard.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::window {
namespace {

// The Sources button: symbol, "Inputs / Outputs", space, the count.
class SidebarSourcesButton : public QAbstractButton {
public:
    explicit SidebarSourcesButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName("sidebar-sources");
        ui::makeKeyboardStop(this, 8);
        ui::setAccessibilityLabel(this, "Sources");
        ui::setAccessibilityHelp(this, "Opens MIDI source selection");
        // Sets the spoken value too, so the button reads "0 connected" until the first refresh
        // brings the real count.
        setCount(0);
    }
    // Keeps the painted number and the accessibility value together: a count of 3 paints "3" and
    // is spoken as "3 connected".
    void setCount(std::int64_t count) {
        count_ = count;
        ui::setAccessibilityValue(this, std::to_string(count) + " connected");
        update();
    }
    std::int64_t count() const { return count_; }
    QSize sizeHint() const override { return {200, 16 + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(bg, ui::toQColor(ui::Color::white(0.08)));
        const double h = height();
        double x = 14;
        ui::QtPainter::paintSymbol(p, "cable.connector", QRectF(x, (h - 14) / 2, 14, 14), Qt::white);
        // Title and count share one rectangle from here to 14 short of the right edge, one aligned
        // left and one right. At the hinted width of 200, x is 34 and the rectangle is 152 wide.
        x += 14 + 6;
        p.setFont(ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::semibold)));
        p.setPen(Qt::white);
        p.drawText(QRectF(x, 0, width() - x - 14, h), Qt::AlignVCenter | Qt::AlignLeft, "Inputs / Outputs");
        p.setFont(ui::Fonts::qfont(ui::Font::monospaced(12, ui::FontWeight::semibold)));
        p.setPen(ui::toQColor(ui::Color::white(0.85)));
        p.drawText(QRectF(x, 0, width() - x - 14, h), Qt::AlignVCenter | Qt::AlignRight,
                   QString::number(static_cast<qlonglong>(count_)));
    }

private:
    std::int64_t count_ = 0;
};

QFrame* sidebarDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // HexArgb keeps the alpha of the theme colour in the style sheet; the plain name() would drop
    // it and draw an opaque line.
    line->setStyleSheet(QString("background: %1;").arg(ui::toQColor(ui::Theme::separator()).name(QColor::HexArgb)));
    return line;
}

// The shared look of Clear and Copy. refresh() gives the Copy symbol the same 0.7 white while
// messages are selected, so a change of that value belongs in both places.
SidebarSymbolButton::Look barLook(const char* symbol) {
    return {symbol, 12, 0, 6, ui::Color::white(0.08), ui::Color::white(0.7)};
}

}  // namespace

// Creates the parts from top to bottom, then subscribes to the models, and calls refresh() last
// because that call needs the Sources button, the Copy button and the filter slot to exist.
ActivitySidebarContent::ActivitySidebarContent(ActivityViewModel& viewModel, ui::Binding<bool> isCollapsed,
                                               bool panelRight, bool showSources, QWidget* parent)
    : QWidget(parent),
      model_(viewModel),
      isCollapsed_(std::move(isCollapsed)),
      panelRight_(panelRight),
      showSources_(showSources) {
    setObjectName("activity-sidebar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* sourcesBox = new QWidget(this);
    auto* sourcesPad = new QVBoxLayout(sourcesBox);
    sourcesPad->setContentsMargins(8, 8, 8, 8);
    sources_ = new SidebarSourcesButton(sourcesBox);
    sources_->setMinimumHeight(30);
    sourcesPad->addWidget(sources_);
    column->addWidget(sourcesBox);
    connect(sources_, &QAbstractButton::clicked, this, [this] { toggleSources(); });
    // The popover reads and writes showSources_ through this binding, so a dismissal by the
    // popover itself also clears the flag, and the next click on the button opens it again. The
    // content comes from the sourcesPopover service when one is set, else from the standard view.
    popover_ = widgets::nonDetachablePopover(
        sources_, ui::Binding<bool>([this] { return showSources_; }, [this](bool v) { showSources_ = v; }),
        ui::Edge::trailing, [this]() -> std::unique_ptr<QWidget> {
            auto& services = TabLayoutServices::current();
            if (services.sourcesPopover) return services.sourcesPopover(model_);
            return std::make_unique<SourcesPopoverView>(model_);
        });
    column->addWidget(sidebarDivider(this));

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 8, 14, 8);
    auto* title = new QLabel("FILTERS", header);
    title->setFont(ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::semibold)));
    title->setStyleSheet(QString("color: %1;").arg(ui::toQColor(ui::Theme::secondaryLabel()).name(QColor::HexArgb)));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    collapse_ = new SidebarSymbolButton(
        {panelRight ? "chevron.right" : "chevron.left", 12, 22, 5, ui::Theme::systemBlue()}, header);
    collapse_->setObjectName("activity-sidebar-collapse");
    collapse_->setFixedSize(22, 22);
    ui::setAccessibilityLabel(collapse_, "Collapse filters panel");
    collapse_->setToolTip("Collapse panel");
    headerRow->addWidget(collapse_);
    column->addWidget(header);
    // Only the shared flag changes here; the sidebar does not hide itself, so whoever holds the
    // binding has to react to it.
    connect(collapse_, &QAbstractButton::clicked, this, [this] {
        isCollapsed_.set(true);
        trackUsageEvent("sidebar_toggled", {{"visible", false}});
    });
    column->addWidget(sidebarDivider(this));

    // Left empty until refresh() puts the filter list in. The stretch of 1 gives it all the height
    // the other parts leave, which keeps the toolbar at the bottom.
    filterSlot_ = new QVBoxLayout;
    filterSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(filterSlot_, 1);
    column->addWidget(sidebarDivider(this));

    auto* toolbar = new QWidget(this);
    auto* toolRow = new QHBoxLayout(toolbar);
    toolRow->setContentsMargins(10, 10, 10, 10);
    toolRow->setSpacing(6);
    clear_ = new SidebarSymbolButton(barLook("trash"), toolbar);
    clear_->setObjectName("activity-sidebar-clear");
    ui::setAccessibilityLabel(clear_, "Clear messages");
    clear_->setToolTip("Clear");
    copy_ = new SidebarSymbolButton(barLook("doc.on.doc"), toolbar);
    copy_->setObjectName("activity-sidebar-copy");
    ui::setAccessibilityLabel(copy_, "Copy selected messages");
    copy_->setToolTip("Copy");
    // Equal stretch and an expanding width policy split the toolbar evenly between the two
    // buttons.
    for (auto* b : {clear_, copy_}) {
        b->setFixedHeight(28);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        toolRow->addWidget(b, 1);
    }
    column->addWidget(toolbar);
    connect(clear_, &QAbstractButton::clicked, this, [this] { clear(); });
    connect(copy_, &QAbstractButton::clicked, this, [this] { copy(); });

    // Every kept-alive activity tab has a sidebar of its own: a window
    // shortcut only matches while its widget is visible, so Ctrl+L reaches
    // the sidebar of the pane on screen and no other.
    clearShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    clearShortcut_->setContext(Qt::WindowShortcut);
    connect(clearShortcut_, &QShortcut::activated, this, [this] { clear(); });

    // The endpoint lists feed monitoredCount(). Several of these observers may fire for one
    // change, which is why they queue a refresh instead of running it.
    modelSubscriptions_.push_back(model_.midiManager()->observeSources([this](const auto&) { scheduleRefresh(); }));
    modelSubscriptions_.push_back(
        model_.midiManager()->observeDestinations([this](const auto&) { scheduleRefresh(); }));
    modelSubscriptions_.push_back(
        model_.virtualPortManager()->observeOutputs([this](const auto&) { scheduleRefresh(); }));
    modelSubscriptions_.push_back(
        model_.virtualPortManager()->observeInputs([this](const auto&) { scheduleRefresh(); }));
    modelSubscriptions_.push_back(model_.observeTabs([this](const auto&) { scheduleRefresh(); }));
    refresh();
}

ActivitySidebarContent::~ActivitySidebarContent() = default;

// The three getters are defined here because the conversion to QAbstractButton needs the full type
// of SidebarSymbolButton, which the header only declares.
QAbstractButton* ActivitySidebarContent::collapseButton() const {
    return collapse_;
}
QAbstractButton* ActivitySidebarContent::clearButton() const {
    return clear_;
}
QAbstractButton* ActivitySidebarContent::copyButton() const {
    return copy_;
}

// Splits the selected endpoints into foreign sources, foreign destinations and own outputs, and
// lets the tab state count them. Gives 0 when the selected tab has no activity state.
std::int64_t ActivitySidebarContent::monitoredCount(const ActivityViewModel& viewModel) {
    const auto state = viewModel.selectedActivityState();
    if (!state) return 0;
    // The model's sets hold the own ports too: take them out, so that a
    // selected own virtual output counts once, as one of the own outputs.
    const auto own = viewModel.virtualOutputUniqueIDs();
    const auto ownInputs = viewModel.virtualInputUniqueIDs();
    ActivityTabState::IDSet sources, destinations;
    // Own outputs are taken out of the sources and own inputs out of the destinations. With source
    // ids 1, 2 and 9, of which 9 is an own output, sources becomes {1, 2} and 9 is passed on
    // through own alone.
    for (auto id : viewModel.allSourceIDs())
        if (!own.count(id)) sources.insert(id);
    for (auto id : viewModel.allDestinationIDs())
        if (!ownInputs.count(id)) destinations.insert(id);
    return state->monitoredEndpointCount(sources, destinations, own);
}

// Joins the changes of one event-loop turn into one refresh. The posted task holds only a weak
// reference to alive_, so a task that runs after the sidebar is destroyed returns before it
// touches a member.
void ActivitySidebarContent::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    TabLayoutServices::current().queue().post([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock()) return;
        refreshQueued_ = false;
        refresh();
    });
}

// Refreshes at once instead of queueing, so the sidebar is up to date when it first paints after
// being hidden.
void ActivitySidebarContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Can be called at any time. The flag is cleared first, so a change reported while this runs
// queues a further refresh; a task already posted still runs and just reads the models again.
void ActivitySidebarContent::refresh() {
    refreshQueued_ = false;
    watchState();
    static_cast<SidebarSourcesButton*>(sources_)->setCount(monitoredCount(model_));

    const auto state = model_.selectedActivityState();
    // Aliasing shared pointers: each points at a filter held inside another object but owns that
    // whole object, so the filter panel keeps the tab state, or the model, alive with it. The
    // fallback needs the model to be owned by a shared_ptr, since shared_from_this() throws
    // otherwise.
    std::shared_ptr<MIDIMessageFilter> filter =
        state ? std::shared_ptr<MIDIMessageFilter>(state, &state->filter())
              : std::shared_ptr<MIDIMessageFilter>(model_.shared_from_this(), &model_.fallbackFilter());
    ChannelActivityTracker* tracker = &model_.fallbackChannelActivity();
    if (auto* runtime = model_.selectedActivityRuntime()) tracker = &runtime->channelActivity();
    // The comparison is by the filter's address. The panel is rebuilt only for another filter
    // object; otherwise it stays, with its scroll position, and only the detected zones are
    // updated.
    if (filter != filter_ || !filterPanel_) {
        // Also deletes the old panel, which the scroll area owns, and takes the area out of the
        // layout. On the first run the pointer is null and the delete does nothing.
        delete filterScroll_;
        // The filter list scrolls when the sidebar is shorter than the panel.
        filterScroll_ = new QScrollArea(this);
        filterScroll_->setObjectName("activity-filter-list");
        filterScroll_->setFrameShape(QFrame::NoFrame);
        filterScroll_->setWidgetResizable(true);
        filterScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        filterScroll_->viewport()->setAutoFillBackground(false);
        filterPanel_ = new monitor::FilterPanel(filter, tracker->detectedLowerZone(), tracker->detectedUpperZone());
        filterScroll_->setWidget(filterPanel_);
        // Must follow setWidget(), which turns the background fill of its widget on.
        filterPanel_->setAutoFillBackground(false);
        filterScroll_->setStyleSheet(
            "QScrollArea { background: transparent; }"
            "QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 0; }"
            "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 50); border-radius: 3px; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
        filterSlot_->addWidget(filterScroll_);
        watchFilter(filter);
    } else {
        filterPanel_->setDetectedZones(tracker->detectedLowerZone(), tracker->detectedUpperZone());
    }

    // Copy follows the selection: with nothing selected it is disabled, its symbol fades from 0.7
    // to 0.25 white, and the spoken value says that no messages are selected.
    const auto selected = model_.selectedMessageIDs().size();
    copy_->setEnabled(selected > 0);
    copy_->setSymbolColor(ui::Color::white(selected > 0 ? 0.7 : 0.25));
    ui::setAccessibilityValue(
        copy_, selected > 0 ? std::to_string(selected) + " messages selected" : std::string("No messages selected"));
}

// Moves the subscription to the state of the selected tab, and does nothing while that is still
// the same one. Without a state the empty Subscription replaces the old one.
void ActivitySidebarContent::watchState() {
    const auto state = model_.selectedActivityState();
    if (state == watchedState_) return;
    watchedState_ = state;
    stateSubscription_ = state ? state->observe([this](ActivityTabState::Property p) {
        using P = ActivityTabState::Property;
        // The message selection drives the Copy button; the other three properties change the
        // monitored count. Other properties show nothing here and cause no refresh.
        if (p == P::selectedMessageIDs || p == P::selectedSources || p == P::selectedListenerDestinations ||
            p == P::selectedVirtualInputNames)
            scheduleRefresh();
    })
                               : Subscription();
}

void ActivitySidebarContent::watchFilter(std::shared_ptr<MIDIMessageFilter> filter) {
    filter_ = std::move(filter);
    filterSubscriptions_.clear();
    filterSubscriptions_.push_back(filter_->observeFilterMask([this](const auto&) { filterChanged(); }));
    filterSubscriptions_.push_back(filter_->observeChannelMask([this](const auto&) { filterChanged(); }));
    filterSubscriptions_.push_back(filter_->observeMPEZoneFilter([this](const auto&) { filterChanged(); }));
}

// Runs after a change of the filter mask, the channel mask or the zone filter. It asks the
// selected tab to redraw its messages and marks the tabs and the model as changed.
void ActivitySidebarContent::filterChanged() {
    // A hidden tab's sidebar may watch the same fallback filter as the shown one.
    if (window()->isVisible() && !isVisible()) return;
    if (const auto state = model_.selectedActivityState()) state->setNeedsDisplayRefresh(true);
    // Marks every activity tab, not just the selected one; tabs already dirty are skipped so they
    // are not set again.
    for (const auto& tab : model_.tabs())
        if (tab->isActivity() && !tab->isDirty()) tab->setIsDirty(true);
    model_.markDirty();
}

// Flips the flag first and then has the popover follow it. Only opening is reported as a usage
// event.
void ActivitySidebarContent::toggleSources() {
    showSources_ = !showSources_;
    if (showSources_) trackUsageEvent("sources_popover_opened");
    popover_->sync();
}

void ActivitySidebarContent::clear() {
    model_.clearSelectedTabMessages();
    trackUsageEvent("messages_cleared");
    // Brings the Copy button and the count up to date after the messages have gone.
    scheduleRefresh();
}

void ActivitySidebarContent::copy() {
    const auto ids = model_.selectedMessageIDs();
    std::vector<MessagePtr> chosen;
    // Walks the displayed messages rather than the selected ids, so the text comes out in display
    // order and a selected message that is not displayed is left out. Messages are matched by
    // address.
    for (const auto& m : model_.displayedMessages())
        if (ids.count(m.get())) chosen.push_back(m);
    // When no selected message is displayed, the pasteboard keeps what it held.
    if (!chosen.empty()) TabLayoutServices::current().board().writeString(messagesTableText(chosen));
    trackUsageEvent("messages_copied", {{"count", static_cast<std::int64_t>(ids.size())}});
}

}  // namespace qv::window
