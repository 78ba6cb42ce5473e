// The activity tab's layout over a real root model: its slots, its sidebar,
// the detail panel, the radar strip and the traffic of the built-in server.
#include "Quorvane/window/ActivityLayout.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QItemSelectionModel>
#include <QShortcut>

#include "Quorvane/endpoints/SourcesPopoverView.h"
#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/monitor/view/FilterPanel.h"
#include "Quorvane/monitor/view/MessageDetailView.h"
#include "Quorvane/monitor/view/MessageTableView.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/monitor/view/testing/SampleMessages.h"
#include "Quorvane/window/ActivityMainContent.h"
#include "Quorvane/window/ActivitySidebarContent.h"
#include "Quorvane/window/CollapsedSidebarStrip.h"
#include "Quorvane/window/DashboardSection.h"
#include "Quorvane/window/ScrollToBottomButton.h"
#include "Quorvane/window/SidebarSymbolButton.h"
#include "Quorvane/window/testing/TabLayoutFixture.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/PacketList.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Popover.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::window {
namespace {

// Reads what a screen reader would be told as the widget's value; a widget without an accessible
// interface gives an empty string.
std::string accessibleValueOf(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Value).toStdString() : std::string();
}

class ActivityLayoutTest : public testing::TabLayoutFixture {
protected:
    // Returns the view already shown and settled, so its geometry can be checked at once. The
    // default size of 900 by 600 is the base of the frame numbers in the tests below.
    std::unique_ptr<ActivityMainContent> content(const std::shared_ptr<AppTab>& tab, int w = 900, int h = 600) {
        auto view = std::make_unique<ActivityMainContent>(*model, tab);
        view->resize(w, h);
        view->show();
        settle();
        return view;
    }
    // Messages in the tab's history, shown as a display tick would.
    MessageList show(ActivityTabState& state, int count) {
        // Appending alone changes the history; publishing is what hands the rows to the view. The
        // messages are returned so that a test can select some of them or compare them with the
        // table.
        auto messages = qv::testing::sampleMessages(count);
        state.history().append(messages);
        state.publishDisplayedMessages();
        settle();
        return messages;
    }
    // The state keeps the chosen identities and the chosen messages separately, so both are set
    // here to agree. The identities are raw addresses, which stay valid while the messages are
    // held.
    static void select(ActivityTabState& state, const MessageList& chosen) {
        MessageIDSet ids;
        for (const auto& m : chosen) ids.insert(m.get());
        state.setSelectedMessageIDs(ids);
        state.setCachedSelectedMessages(chosen);
    }
    // A slot that is absent gives an empty rectangle, so a wrong layout fails the comparison
    // instead of crashing the test.
    static QRect frameOf(QWidget* w) { return w ? w->geometry() : QRect(); }
};

// Walks through the four combinations of the two flags on one live view, so the changes between
// them are tested along with the results.
TEST_F(ActivityLayoutTest, TheTwoDisplayFlagsChooseTheSlots) {
    make(services());
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    auto view = content(tab);

    ASSERT_NE(view->dashboard(), nullptr);
    ASSERT_NE(view->tableRow(), nullptr);
    EXPECT_FALSE(view->dashboard()->isStacked());
    EXPECT_EQ(frameOf(view->dashboard()), QRect(0, 0, 900, 145));
    // The dashboard's 145, a gap of 4 and the table's 451 add up to the view's 600.
    EXPECT_EQ(frameOf(view->tableRow()), QRect(0, 149, 900, 451));

    state->setShowTable(false);
    settle();
    EXPECT_EQ(view->tableRow(), nullptr);
    ASSERT_NE(view->dashboard(), nullptr);
    EXPECT_TRUE(view->dashboard()->isStacked());
    EXPECT_EQ(frameOf(view->dashboard()), QRect(0, 0, 900, 600));

    state->setShowTable(true);
    state->setShowDashboard(false);
    settle();
    EXPECT_EQ(view->dashboard(), nullptr);
    // Without the dashboard the gap of 4 stays above the table, which gets the remaining 596.
    EXPECT_EQ(frameOf(view->tableRow()), QRect(0, 4, 900, 596));

    state->setShowTable(false);
    settle();
    EXPECT_EQ(view->dashboard(), nullptr);
    EXPECT_EQ(view->tableRow(), nullptr);
    EXPECT_EQ(view->radarStrip(), nullptr);
}

TEST_F(ActivityLayoutTest, TheTableFollowsAppendsAndIsRemadeByAFilterChangeAndAClear) {
    make(services());
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    auto view = content(tab);
    // The lambda looks the rows up afresh at each use, since the table may have been remade in
    // between. Its explicit reference return type matters: a deduced one would return a copy.
    const auto& rows = [&]() -> const MessageRows& { return view->table()->coordinator().messages(); };

    const MessageList first = show(*state, 40);
    EXPECT_EQ(rows(), first);
    // A copy taken before the append, kept to ask later whether the longer list still uses the
    // same storage.
    const MessageRows before = rows();
    const auto more = qv::testing::sampleMessages(25, 40);
    state->history().append(more);
    state->publishDisplayedMessages();
    settle();
    EXPECT_EQ(rows(), state->history().messages());
    EXPECT_TRUE(rows().sharesStoreWith(before)) << "new rows join the rows shown, no copy of the history";
    // The 40 rows from before and the 25 new ones.
    EXPECT_EQ(view->table()->model()->rowCount(), 65);

    // A re-filter keeps one endpoint's rows: the table's rows are made again.
    state->history().retainMatching({"Keys"}, state->filter(), std::nullopt, std::nullopt);
    // Guards the test itself: had the filter kept all 65 rows, the checks after it would hold
    // without anything being remade.
    ASSERT_LT(state->history().messages().size(), 65u);
    state->publishDisplayedMessages();
    settle();
    EXPECT_EQ(rows(), state->history().messages());
    EXPECT_EQ(view->table()->model()->rowCount(), static_cast<int>(state->history().messages().size()));

    state->clearMessages();
    settle();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(view->table()->model()->rowCount(), 0);
}

// Drives the notice through its stages on one view: hidden, quiet, alarming, shortened, and hidden
// again after a clear. The counters are raised directly, and the one message shown after each
// makes the view refresh.
TEST_F(ActivityLayoutTest, WhatTheTableDoesNotHoldIsSaidInALineAboveItUntilAClear) {
    make(services());
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    auto view = content(tab, 1100, 600);
    show(*state, 30);
    // The label exists from the start and is just hidden, so the pointer taken further down can
    // serve for the rest of the test.
    ASSERT_NE(view->skippedNotice(), nullptr);
    EXPECT_FALSE(view->skippedNotice()->isVisible());
    EXPECT_EQ(view->table()->geometry().top(), 0);
    // The reference font for the size checks; the sizes are compared as resolved pixels, so it
    // does not matter how each font was specified.
    const auto tableFont = ui::Fonts::qfont(ui::Font::system(13));

    // The history making room for new rows is no loss: said quietly, in a
    // font no larger than the rows', on no coloured band.
    state->history().setMaxCount(1000);
    state->addDroppedOverCapacity(4971);
    show(*state, 1);
    const auto* notice = view->skippedNotice();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text().toStdString(), "This tab keeps the newest 1,000: 4,971 older messages made room");
    EXPECT_FALSE(view->noticeIsAlarm());
    EXPECT_FALSE(notice->autoFillBackground());
    EXPECT_LE(QFontInfo(notice->font()).pixelSize(), QFontInfo(tableFont).pixelSize());
    EXPECT_LT(notice->font().weight(), QFont::DemiBold);
    monitor::testing::grabDark(view.get(), "activity-rotation-notice");

    // Messages that never reached the table are: the band is the alarm.
    state->addSkippedInFlood(1);
    show(*state, 1);
    // The count of one takes the singular. The loss is put before the older messages that made
    // room, so the more serious part survives when the text is cut at the end.
    EXPECT_EQ(view->noticeText(),
              "1 message skipped while an input flooded \u00B7 This tab keeps the newest 1,000: 4,971 older messages "
              "made room");
    EXPECT_EQ(notice->text().toStdString(), view->noticeText());
    EXPECT_TRUE(view->noticeIsAlarm());
    EXPECT_TRUE(notice->autoFillBackground());
    EXPECT_GE(notice->font().weight(), QFont::DemiBold);
    EXPECT_LE(QFontInfo(notice->font()).pixelSize(), QFontInfo(tableFont).pixelSize());
    // A third count joins at the front: the line now runs from messages lost, over messages
    // skipped, to messages that made room.
    state->addLostOnInput(19480);
    show(*state, 1);
    EXPECT_EQ(view->noticeText(),
              "19,480 messages lost before they could be read \u00B7 1 message skipped while an input flooded \u00B7 "
              "This tab keeps the newest 1,000: 4,971 older messages made room");
    EXPECT_TRUE(view->noticeIsAlarm());
    // Above the rows, which move down for it.
    EXPECT_EQ(notice->geometry(), QRect(0, 0, view->messageArea()->width(), 22));
    EXPECT_EQ(view->table()->geometry().top(), 22);
    // QRect::bottom() is the last row inside the rectangle, hence the height minus one: the table
    // gives up 22 at the top and still reaches the lower edge.
    EXPECT_EQ(view->table()->geometry().bottom(), view->messageArea()->height() - 1);
    monitor::testing::grabDark(view.get(), "activity-skipped-notice");

    // Narrower than its text (the detail pane open beside it): cut at a word's
    // end would be luck, so it ends with an ellipsis and keeps the whole text
    // for the pointer and the screen reader.
    view->resize(560, 600);
    settle();
    const auto shown = notice->text().toStdString();
    EXPECT_TRUE(shown.ends_with("\u2026")) << shown;
    // This string is UTF-8, in which the ellipsis takes three bytes; removing them must leave an
    // exact beginning of the full text.
    EXPECT_TRUE(view->noticeText().starts_with(shown.substr(0, shown.size() - 3)));
    // The label's indent is counted on both sides, so the shortened text has to fit with its
    // padding.
    EXPECT_LE(QFontMetrics(notice->font()).horizontalAdvance(notice->text()) + 2 * notice->indent(),
              notice->width());
    EXPECT_EQ(notice->toolTip().toStdString(), view->noticeText());
    EXPECT_EQ(notice->accessibleName().toStdString(), view->noticeText());
    monitor::testing::grabDark(view.get(), "activity-skipped-notice-narrow");
    // A count that changes at every refresh, cut or whole, is shown as it is now.
    const auto fits = [&] {
        return QFontMetrics(notice->font()).horizontalAdvance(notice->text()) + 2 * notice->indent() <= notice->width();
    };
    // Raises 19,480 to 19,481 while the view is still narrow. The width of the text hardly
    // changes, so a notice that refreshed its text on a resize alone would be caught here.
    state->addLostOnInput(1);
    show(*state, 1);
    EXPECT_TRUE(notice->text().endsWith(QString::fromUtf8("\u2026")));
    EXPECT_TRUE(view->noticeText().starts_with("19,481 messages lost"));
    // Here the text is a QString, where the ellipsis is a single character, so one is chopped and
    // not three.
    EXPECT_TRUE(view->noticeText().starts_with(notice->text().chopped(1).toStdString()));
    EXPECT_TRUE(fits());
    view->resize(1900, 600);
    settle();
    // The count of 4,971 grows to 4,979, then 5,090, then 14,090. The last step adds a digit, so
    // the text gets longer and must still be shown whole.
    for (int more : {8, 111, 9000}) {
        state->addDroppedOverCapacity(more);
        show(*state, 1);
        EXPECT_EQ(notice->text().toStdString(), view->noticeText()) << more;
        EXPECT_TRUE(fits()) << more;
    }

    state->clearMessages();
    settle();
    EXPECT_FALSE(notice->isVisible());
    // With the notice gone the table moves back up to the top edge.
    EXPECT_EQ(view->table()->geometry().top(), 0);
}

TEST_F(ActivityLayoutTest, StoredSidebarWidthsAreDrawnClampedAndKept) {
    make(services());
    const auto tab = model->createActivityTab(true);
    auto view = content(tab);
    // The drawn width is held between 200 and 300: 150 is drawn as 200, 400 as 300, and 250 is
    // left as it is.
    for (auto [stored, drawn] : {std::pair{150.0, 200}, {400.0, 300}, {250.0, 250}}) {
        tab->setSidebarWidth(stored);
        view->refresh();
        ASSERT_NE(view->sidebar(), nullptr);
        EXPECT_EQ(view->sidebar()->width(), drawn) << stored;
        // One pixel lies between the sidebar and the messages.
        EXPECT_EQ(view->messageArea()->x(), drawn + 1) << stored;
        // The clamping must not be written back, so the tab still holds 150 or 400 after it was
        // drawn.
        EXPECT_EQ(tab->sidebarWidth(), stored);
    }
}

TEST_F(ActivityLayoutTest, TheFirstSelectionOpensTheDetailPanelAndDeselectingClosesItQuietly) {
    make(services());
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    auto view = content(tab);
    const auto messages = show(*state, 5);
    // The starting point: messages alone open nothing, so the panel checked below is due to the
    // selection.
    EXPECT_FALSE(view->showDetail());
    EXPECT_EQ(view->detailView(), nullptr);

    select(*state, {messages[1]});
    settle();
    EXPECT_TRUE(view->showDetail());
    ASSERT_NE(view->detailView(), nullptr);
    EXPECT_EQ(view->detailView()->width(), 260);
    // The panel sits at the right edge, from 640 to 900.
    EXPECT_EQ(view->detailView()->x(), 900 - 260);
    EXPECT_EQ(view->detailView()->messages(), (MessageList{messages[1]}));
    EXPECT_NE(view->detailDivider(), nullptr);
    EXPECT_EQ(view->detailMaxWidth(), 700);
    // Opening reports a single event with the number of selected messages.
    EXPECT_EQ(eventsNamed("message_selected"),
              (std::vector<testing::RecordedUsageEvent>{{"message_selected", {{"count", std::int64_t{1}}}}}));

    select(*state, {});
    settle();
    EXPECT_FALSE(view->showDetail());
    EXPECT_EQ(view->detailView(), nullptr);
    EXPECT_EQ(view->detailDivider(), nullptr);
    // Still the one event from the opening: deselecting must not report anything.
    EXPECT_EQ(eventsNamed("message_selected").size(), 1u);

    // A tab without a state shows nothing and drops selection writes.
    auto studioTab = model->createTab(false, true);
    // Built without show() or settle(), since the slots are expected to be absent right after
    // construction.
    ActivityMainContent empty(*model, studioTab);
    empty.resize(400, 300);
    EXPECT_EQ(empty.dashboard(), nullptr);
    EXPECT_EQ(empty.tableRow(), nullptr);
}

TEST_F(ActivityLayoutTest, TheFirstBuildMakesAnUnstartedRuntime) {
    make(services());
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    // Establishes that creating the tab made no runtime, so the one found afterwards comes from
    // building the view.
    ASSERT_FALSE(state->hasRuntime());
    auto view = content(tab);
    ASSERT_TRUE(state->hasRuntime());
    // Building the view must not start it; in the live traffic test below the runtime runs after
    // refreshTabRuntimes().
    EXPECT_FALSE(state->runtime().isRunning());
}

TEST_F(ActivityLayoutTest, TheRadarStripFollowsItsSettingAndTurningItOnRefreshesTheRuntimes) {
    // Installs a plain widget in place of the real strip. It has to be set before the view is
    // built, and its fixed height of 40 gives the frames at the end.
    TabLayoutServices::current().radarStrip = [](std::shared_ptr<SystemMapState>) {
        auto strip = std::make_unique<QWidget>();
        strip->setObjectName("radar-stand-in");
        strip->setFixedHeight(40);
        return strip;
    };
    plug(midi::EndpointKind::source, "Keys", 7201);
    makeSetUp();
    const auto tab = model->createActivityTab(true);
    model->refreshTabRuntimes();
    const auto state = tab->activityState();
    // The runtime must already hold a radar state here, so that a missing strip can be put down to
    // the setting.
    ASSERT_TRUE(state->runtime().systemMapState());

    ASSERT_TRUE(defaults->setBoolean("showRadarStrip", false));
    auto view = content(tab);
    EXPECT_FALSE(view->showRadarStrip());
    EXPECT_EQ(view->radarStrip(), nullptr);  // though the runtime holds a radar state

    // Turned off by hand so that finding it on again shows that the change of the setting
    // refreshed the runtimes.
    state->runtime().setWantsRadar(false);
    ASSERT_TRUE(defaults->setBoolean("showRadarStrip", true));
    settle();
    EXPECT_TRUE(view->showRadarStrip());
    EXPECT_TRUE(state->runtime().wantsRadar());  // refreshTabRuntimes ran
    ASSERT_NE(view->radarStrip(), nullptr);
    // The strip takes the lowest 40 of 600, so it starts at 560. The table shrinks from 451 to 411
    // and ends there, as 149 + 411 = 560, while the dashboard keeps its height.
    EXPECT_EQ(frameOf(view->radarStrip()), QRect(0, 560, 900, 40));
    EXPECT_EQ(frameOf(view->tableRow()), QRect(0, 149, 900, 411));
}

TEST_F(ActivityLayoutTest, TheControllerNamingSettingOfTheSharedSuiteIsFollowedLive) {
    make(services());
    const auto tab = model->createActivityTab(true);
    auto view = content(tab);
    // With no value stored the mode is 0, so the 2 written next is a visible change.
    EXPECT_EQ(view->ccNameDisplayMode(), 0);  // absent
    // Written while the view is open: the new mode must arrive without the view being rebuilt or
    // refreshed by hand.
    ASSERT_TRUE(suite->setInteger(kCCNameDisplayModeKey, 2));
    settle();
    EXPECT_EQ(view->ccNameDisplayMode(), 2);
    // The standard defaults' key of the same name is not the setting.
    ASSERT_TRUE(defaults->setInteger(kCCNameDisplayModeKey, 1));
    settle();
    EXPECT_EQ(view->ccNameDisplayMode(), 2);
}

// Two ways to clear that differ in one effect: both empty the displayed messages, but the
// sidebar's also sets the channel counts back to zero.
TEST_F(ActivityLayoutTest, TheTablesClearKeepsChannelActivityAndTheSidebarsClearResetsIt) {
    make(services());
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    auto view = content(tab);
    auto& tracker = state->runtime().channelActivity();
    const auto messages = show(*state, 3);
    // Fed by hand because show() fills the history alone. The total of 3 confirms it: had show()
    // counted them as well, it would be 6.
    tracker.ingest(messages);
    ASSERT_EQ(tracker.totalMessageCount(), 3);

    ASSERT_TRUE(view->table()->coordinator().buildContextMenu()->perform("Clear"));
    settle();
    EXPECT_TRUE(state->displayedMessages().empty());
    EXPECT_EQ(tracker.totalMessageCount(), 3);

    // Shows new rows so that the second clear has something to remove; the tracker still holds its
    // 3 from before.
    show(*state, 2);
    view->sidebar()->clearButton()->click();
    settle();
    EXPECT_TRUE(state->displayedMessages().empty());
    EXPECT_EQ(tracker.totalMessageCount(), 0);
    EXPECT_EQ(eventsNamed("messages_cleared").size(), 2u);  // the table's menu reports it too
}

// --- the sidebar ------------------------------------------------------------------------

TEST_F(ActivityLayoutTest, TheSourcesButtonCountsTheMonitoredEndpointsWithOwnOutputsOnce) {
    // Two sources and one destination are plugged in, but the destination is never selected and so
    // must not be counted.
    plug(midi::EndpointKind::source, "Keys", 7301);
    plug(midi::EndpointKind::source, "Pads", 7302);
    plug(midi::EndpointKind::destination, "Synth", 7303);
    makeSetUp();
    const auto output = ports->createOutput("Quorvane Out");
    // Makes the manager look again after the new output was created, before its identity is used
    // as a selection.
    manager->rescan();
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    state->setSelectedSources({7301, 7302});
    // The other two selections are emptied, so the count comes from the selected sources alone.
    state->setSelectedListenerDestinations({});
    state->setSelectedVirtualInputNames({});
    auto view = content(tab);
    auto* button = view->sidebar()->sourcesButton();
    EXPECT_EQ(button->accessibleName(), "Sources");
    EXPECT_EQ(button->toolTip(), "Opens MIDI source selection");  // the kit's accessibility hint
    EXPECT_EQ(accessibleValueOf(button), "2 connected");

    // A selected own virtual output is one endpoint, though the model's source
    // set lists it too.
    state->setSelectedSources({7301, 7302, output->uniqueID()});
    settle();
    EXPECT_EQ(accessibleValueOf(button), "3 connected");
    // The count is also checked at its origin, apart from the text of the button.
    EXPECT_EQ(ActivitySidebarContent::monitoredCount(*model), 3);
}

TEST_F(ActivityLayoutTest, WithoutAnActivityStateTheSidebarShowsTheFallbacks) {
    make(services());
    const auto studio = model->createTab(true, true);
    // The sidebar is built alone, with a constant binding in place of a live one, because no
    // activity tab exists for it to belong to.
    ActivitySidebarContent sidebar(*model, ui::Binding<bool>::constant(false), false);
    EXPECT_EQ(accessibleValueOf(sidebar.sourcesButton()), "0 connected");
    // Compares addresses: it must be the model's fallback filter itself, since an equal copy would
    // not pass edits on.
    EXPECT_EQ(sidebar.shownFilter().get(), &model->fallbackFilter());
    EXPECT_FALSE(sidebar.copyButton()->isEnabled());
    EXPECT_EQ(accessibleValueOf(sidebar.copyButton()), "No messages selected");
    // Nothing is there to clear, yet the click is still reported.
    sidebar.clearButton()->click();
    EXPECT_EQ(eventsNamed("messages_cleared").size(), 1u);
}

TEST_F(ActivityLayoutTest, EachFilterValueMarksEveryActivityTabAndSavesTheSession) {
    make(services());
    const auto first = model->createActivityTab(false);
    const auto second = model->createActivityTab(true);
    const auto studio = model->createTab(false, true);
    ActivitySidebarContent sidebar(*model, ui::Binding<bool>::constant(false), false);
    auto& filter = second->activityState()->filter();
    // The sidebar edits the selected tab's own filter, the same object that the edits below change
    // directly.
    ASSERT_EQ(sidebar.shownFilter().get(), &filter);

    // One edit for each kind of filter value, run separately, so that a kind nobody observes
    // cannot hide behind another.
    const std::vector<std::function<void()>> edits = {
        [&] { filter.toggleType(MessageTypeMask::control); },
        [&] { filter.toggleChannel(3); },
        [&] { filter.toggleZone(MPEZoneFilter::lowerZone); },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Each round starts with the marks cleared and the session file deleted. What is found
        // after the edit was then caused by that edit and not left over from the one before.
        for (const auto& t : model->tabs()) t->setIsDirty(false);
        second->activityState()->setNeedsDisplayRefresh(false);
        model->setIsDirty(false);
        std::filesystem::remove(stateFile());
        edits[i]();
        EXPECT_TRUE(second->activityState()->needsDisplayRefresh()) << i;
        // The first tab is marked although its filter was not touched: the edit was made in the
        // second tab's.
        EXPECT_TRUE(first->isDirty()) << i;
        EXPECT_TRUE(second->isDirty()) << i;
        // The studio tab is the counterexample: marking all tabs without a distinction would fail
        // here.
        EXPECT_FALSE(studio->isDirty()) << i;
        EXPECT_TRUE(model->isDirty()) << i;
        EXPECT_TRUE(std::filesystem::exists(stateFile())) << i;
    }

    // With a studio tab selected the fallback filter is edited, and still
    // every activity tab is marked.
    model->selectTab(studio);
    // Refreshed by hand after the selection changed, so that the sidebar takes up the other filter
    // before it is edited.
    sidebar.refresh();
    ASSERT_EQ(sidebar.shownFilter().get(), &model->fallbackFilter());
    for (const auto& t : model->tabs()) t->setIsDirty(false);
    model->fallbackFilter().setChannelMask(0x0F0F);
    EXPECT_TRUE(first->isDirty());
    EXPECT_TRUE(second->isDirty());
}

TEST_F(ActivityLayoutTest, CopyWritesTheSelectedRowsAsATableAndAlwaysReports) {
    make(services());
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    auto view = content(tab);
    const auto messages = show(*state, 4);
    // The two rows are not adjacent, so copying a range from the first to the last would be
    // noticed.
    select(*state, {messages[0], messages[2]});
    settle();
    auto* copy = view->sidebar()->copyButton();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_EQ(accessibleValueOf(copy), "2 messages selected");
    copy->click();
    const auto text = board.string();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, messagesTableText({messages[0], messages[2]}));
    // Three line breaks separate four lines, so the text also has to end without a trailing one.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 3);  // header, dashes, two rows
    EXPECT_EQ(text->substr(0, 4), "Time");

    // Identities that match no displayed message leave the pasteboard alone.
    board.clearContents();
    // Taken after the test's own clear, so any later increase would come from the copy button.
    const auto clears = board.clearCount();
    // Held in a local until the end of the test, so the address used as its identity stays valid
    // and cannot be reused by another message.
    const auto stray = VoiceMessage::create(1, 0x90, 1, 1);
    state->setSelectedMessageIDs({stray.get()});
    settle();
    copy->click();
    EXPECT_EQ(board.clearCount(), clears);
    EXPECT_FALSE(board.string());
    const auto copied = eventsNamed("messages_copied");
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].properties, (UsageProperties{{"count", std::int64_t{2}}}));
    // The event counts the selected identities, not the rows written, so it reports 1 although
    // nothing reached the pasteboard.
    EXPECT_EQ(copied[1].properties, (UsageProperties{{"count", std::int64_t{1}}}));
}

TEST_F(ActivityLayoutTest, TheSourcesPopoverOpensWithAnEventAndASecondClickClosesItQuietly) {
    make(services());
    const auto tab = model->createActivityTab(true);
    auto view = content(tab);
    auto* sidebar = view->sidebar();
    // Sends a click through the test helper rather than calling click(), so the popover and the
    // button handle it as user input.
    ui::testing::click(sidebar->sourcesButton());
    settle();
    EXPECT_TRUE(sidebar->showSources());
    EXPECT_EQ(eventsNamed("sources_popover_opened").size(), 1u);
    ASSERT_TRUE(sidebar->popover()->isShown());
    // Passes if the popover holds this kind of view; another type of content would give null.
    EXPECT_TRUE(dynamic_cast<SourcesPopoverView*>(sidebar->popover()->content()));
    EXPECT_EQ(sidebar->popover()->arrowEdge(), ui::Edge::trailing);
    ui::testing::click(sidebar->sourcesButton());
    settle();
    EXPECT_FALSE(sidebar->showSources());
    // Still one event: closing must not report another opening.
    EXPECT_EQ(eventsNamed("sources_popover_opened").size(), 1u);
}

// Goes there and back on one view and checks that the tab's stored flag, the widget on screen and
// the reported event agree at each step.
TEST_F(ActivityLayoutTest, CollapsingAndExpandingReportTheSidebarsVisibility) {
    make(services());
    const auto tab = model->createActivityTab(true);
    auto view = content(tab);
    // The cast gives access to the button's look, which the accessor's type does not offer. It is
    // unchecked, so the collapse button has to remain a SidebarSymbolButton.
    auto* chevron = static_cast<SidebarSymbolButton*>(view->sidebar()->collapseButton());
    EXPECT_EQ(chevron->look().symbol, "chevron.left");
    EXPECT_EQ(chevron->accessibleName(), "Collapse filters panel");
    chevron->click();
    settle();
    EXPECT_TRUE(tab->sidebarCollapsed());
    // The strip and the full sidebar replace each other; they are not both present.
    ASSERT_NE(view->collapsedStrip(), nullptr);
    EXPECT_EQ(view->sidebar(), nullptr);
    EXPECT_EQ(view->collapsedStrip()->expandSymbol(), "chevron.right");
    EXPECT_EQ(view->collapsedStrip()->accessibleName(), "Expand panel");
    // The messages start right at the strip's edge, without the extra pixel that follows the
    // expanded sidebar.
    EXPECT_EQ(view->messageArea()->x(), view->collapsedStrip()->width());
    monitor::testing::grabDark(view.get(), "activity-collapsed-sidebar");

    view->collapsedStrip()->click();
    settle();
    EXPECT_FALSE(tab->sidebarCollapsed());
    EXPECT_NE(view->sidebar(), nullptr);
    const auto toggles = eventsNamed("sidebar_toggled");
    ASSERT_EQ(toggles.size(), 2u);
    // The property tells the state after the change: false for collapsing, true for expanding.
    EXPECT_EQ(toggles[0].properties, (UsageProperties{{"visible", false}}));
    EXPECT_EQ(toggles[1].properties, (UsageProperties{{"visible", true}}));
}

TEST_F(ActivityLayoutTest, CtrlLClearsOnlyThroughTheSidebarOnScreen) {
    make(services());
    const auto hiddenTab = model->createActivityTab(false);
    const auto tab = model->createActivityTab(true);
    // Both contents are children of one window, so both of their shortcuts belong to it. Two
    // separate windows would not bring them into competition.
    QWidget window;
    window.resize(900, 600);
    auto* shown = new ActivityMainContent(*model, tab, &window);
    auto* hidden = new ActivityMainContent(*model, hiddenTab, &window);
    shown->resize(900, 600);
    hidden->resize(900, 600);
    hidden->hide();
    // Shortcuts need an active window and a focused widget. The assertion stops the test here if
    // that fails, so a missing clear is not blamed on the shortcut.
    ASSERT_TRUE(ui::testing::activate(&window, shown->table()));
    settle();
    show(*tab->activityState(), 3);
    ui::testing::sendKey(shown->table(), Qt::Key_L, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(tab->activityState()->displayedMessages().empty());
    // One clear, not one per kept-alive sidebar.
    EXPECT_EQ(eventsNamed("messages_cleared").size(), 1u);
}

// --- live traffic -------------------------------------------------------------------------

TEST_F(ActivityLayoutTest, NotesFromTheBuiltInServerReachTheTableAndTheDetailPanel) {
    // Follows real messages the whole way: injected at the server, queued in the input stream,
    // drained, published by a display tick and finally selected in the table.
    const auto keys = plug(midi::EndpointKind::source, "Keys", 7401);
    plug(midi::EndpointKind::source, "Pads", 7402);
    makeSetUp();
    const auto tab = model->createActivityTab(true);
    model->refreshTabRuntimes();
    const auto state = tab->activityState();
    ASSERT_TRUE(state->runtime().isRunning());
    auto view = content(tab, 1100, 640);

    // Ten messages, mixing note on and off with controller, bend, program and pressure messages of
    // two and three bytes.
    const std::vector<std::vector<std::uint8_t>> played = {
        {0x90, 60, 100}, {0x90, 64, 90}, {0xB0, 74, 64}, {0x80, 60, 0}, {0xE0, 0, 72},
        {0x90, 67, 110}, {0xC0, 5},      {0x80, 64, 0},  {0xD0, 40},    {0x80, 67, 0}};
    for (const auto& bytes : played) {
        // A packet list of its own for each message, so their order is the order of injection.
        midi::PacketListBuilder list(64);
        list.add(clock::hostTimeNow(), bytes);
        ASSERT_TRUE(server->injectFromSource(keys, list.view()).ok());
    }
    auto* stream = state->runtime().gateway()->portInputStream();
    // Delivery does not finish within the injecting call, so the test waits until all ten are
    // pending. Advancing the clock earlier could drain part of them and leave the table short.
    ASSERT_TRUE(test_support::eventually(
        [&] { return stream->pendingMessageCount() >= static_cast<std::int64_t>(played.size()); }));
    time.advance(PortInputStream::kDrainInterval);  // one drain
    // The drain and the display are separate steps: the first takes the messages in, the second
    // shows them.
    model->displayTick();
    settle();
    ASSERT_EQ(view->table()->rowCount(), static_cast<int>(played.size()));

    // Selects one row the way the table does it itself; the next step adds row 2 without dropping
    // this one, which gives the two messages expected below.
    view->table()->selectRow(1);
    view->table()->selectionModel()->select(view->table()->model()->index(2, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    settle();
    EXPECT_EQ(state->selectedMessageIDs().size(), 2u);
    ASSERT_NE(view->detailView(), nullptr);
    EXPECT_EQ(accessibleValueOf(view->sidebar()->copyButton()), "2 messages selected");
    // Keys and Pads: both plugged sources are monitored although the test selected neither.
    EXPECT_EQ(accessibleValueOf(view->sidebar()->sourcesButton()), "2 connected");
    const auto png = monitor::testing::grabDark(view.get(), "activity-tab-live");
    EXPECT_FALSE(png.empty());
}

}  // namespace
}  // namespace qv::window
