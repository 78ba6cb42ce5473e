/*
 * Feeds voice messages to a real dashboard manager and checks what the section builds from them.
 * Time is virtual and moved by hand to make keys go idle, and settle runs the refreshes that
 * manager changes have queued. Results are read from accessible values, widget pointers, timer
 * flags and the analytics recorder. The tests of the embedded section use an ActivityTabState,
 * which has a manager of its own.
 */
#include "Quorvane/window/DashboardSection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>

#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/view/DashboardLayerView.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/window/DashboardEmptyState.h"
#include "Quorvane/window/DashboardEndpointRow.h"
#include "Quorvane/window/DashboardTabBar.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::window {
namespace {

// A widget without an accessible interface gives an empty string, so the comparison fails instead
// of crashing on null.
std::string accessibleValue(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Value).toStdString() : std::string();
}

class DashboardSectionTest : public ::testing::Test {
protected:
    // Declared before the manager, so virtual time is in place when the manager is created and
    // outlasts it.
    runtime::VirtualTimeLoop time{1000 * clock::kTicksPerSecond};
    std::shared_ptr<EndpointDashboardManager> manager = EndpointDashboardManager::create();

    // The name becomes the key's endpoint and the low four bits of the status its channel, counted
    // from 0: 0x99 is a note-on for channel 9, labelled CH 10.
    void send(const char* name, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        manager->processMessage(VoiceMessage::create(0, status, d1, d2, name));
    }
    // Needed after a send before checking widgets, since the section refreshes through a queued
    // call.
    static void settle() { QApplication::processEvents(); }
};

TEST_F(DashboardSectionTest, NoKeysShowTheEmptyStateInBothLayouts) {
    for (bool stacked : {false, true}) {
        // Never shown: the refresh in the constructor has already built the empty state.
        DashboardSection section(manager, stacked);
        ASSERT_NE(section.emptyState(), nullptr);
        EXPECT_EQ(section.tabBar(), nullptr);
        EXPECT_EQ(section.scrollArea(), nullptr);
        EXPECT_NE(section.emptyState()->findChild<QWidget*>("pianokeys"), nullptr);
        const auto labels = section.emptyState()->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0]->text(), "Play your instrument to see MIDI data");
    }
}

TEST_F(DashboardSectionTest, TheFirstTabIsShownUntilAClickChoosesOne) {
    qv::testing::ScopedRecordingAnalytics analytics;
    send("Keys", 0x99, 36, 100);
    send("Keys", 0x90, 60, 100);
    send("Pads", 0xD0, 50, 0);
    send("keys", 0x90, 60, 100);  // another endpoint: names differ in case
    // With no active key, the section falls back to the first tab. The checks below expect that
    // tab's key on the dashboard while activeKey stays empty.
    manager->setActiveKey(std::nullopt);
    DashboardSection section(manager, false);
    ASSERT_NE(section.tabBar(), nullptr);
    const auto& tabs = section.tabBar()->tabs();
    ASSERT_EQ(tabs.size(), 4u);
    // CH 10 was sent first, yet CH 1 leads: tabs come in key order, not order of arrival.
    EXPECT_EQ(tabs[0]->accessibleName(), "Keys / CH 1 endpoint");
    EXPECT_EQ(tabs[1]->accessibleName(), "Keys / CH 10 endpoint");
    EXPECT_EQ(accessibleValue(tabs[0]), "Selected");
    EXPECT_EQ(accessibleValue(tabs[1]), "Active");
    ASSERT_NE(section.dashboard(), nullptr);
    EXPECT_EQ(section.dashboard()->view()->forceKey(), (DashboardKey{"Keys", 0}));
    EXPECT_FALSE(manager->activeKey());

    tabs[0]->click();
    // The click sets the active key at once; the dashboard's key follows with the queued refresh,
    // so that is checked after settle.
    EXPECT_EQ(manager->activeKey(), (DashboardKey{"Keys", 0}));
    settle();
    section.tabBar()->tabs()[1]->click();
    settle();
    EXPECT_EQ(manager->activeKey(), (DashboardKey{"Keys", 9}));
    EXPECT_EQ(section.dashboard()->view()->forceKey(), (DashboardKey{"Keys", 9}));
    const auto events = analytics.events();
    // One event per click, none for the messages or for the fallback to the first tab.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "dashboard_tab_switched");
    EXPECT_EQ(events[0].properties, (UsageProperties{{"endpoint", "Keys / CH 1"}}));
    EXPECT_EQ(events[1].properties, (UsageProperties{{"endpoint", "Keys / CH 10"}}));
    // Channel -1 is labelled MPE instead of with a channel number.
    EXPECT_EQ(DashboardKey("X", -1).displayLabel(), "X / MPE");
}

TEST_F(DashboardSectionTest, MessagesOfKnownKeysKeepTheTabsAndANewKeyOrIdleOneRemakesThem) {
    send("Keys", 0x90, 60, 100);
    DashboardSection section(manager, false);
    const std::vector<QAbstractButton*> before = section.tabBar()->tabs();
    ASSERT_EQ(before.size(), 1u);
    // Notes 40 to 59 all belong to the same endpoint and channel, so no key is added. Comparing
    // the button pointers shows that the tabs were kept and not replaced by equal ones.
    for (int i = 0; i < 20; ++i) send("Keys", 0x90, static_cast<std::uint8_t>(40 + i), 100);
    settle();
    EXPECT_EQ(section.tabBar()->tabs(), before);

    send("Pads", 0x90, 60, 100);
    settle();
    ASSERT_EQ(section.tabBar()->tabs().size(), 2u);
    EXPECT_EQ(accessibleValue(section.tabBar()->tabs()[1]), "Active");

    // Gone quiet, a tab reads inactive at the next refresh.
    time.clock().advanceSeconds(8);
    // Called directly, so the check rests on the clock alone and not on another message.
    section.tabBar()->refresh();
    EXPECT_EQ(accessibleValue(section.tabBar()->tabs()[1]), "Inactive");
}

TEST_F(DashboardSectionTest, IdleKeysAreDimmedAndReadInactiveUnlessSelected) {
    send("Keys", 0x90, 60, 100);
    send("Pads", 0x90, 60, 100);
    // Both keys are idle before either section is built, so the first state read must already show
    // it.
    time.clock().advanceSeconds(8);
    DashboardSection section(manager, false);
    const auto& tabs = section.tabBar()->tabs();
    ASSERT_EQ(tabs.size(), 2u);
    // Selected takes precedence over Inactive: the tab's state is idle as well, as the tabState
    // check below confirms.
    EXPECT_EQ(accessibleValue(tabs[0]), "Selected");
    EXPECT_EQ(accessibleValue(tabs[1]), "Inactive");
    EXPECT_TRUE(DashboardTabBar::tabState(*manager, {"Keys", 0}).idle);

    DashboardSection stacked(manager, true);
    const auto rows = stacked.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->rowOpacity(), 0.4);
    // Each row is tied to its own key, so the second shows Pads whichever key is active.
    EXPECT_EQ(rows[1]->bridge()->view()->forceKey(), (DashboardKey{"Pads", 0}));
}

TEST_F(DashboardSectionTest, ShowingRunsBothTimersAndHidingStopsThem) {
    send("Keys", 0x90, 60, 100);
    auto state = ActivityTabState::create(1000);
    int syncs = 0;
    QWidget window;
    window.resize(1200, 200);
    DashboardSection* section = DashboardSection::embed(
        state, [&] { ++syncs; }, &window);
    EXPECT_EQ(section->maximumHeight(), DashboardSection::tabbedHeight);
    EXPECT_FALSE(section->isStacked());
    window.show();
    // Embedding does not sync by itself; this one call comes from showEvent.
    EXPECT_EQ(syncs, 1);
    EXPECT_TRUE(state->endpointDashboard().isExpiryTimerRunning());
    section->hide();
    EXPECT_FALSE(state->endpointDashboard().isExpiryTimerRunning());
    EXPECT_FALSE(state->endpointDashboard().isRenderTimerRunning());
    section->show();
    EXPECT_EQ(syncs, 2);
    EXPECT_TRUE(state->endpointDashboard().isExpiryTimerRunning());

    // The tab's selections re-sync the manager's endpoints.
    state->setSelectedSources({5});
    state->setSelectedListenerDestinations({7});
    state->setSelectedVirtualInputNames({"Pads"});
    // Two showings and three selection changes make five. No settle is needed, because each change
    // runs the sync directly.
    EXPECT_EQ(syncs, 5);

    // With a key, the dashboard's observer lets the render timer run too.
    manager = state->endpointDashboardPtr();
    // send now feeds the tab's own manager, and settle lets the section replace its empty state
    // with a dashboard.
    send("Keys", 0x90, 60, 100);
    settle();
    // Runs showEvent again, so startRenderTimer is called now that the dashboard exists.
    section->hide();
    section->show();
    EXPECT_TRUE(manager->isRenderTimerRunning());
    section->hide();
    EXPECT_FALSE(manager->isRenderTimerRunning());
}

// A clock fills the tab's table but gives the dashboard no key: the empty
// state says what it lacks, not that nothing was played.
TEST_F(DashboardSectionTest, TheEmptyStateSaysNoKeysAreHeldOnceTheTableShowsMessages) {
    auto state = ActivityTabState::create(1000);
    QWidget window;
    window.resize(1200, 200);
    // The empty function stands for no sync; the section tests the callback before calling it.
    DashboardSection* section = DashboardSection::embed(state, {}, &window);
    window.show();
    const auto hint = [&] {
        return section->emptyState() ? section->emptyState()->label()->text().toStdString() : std::string("none");
    };
    EXPECT_EQ(hint(), DashboardEmptyState::message);
    std::vector<MessagePtr> clocks;
    for (int i = 0; i < 24; ++i) clocks.push_back(SystemRealTimeMessage::create(i, SystemRealTimeType::clock, "Clock"));
    state->history().append(clocks);
    // Appending to the history is not enough: publishing changes the displayed messages, and that
    // notification updates the hint without a settle.
    state->publishDisplayedMessages();
    EXPECT_EQ(hint(), "No keys held");
    (void)monitor::testing::grabDark(&window, "dashboard-no-keys-held");
    state->clearMessages();
    // The hint also goes back: once the messages are cleared, the empty state asks for playing
    // again.
    EXPECT_EQ(hint(), "Play your instrument to see MIDI data");
}

TEST_F(DashboardSectionTest, Grabs) {
    send("Keys", 0x90, 48, 110);
    send("Keys", 0x90, 52, 90);
    send("Keys", 0x90, 55, 100);
    send("Keys", 0x90, 60, 80);
    // The ranges keep each value within 7 bits: bend reaches 64 + 57 = 121, controller 1 reaches
    // 114, and controller 74 falls from 127 to 32. The loop covers one second in steps of 0.05.
    for (int i = 0; i < 20; ++i) {
        send("Keys", 0xE0, 0, static_cast<std::uint8_t>(64 + i * 3));
        send("Keys", 0xB0, 1, static_cast<std::uint8_t>(i * 6));
        send("Keys", 0xB0, 74, static_cast<std::uint8_t>(127 - i * 5));
        time.clock().advanceSeconds(0.05);
    }
    send("Keys", 0xB0, 64, 127);
    send("Pads", 0x90, 38, 100);
    send("Pads", 0x90, 45, 70);
    // Releases note 38 and leaves 45 held, so the picture shows a key with both a released and a
    // held note.
    send("Pads", 0x80, 38, 40);
    for (int i = 0; i < 10; ++i) {
        send("Pads", 0xD0, static_cast<std::uint8_t>(i * 12), 0);
        time.clock().advanceSeconds(0.1);
    }
    time.clock().advanceSeconds(0.5);
    DashboardSection stacked(manager, true);
    stacked.resize(1140, 320);
    stacked.show();
    settle();
    // Draws each row's current state by hand, so the picture does not depend on a tick of the
    // render timer.
    for (DashboardEndpointRow* row : stacked.rows()) row->bridge()->view()->renderPass();
    EXPECT_FALSE(monitor::testing::grabDark(&stacked, "dashboard-stacked").empty());

    DashboardSection tabbed(manager, false);
    tabbed.resize(1140, DashboardSection::tabbedHeight);
    tabbed.show();
    settle();
    tabbed.dashboard()->view()->renderPass();
    EXPECT_FALSE(monitor::testing::grabDark(&tabbed, "dashboard-tabbed").empty());
}

}  // namespace
}  // namespace qv::window
