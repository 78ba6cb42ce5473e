/*
 * Drives the status item controller with widget clicks, fake services and virtual time, and checks
 * the bar, the panels, the menu and the posted notifications. A test builds its controller with
 * make(), then clicks a segment or changes some state and drains the loop before it looks, because
 * bar and panels follow state through queued callbacks. The delayed close needs the clock advanced
 * as well. Live state and defaults belong to the fixture, so they carry over when a test calls
 * make() again. Two tests call create() themselves: one needs two controllers alive at once, the
 * other a workspace that posts over D-Bus.
 */
#include "kestrul/ui/StatusItemController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <filesystem>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSLiveMIDIState.h"
#include "kestrul/core/KSSettings.h"
#include "kestrul/ui/KSMonitorPopupView.h"
#include "kestrul/ui/testing/FakeWorkspace.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PrivateBus.h"
#include "platform/runtime/VirtualTimeLoop.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/FloatingPanel.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/QtStatusItem.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::kestrul {
namespace {

namespace fs = std::filesystem;
using Entry = StatusItemController::Entry;

// mkdtemp writes the final name over the six X characters, so the template must be a writable
// local array. The return value copies it into a string before the array goes out of scope.
std::string statusItemTempDir() {
    char templ[] = "/tmp/qv-ksitem-XXXXXX";
    return ::mkdtemp(templ) ? templ : "";
}

// The bar's share is 0.35 of the screen width and the live segment takes 0.14 of that: 1512 gives
// 529.2 and 74.088. Devices divide the rest, held between 24 and 44. Three would get 151.7 each
// and are cut to 44; forty would get 11.4 and are raised to 24.
TEST(StatusItemWidths, FollowTheScreenAndTheCount) {
    auto w = computeItemWidths(3, 1512);
    EXPECT_NEAR(w.liveW, 74.088, 0.001);
    EXPECT_EQ(w.itemW, 44);
    EXPECT_EQ(computeItemWidths(40, 1512).itemW, 24);
    w = computeItemWidths(0, std::nullopt);  // no screen: 1440 wide
    EXPECT_NEAR(w.liveW, 1440 * 0.35 * 0.14, 1e-9);
    EXPECT_EQ(w.itemW, 44);
    // 455.112 / 15 is about 30.34, which lies between the two bounds, so here the division itself
    // is checked.
    EXPECT_NEAR(computeItemWidths(15, 1512).itemW, (529.2 - 74.088) / 15, 0.001);
    // The formula would give 100 * 0.35 * 0.14 = 4.9, so the lower bound of 70 for the live
    // segment takes over.
    EXPECT_EQ(computeItemWidths(3, 100).liveW, 70);
}

// Member order matters: defaults needs dir, settings needs defaults, and trayMenus needs router.
// The controller comes last because its services refer to the members above it.
class StatusItemControllerTest : public ::testing::Test {
protected:
    // Starts at 1000 seconds, expressed in clock ticks. The tests step over the 0.2 s close delay
    // by advancing this loop instead of sleeping.
    runtime::VirtualTimeLoop time{1000 * clock::kTicksPerSecond};
    std::string dir = statusItemTempDir();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir, "suite.json");
    KSSettings settings{defaults};
    ui::testing::MemoryPasteboard pasteboard;
    ui::testing::ScriptedMenuPresenter menus;
    ui::ActionRouter router;
    ui::QtMenuPresenter trayMenus{router, nullptr};
    testing::FakeWorkspace workspace;
    std::shared_ptr<KSLiveMIDIState> live = KSLiveMIDIState::create();
    int quits = 0;
    int settingsRequests = 0;
    std::shared_ptr<StatusItemController> controller;

    // The controller goes first, while the services it refers to still exist. The drain then runs
    // what is still queued before the members are destroyed, and the directory is removed last. A
    // test may already have reset the controller, hence the null check.
    void TearDown() override {
        if (controller) controller->teardown();
        controller.reset();
        time.drain();
        fs::remove_all(dir);
    }

    // Most of these are references to fixture members and the quit callback captures the fixture,
    // so a controller built from them must not outlive the test. The initializers follow the
    // declaration order of Services.
    StatusItemController::Services services(std::optional<double> screen) {
        return {ui::MainQueueScheduler::shared(),
                pasteboard,
                menus,
                trayMenus,
                workspace,
                settings,
                [this] { ++quits; },
                screen};
    }
    // Devices past the end of the connected list count as connected, so an empty list connects
    // them all. The size check comes first in the condition and keeps the index in range. The icon
    // key is the name behind "in:", the same key the icon defaults and the click notification use.
    static std::vector<Entry> entries(std::vector<std::string> names, std::vector<bool> connected = {}) {
        std::vector<Entry> out;
        for (std::size_t i = 0; i < names.size(); ++i)
            out.push_back({KSDeviceState::create(names[i]), "in:" + names[i], i >= connected.size() || connected[i]});
        return out;
    }
    static std::vector<Entry> numbered(int n) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back("Dev " + std::to_string(i));
        return entries(names);
    }
    // Tears the old controller down before creating the next, since the assignment alone would let
    // both run for a moment. The drain lets work queued during creation finish before a test reads
    // the bar.
    void make(std::vector<Entry> list, std::optional<double> screen = 1512) {
        if (controller) controller->teardown();
        controller = StatusItemController::create(
            std::move(list), live, [this] { ++settingsRequests; }, services(screen));
        time.drain();
    }
    // Brings the live segment from its idle width of 22 to liveW. The state is shared, so a
    // controller made afterwards starts with the wide segment.
    void liveNote() {
        live->setConnected(true);
        live->handleMessages({KSMessage::make("Keys", 0x90, 60, 100)});
        time.drain();
    }
    // Labels run from left to right: devices, then the overflow counter if there is one, then the
    // live segment.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& s : controller->barView()->segments()) out.push_back(s.label);
        return out;
    }
    // Aims at the middle of a device segment: for i = 1 and 44 wide segments, x is 66, and 11 is
    // half the bar's height. This holds for visible device segments alone, because the counter and
    // the live segment have other widths.
    void clickSegment(int i) {
        ui::testing::click(controller->barView(), QPoint(static_cast<int>((i + 0.5) * controller->itemW()), 11));
        time.drain();
    }
    bool visible(std::size_t i) const { return controller->panel(i)->isVisible(); }
};

TEST_F(StatusItemControllerTest, SegmentsOverflowWhenTheyDoNotFit) {
    liveNote();  // live segment at liveW, about 74
    make(numbered(5));
    EXPECT_EQ(controller->itemW(), 44);
    EXPECT_EQ(controller->visibleItemCount(), 5u);
    // Five segments of 44 plus 74.088 for the live one make 294.088, so no counter is needed.
    EXPECT_NEAR(controller->totalItemWidth(), 294, 0.1);
    EXPECT_EQ(controller->barView()->segments().size(), 6u);

    make(numbered(8));
    // Eight devices do not fit. Four segments, the counter and the live segment make 4 * 44 + 30 +
    // 74.088 = 280.088, and the counter stands for the other four. The widget's own width is the
    // whole number 280.
    EXPECT_EQ(controller->visibleItemCount(), 4u);
    EXPECT_NEAR(controller->totalItemWidth(), 280, 0.1);
    EXPECT_EQ(labels()[4], "+4");
    // The counter stands for several devices, so it carries no index that a click could open.
    EXPECT_EQ(controller->barView()->segments()[4].clickIndex, std::nullopt);
    EXPECT_EQ(controller->barView()->segments()[4].width, 30);
    EXPECT_EQ(controller->barView()->width(), 280);

    live->setConnected(false);  // idle: 22 wide
    // The idle live segment gives back about 52, room for one more device: 5 * 44 + 30 + 22 = 272.
    // The drain delivers the change to the bar, with no new controller made.
    time.drain();
    EXPECT_EQ(controller->visibleItemCount(), 5u);
    EXPECT_EQ(labels()[5], "+3");
    EXPECT_NEAR(controller->totalItemWidth(), 272, 1e-9);
    EXPECT_EQ(controller->barView()->width(), 272);  // followed the live state's change

    // With no devices the live segment remains alone. It is still idle from the step above, hence
    // 22 and the symbol.
    make({});
    ASSERT_EQ(controller->barView()->segments().size(), 1u);
    EXPECT_EQ(controller->totalItemWidth(), 22);
    EXPECT_EQ(controller->barView()->segments()[0].symbolName, std::optional<std::string>("ear"));
}

TEST_F(StatusItemControllerTest, LabelsAreCutToTheSegmentWidth) {
    // Stored before make(), so the controller finds the texts when it first builds its segments.
    ASSERT_TRUE(defaults->setJsonText("KSSourceIcons", R"({"in:Dev 0":{"mode":"text","text":"ABCDEFGH"},
        "in:Dev 1":{"text":"AB"}})"));
    make(numbered(15));  // itemW about 30
    EXPECT_EQ(labels()[0], "ABC");
    make(numbered(3));  // itemW 44
    EXPECT_EQ(labels()[0], "ABCD");
    EXPECT_EQ(labels()[1], "AB");
    make(numbered(40));  // itemW 24: two characters, and a two-letter label whole
    EXPECT_EQ(labels()[0], "AB");
    EXPECT_EQ(labels()[1], "AB");
    make(entries({"Granite Step 37"}));
    EXPECT_EQ(labels()[0], "GR37");
    auto list = entries({"Granite Step 37"});
    // Fourteen more entries bring the count to 15 and the width down to about 30, which leaves
    // room for three characters. They all share one name and key, which the bar accepts.
    for (int i = 0; i < 14; ++i) list.push_back(numbered(1)[0]);
    make(list);
    EXPECT_EQ(labels()[0], "GR3");

    // The live text keeps 10 characters.
    live->setConnected(true);
    // Status 0x9F is a note-on for channel 16, since the low four bits count from 0. Note 1 reads
    // C#-1. The full text has 11 characters, so the bar drops the final 7 of the velocity.
    live->handleMessages({KSMessage::make("Keys", 0x9F, 1, 127)});
    time.drain();
    ASSERT_EQ(live->displayText().get(), "16 C#-1 127");
    EXPECT_EQ(labels().back(), "16 C#-1 12");
}

// Two pills never read alike for two devices: a shared tag gives way to each
// name's initials, and what the user typed stays.
TEST_F(StatusItemControllerTest, DevicesWhoseTagsMatchShowTheirInitials) {
    make(entries({"Virtual Input 1", "Virtual Output 1", "Keys"}));
    EXPECT_EQ(labels()[0], "VI1");
    EXPECT_EQ(labels()[1], "VO1");
    EXPECT_EQ(labels()[2], "KYS");
    // Just the first device gets a typed text. It keeps that text whole, while the second still
    // shows its initials.
    ASSERT_TRUE(defaults->setJsonText("KSSourceIcons", R"({"in:Virtual Input 1":{"text":"VRT1"}})"));
    make(entries({"Virtual Input 1", "Virtual Output 1"}));
    EXPECT_EQ(labels()[0], "VRT1");  // typed by the user
    EXPECT_EQ(labels()[1], "VO1");
}

TEST_F(StatusItemControllerTest, TheStripStaysShownWithoutATrayAndPanelsHangFromIt) {
    make(entries({"Keys", "Pad", "Drums"}));
    // The placement below applies to the strip without a tray, so the test stops here if the
    // platform offers one.
    ASSERT_FALSE(controller->statusItem()->isAvailable());
    QWidget* strip = controller->barWindow();
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->height(), 22);
    EXPECT_EQ(strip->width(), controller->barView()->width());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last pixel inside the rectangle on both sides, so the difference is
    // exactly the gap.
    EXPECT_EQ(strip->geometry().right(), screen.right() - ui::QtStatusItem::kStripEdgeGap);
    EXPECT_EQ(strip->geometry().top(), screen.top());

    clickSegment(1);
    ASSERT_TRUE(visible(1));
    EXPECT_TRUE(controller->entries()[1].state->panelVisible());
    auto* panel = controller->panel(1);
    EXPECT_EQ(panel->size(), QSize(528, 520));
    EXPECT_TRUE(dynamic_cast<KSMonitorPopupView*>(panel->content()));
    // The panel is centred under its segment: 1.5 * 44 is the middle of segment 1, and 264 is half
    // the panel's width. The limit in the check below adds 1 because right() is inclusive.
    const int formula = static_cast<int>(std::lround(strip->geometry().left() + 1.5 * 44 - 264));
    EXPECT_EQ(panel->pos().x(), std::min(formula, screen.right() + 1 - 528));  // kept on the screen
    EXPECT_EQ(panel->pos().y(), strip->geometry().bottom() + 1);
    EXPECT_EQ(controller->panelLevel(1), StatusItemController::kPopUpLevel);
    EXPECT_FALSE(panel->isMovableByBackground());
    ui::testing::grabPng(strip, "ks_status_strip", QUORVANE_TEST_ARTIFACTS);
    ui::testing::grabPng(panel, "ks_status_panel", QUORVANE_TEST_ARTIFACTS);

    // Where the screen ends below the strip, the panel opens above it.
    controller->closeAll();
    time.drain();
    // Leaves about 30 pixels under the strip's top, far too few for a panel 520 high, so its lower
    // edge meets the top of the strip instead.
    strip->move(strip->x(), screen.bottom() - 30);
    clickSegment(0);
    ASSERT_TRUE(visible(0));
    EXPECT_EQ(controller->panel(0)->pos().y(), strip->geometry().top() - 520);
}

TEST_F(StatusItemControllerTest, ClicksOpenCloseAndPostTheDeviceKey) {
    make(entries({"Keys", "Gone", "Pad"}, {true, false, true}));
    clickSegment(0);
    ASSERT_TRUE(visible(0));
    EXPECT_TRUE(controller->hasEventMonitors());
    EXPECT_EQ(StatusItemController::activeController(), controller);
    ASSERT_EQ(workspace.posts.size(), 1u);
    EXPECT_EQ(workspace.posts[0],
              std::make_pair(std::string(kItemClickedNotification), std::optional<std::string>("in:Keys")));

    // A disconnected device opens nothing; the press closes the panels 0.2 s later.
    clickSegment(1);
    EXPECT_FALSE(visible(1));
    EXPECT_TRUE(visible(0));
    EXPECT_TRUE(controller->hasPendingClose());
    // Stops just short of the 0.2 s delay, and the next step passes it at 0.21 s.
    time.advance(0.19);
    EXPECT_TRUE(visible(0));
    time.advance(0.02);
    EXPECT_FALSE(visible(0));
    EXPECT_FALSE(controller->entries()[0].state->panelVisible());
    EXPECT_EQ(workspace.posts.size(), 1u);  // closing posts nothing
    EXPECT_EQ(StatusItemController::activeController(), nullptr);

    // A second click on the open device closes all and clears every pin.
    controller->entries()[2].state->setIsPinned(true);
    time.drain();
    clickSegment(0);
    ASSERT_TRUE(visible(0));
    clickSegment(0);
    time.advance(0.3);
    EXPECT_FALSE(visible(0));
    for (const auto& e : controller->entries()) EXPECT_FALSE(e.state->isPinned().get()) << e.iconKey;
    // One post came from the first opening and one from the reopening. The click on the
    // disconnected device and the closing click added none.
    EXPECT_EQ(workspace.posts.size(), 2u);
    EXPECT_FALSE(controller->hasEventMonitors());

    // A press inside the open panel leaves it open.
    clickSegment(2);
    ASSERT_TRUE(visible(2));
    ui::testing::click(controller->panel(2), QPoint(264, 300));
    // Waits longer than the close delay, so a close wrongly scheduled by the press would show.
    time.advance(0.3);
    EXPECT_TRUE(visible(2));
    EXPECT_EQ(workspace.posts.back().second, std::optional<std::string>("in:Pad"));
}

TEST_F(StatusItemControllerTest, PinnedPanelsSurviveOutsideClicksAndOtherPanels) {
    make(entries({"A", "B", "C"}));
    clickSegment(0);
    controller->entries()[0].state->setIsPinned(true);
    time.drain();
    EXPECT_EQ(controller->panelLevel(0), StatusItemController::kFloatingLevel);
    EXPECT_TRUE(controller->panel(0)->isMovableByBackground());
    EXPECT_FALSE(controller->hasEventMonitors());
    // Pinning removed the monitors, so the handlers are called directly. This proves that they
    // spare a pinned panel themselves; null means a press in none of the helper's windows.
    controller->handleOutsideClick();
    controller->handleLocalClick(nullptr);
    time.advance(0.5);
    EXPECT_TRUE(visible(0));

    // Opening device 2 hides pinned device 0, which keeps its pin.
    clickSegment(2);
    EXPECT_TRUE(visible(2));
    EXPECT_FALSE(visible(0));
    EXPECT_TRUE(controller->entries()[0].state->isPinned().get());
    EXPECT_EQ(controller->panelLevel(0), StatusItemController::kFloatingLevel);
    EXPECT_TRUE(controller->panel(0)->isMovableByBackground());
    // Hiding leaves the panel without its content view, while level and movability stay as the pin
    // set them.
    EXPECT_EQ(controller->panel(0)->content(), nullptr);

    // Reopened, it floats, moves, and outside clicks leave it open.
    clickSegment(0);
    ASSERT_TRUE(visible(0));
    EXPECT_FALSE(visible(2));
    EXPECT_EQ(controller->panelLevel(0), StatusItemController::kFloatingLevel);
    EXPECT_TRUE(controller->panel(0)->isMovableByBackground());
    controller->handleOutsideClick();
    time.advance(0.5);
    EXPECT_TRUE(visible(0));

    // Unpinning closes it at once.
    controller->entries()[0].state->setIsPinned(false);
    // Draining is enough here: unpinning does not go through the 0.2 s delay.
    time.drain();
    EXPECT_FALSE(visible(0));
    EXPECT_EQ(controller->panelLevel(0), StatusItemController::kPopUpLevel);
    EXPECT_FALSE(controller->panel(0)->isMovableByBackground());
    EXPECT_FALSE(controller->hasEventMonitors());
    EXPECT_EQ(StatusItemController::activeController(), nullptr);
}

TEST_F(StatusItemControllerTest, AnotherControllersPanelClosesThisOnesPanels) {
    make(entries({"A"}));
    auto first = controller;
    clickSegment(0);
    ASSERT_TRUE(visible(0));
    // Created directly because make() would tear the first controller down. The local pointer
    // keeps that one alive, and the test must tear it down itself since TearDown() knows just the
    // current one.
    controller = StatusItemController::create(
        entries({"B"}), live, [] {}, services(1512));
    time.drain();
    controller->showPanel(0);
    EXPECT_FALSE(first->panel(0)->isVisible());
    EXPECT_TRUE(visible(0));
    EXPECT_EQ(StatusItemController::activeController(), controller);
    first->teardown();
}

TEST_F(StatusItemControllerTest, TheMenuOpensTheApplicationItsSettingsOrQuits) {
    make(entries({"Keys"}));
    ui::testing::click(controller->barView(), QPoint(5, 11), Qt::RightButton);
    ASSERT_EQ(menus.popUpCount(), 1);
    EXPECT_EQ(menus.popUpLines(),
              (std::vector<std::string>{"Open Quorvane\u2026", "Settings\u2026", "---", "Quit Kestrul  Ctrl+Q"}));
    // The menu opens at the strip's left edge and directly below it, wherever in the bar the press
    // was.
    const QRect strip = controller->barWindow()->geometry();
    EXPECT_EQ(menus.lastPopUpLocation().x, strip.left());
    EXPECT_EQ(menus.lastPopUpLocation().y, strip.bottom() + 1);

    ASSERT_TRUE(menus.pickInPopUp("Open Quorvane\u2026"));  // not running: launched
    EXPECT_EQ(workspace.launches, 1);
    EXPECT_EQ(workspace.activations, 0);
    ASSERT_TRUE(menus.pickInPopUp("Open Quorvane\u2026"));  // running now: activated
    EXPECT_EQ(workspace.launches, 1);
    EXPECT_EQ(workspace.activations, 1);
    EXPECT_TRUE(workspace.posts.empty());  // no notification on this road
    ASSERT_TRUE(menus.pickInPopUp("Settings\u2026"));
    EXPECT_EQ(settingsRequests, 1);
    // Picks by title alone; the shortcut in the list above is not part of it.
    ASSERT_TRUE(menus.pickInPopUp("Quit Kestrul"));
    EXPECT_EQ(quits, 1);
}

TEST_F(StatusItemControllerTest, TheItemClickedPostReachesTheApplicationOverTheBus) {
    notify::testing::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    // Two centers on one bus stand for the helper and the application, so the post has to cross
    // the daemon to be heard.
    notify::DistributedNotificationCenter helperCenter(bus.address());
    notify::DistributedNotificationCenter appCenter(bus.address());
    auto loop = runtime::RunLoop::create();
    std::vector<std::optional<std::string>> heard;
    // Notifications are delivered on this run loop, which nothing runs by itself. The wait below
    // turns it by hand, and in real time, because the daemon is a separate process that virtual
    // time does not move.
    auto token = appCenter.addObserver(kItemClickedNotification, loop,
                                       [&](const notify::DistributedNotification& n) { heard.push_back(n.object); });
    auto system = makeSystemWorkspace(helperCenter, dir);
    controller = StatusItemController::create(
        entries({"Keys"}), live, [] {},
        {ui::MainQueueScheduler::shared(), pasteboard, menus, trayMenus, *system, settings, [] {}, 1512.0});
    time.drain();
    clickSegment(0);
    ASSERT_TRUE(visible(0));
    ASSERT_TRUE(qv::test_support::eventually([&] {
        loop->runOnce(0.01);
        return !heard.empty();
    }));
    EXPECT_EQ(heard, std::vector<std::optional<std::string>>{"in:Keys"});
    appCenter.removeObserver(token);
    // The controller refers to the local workspace, which is gone by the time TearDown() runs, so
    // it must be torn down and released here.
    controller->teardown();
    controller.reset();
}

}  // namespace
}  // namespace qv::kestrul
