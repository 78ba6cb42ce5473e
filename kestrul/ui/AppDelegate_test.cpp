/*
 * Runs the delegate against a MIDI server object, a settings file and a login item in a temporary
 * directory, with menus, pasteboard and workspace faked and time virtual. A test writes the
 * watched and live lists into the defaults, launches or reports a settings change, and drains the
 * loop, because rebuilds are queued. It then reads controllers, entries and rebuild counts back
 * from the delegate.
 */
#include "kestrul/ui/AppDelegate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSLiveMIDIState.h"
#include "kestrul/core/KSMIDIEngine.h"
#include "kestrul/core/KSSettings.h"
#include "kestrul/ui/testing/FakeWorkspace.h"
#include "platform/apps/LoginItem.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PrivateBus.h"
#include "platform/runtime/VirtualTimeLoop.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv::kestrul {
namespace {

namespace fs = std::filesystem;
using qv::test_support::eventually;

// mkdtemp writes the chosen name over the X's, so the template has to be a writable array. The
// result is empty on failure.
std::string tempDir() {
    char templ[] = "/tmp/qv-ksshell-XXXXXX";
    return ::mkdtemp(templ) ? templ : "";
}

// Members are built from top to bottom and destroyed in reverse, so each stands below what it
// takes: settings below defaults, engine below server, trayMenus below router. The delegate comes
// last because its services refer to the others.
class AppDelegateTest : public ::testing::Test {
protected:
    runtime::VirtualTimeLoop time{1000 * clock::kTicksPerSecond};
    std::string dir = tempDir();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir, "suite.json");
    KSSettings settings{defaults};
    apps::LoginItem loginItem{dir + "/config", "kestrul", "Kestrul", "/opt/Quorvane.app/kestrul"};
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::shared_ptr<KSMIDIEngine> engine = KSMIDIEngine::create(server);
    ui::testing::MemoryPasteboard pasteboard;
    ui::testing::ScriptedMenuPresenter menus;
    ui::ActionRouter router;
    ui::QtMenuPresenter trayMenus{router, nullptr};
    testing::FakeWorkspace workspace;
    std::shared_ptr<AppDelegate> delegate;

    // The drain runs what is still queued after the delegate is gone but while the members exist;
    // the directory goes last, after any queued work that might write to it.
    void TearDown() override {
        if (delegate) delegate->applicationWillTerminate();
        delegate.reset();
        time.drain();
        fs::remove_all(dir);
    }
    // The initialisers are positional and must follow the field order of both Services structs.
    // Without a centre there is no bus to listen on, so such tests call externalSettingsChanged
    // themselves.
    AppDelegate::Services services(notify::DistributedNotificationCenter* center = nullptr) {
        return {engine, settings, &loginItem, center,
                StatusItemController::Services{ui::MainQueueScheduler::shared(), pasteboard, menus, trayMenus,
                                               workspace, settings, [] {}, 1512.0}};
    }
    midi::EndpointRef add(const std::string& name, midi::EndpointKind kind = midi::EndpointKind::source) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        return server->addDeviceEndpoint(kind, info).value();
    }
    void watch(std::vector<std::string> w, std::vector<std::string> l = {}, std::vector<std::string> d = {}) {
        ASSERT_TRUE(defaults->setStringList(kWatchedSourcesKey, w));
        ASSERT_TRUE(defaults->setStringList(kLiveSourcesKey, l));
        ASSERT_TRUE(defaults->setStringList(kWatchedDestinationsKey, d));
    }
    void launch() {
        delegate = AppDelegate::create(services());
        delegate->applicationDidFinishLaunching();
        time.drain();
    }
    void settingsChanged() {
        delegate->externalSettingsChanged();
        time.drain();
    }
    // at(0) throws when there is no controller. The reference belongs to the current controller,
    // so fetch it again after each rebuild.
    const std::vector<StatusItemController::Entry>& entries() const { return delegate->controllers().at(0)->entries(); }
};

TEST_F(AppDelegateTest, NothingWatchedAndNoLiveSourceShowsNoItem) {
    add("Keys");
    watch({}, {"Missing"});
    launch();
    EXPECT_TRUE(delegate->controllers().empty());
    EXPECT_FALSE(delegate->liveMIDIState()->isConnected().get());
}

TEST_F(AppDelegateTest, ALiveOnlySourceGivesAnItemWithoutEntries) {
    add("Keys");
    watch({}, {"Keys"});
    launch();
    ASSERT_EQ(delegate->controllers().size(), 1u);
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(delegate->liveMIDIState()->isConnected().get());
    EXPECT_EQ(engine->connectedIDs().size(), 1u);
}

TEST_F(AppDelegateTest, ListsMeetInOneEntryPerSourceAndDestinationsFollow) {
    add("Keys");
    add("X");
    add("X", midi::EndpointKind::destination);
    watch({"Keys", "X", "Absent"}, {"Keys"}, {"X", "Nowhere"});
    launch();
    ASSERT_EQ(delegate->controllers().size(), 1u);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& e : entries()) got.emplace_back(e.iconKey, e.isConnected);
    // The entries come sorted by name, sources before destinations, not in the order of the lists.
    // Names without an endpoint keep an entry that is not connected.
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, bool>>{
                  {"in:Absent", false}, {"in:Keys", true}, {"in:X", true}, {"out:Nowhere", false}, {"out:X", true}}));
    EXPECT_EQ(engine->connectedIDs().size(), 2u);  // Keys once, though in both lists
    EXPECT_TRUE(delegate->liveMIDIState()->isConnected().get());
    EXPECT_NE(delegate->deviceStates().at("in:X"), delegate->deviceStates().at("out:X"));
    EXPECT_EQ(delegate->deviceStates().at("out:X")->name(), "X");
}

TEST_F(AppDelegateTest, AnUnpluggedSourceKeepsItsPlaceAndStatesOutliveUnwatching) {
    const auto a = add("A");
    add("B");
    watch({"A", "B"});
    launch();
    auto stateA = delegate->deviceStates().at("in:A");
    stateA->appendMessages({KSMessage::make("A", 0x90, 60, 1)});
    const auto rebuilds = delegate->rebuildCount();
    ASSERT_TRUE(server->removeDeviceEndpoint(a));
    // Polls and drains on each try until the removal has led to a rebuild; further rebuilds do no
    // harm to the check.
    ASSERT_TRUE(eventually([&] {
        time.drain();
        return delegate->rebuildCount() > rebuilds;
    }));
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[0].iconKey, "in:A");
    EXPECT_FALSE(entries()[0].isConnected);
    EXPECT_TRUE(entries()[1].isConnected);

    watch({"B"});
    settingsChanged();
    ASSERT_EQ(entries().size(), 1u);
    watch({"A", "B"});
    settingsChanged();
    // Pointer equality shows that A's state was kept through the rebuild without A, and the total
    // of 1 that its message was kept too.
    EXPECT_EQ(entries()[0].state, stateA);
    EXPECT_EQ(stateA->totalAdded().get(), 1);
}

TEST_F(AppDelegateTest, TheLoginItemFollowsTheSettingAtLaunchAndEachChange) {
    watch({});
    launch();  // absent: wanted
    EXPECT_TRUE(loginItem.isEnabled());
    // The setting does not change here, yet the file must come back, so the sync cannot skip its
    // work because the wanted value is the same as before.
    fs::remove(loginItem.path());
    settingsChanged();  // written again while it is missing
    EXPECT_TRUE(loginItem.isEnabled());
    ASSERT_TRUE(defaults->setBoolean(kLaunchAtLoginKey, false));
    settingsChanged();
    EXPECT_FALSE(fs::exists(loginItem.path()));
}

TEST_F(AppDelegateTest, EachSettingsChangeIsOneFullRebuild) {
    add("Keys");
    watch({"Keys"});
    launch();
    const auto before = delegate->rebuildCount();
    // Holding the old controller keeps its address from being reused for the new one, and lets its
    // bar view be checked after the rebuild.
    auto first = delegate->controllers().at(0);
    delegate->externalSettingsChanged();
    delegate->externalSettingsChanged();
    EXPECT_EQ(delegate->rebuildCount(), before);  // deferred by one turn
    time.drain();
    EXPECT_EQ(delegate->rebuildCount(), before + 2);
    ASSERT_EQ(delegate->controllers().size(), 1u);
    EXPECT_NE(delegate->controllers()[0], first);
    EXPECT_EQ(first->barView(), nullptr);  // torn down
}

TEST_F(AppDelegateTest, TheSettingsNotificationArrivesOverTheBus) {
    notify::testing::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    // Two centres on one private bus play the helper and the application. They are locals and die
    // before TearDown runs, so the delegate is ended inside the test and TearDown finds it null.
    notify::DistributedNotificationCenter helper(bus.address());
    notify::DistributedNotificationCenter app(bus.address());
    watch({});
    delegate = AppDelegate::create(services(&helper));
    delegate->applicationDidFinishLaunching();
    time.drain();
    const auto before = delegate->rebuildCount();
    ASSERT_TRUE(app.post(kSettingsChangedNotification));
    ASSERT_TRUE(eventually([&] {
        time.drain();
        return delegate->rebuildCount() == before + 1;
    }));
    delegate->applicationWillTerminate();  // before the centres go
    delegate.reset();
}

TEST_F(AppDelegateTest, SettingsRequestsActivateOrLaunchAndAskAgain) {
    watch({});
    launch();
    workspace.running = true;
    delegate->openMainApplicationSettings();
    EXPECT_EQ(workspace.posts.size(), 1u);
    EXPECT_EQ(workspace.posts[0].first, kOpenSettingsNotification);
    EXPECT_EQ(workspace.activations, 1);
    EXPECT_EQ(workspace.launches, 0);

    workspace = {};
    delegate->openMainApplicationSettings();
    EXPECT_EQ(workspace.launches, 1);
    EXPECT_TRUE(workspace.posts.empty());
    // The steps add up to 0.14, 0.16, 0.4, 0.8, 1.2 and 6.2 seconds: nothing just before the first
    // delay of 0.15, one more request by each delay, and none after the fourth.
    const double steps[] = {0.14, 0.02, 0.24, 0.4, 0.4, 5.0};
    const std::size_t expected[] = {0, 1, 2, 3, 4, 4};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        time.advance(steps[i]);
        EXPECT_EQ(workspace.posts.size(), expected[i]) << i;
    }
    EXPECT_EQ(workspace.activations, 4);

    workspace = {};
    workspace.launchSucceeds = false;
    delegate->openMainApplicationSettings();
    // Two seconds lie past the last delay of 1.2, so a request queued despite the failed launch
    // would show.
    time.advance(2);
    EXPECT_TRUE(workspace.posts.empty());
    EXPECT_EQ(workspace.activations, 0);
}

TEST_F(AppDelegateTest, TerminationTearsDownAndDisconnects) {
    add("Keys");
    watch({"Keys"});
    launch();
    auto controller = delegate->controllers().at(0);
    // TearDown terminates this delegate once more, so a second call has to be harmless.
    delegate->applicationWillTerminate();
    EXPECT_EQ(controller->barView(), nullptr);
    EXPECT_EQ(delegate->controllers().size(), 1u);  // the list stays
    EXPECT_TRUE(engine->connectedIDs().empty());
}

}  // namespace
}  // namespace qv::kestrul
