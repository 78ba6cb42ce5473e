/*
 * Runs the root view model through its life: set-up, the tabs it creates, suspension, and
 * tear-down that releases its observers, timers and handlers. The fixture supplies the defaults,
 * the ports, a clock the tests move by hand, and a recorder of usage events, so timers fire when a
 * test says so. Later tests follow which activity tab's runtime is running as the selection and
 * the display settings change. Several tests read the session or trace file back to check what
 * reached the disk.
 */
#include "Quorvane/session/root/ActivityViewModel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv {
namespace {

using testing::RecordedUsageEvent;

// True for an empty text as well, so the caller checks the line's length first.
bool isUpperHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// "[YYYY-MM-DDTHH:MM:SSZ] " with digits where the form has them.
bool startsWithUTCStamp(std::string_view line) {
    // A zero in the form stands for any digit and every other character must match as written.
    const std::string_view form = "[0000-00-00T00:00:00Z] ";
    // Guards the indexing below against a shorter line.
    if (line.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        // The cast is needed because isdigit is undefined for a negative char.
        if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) return false;
    }
    return true;
}

class RootSession : public testing::RootSessionFixture {
protected:
    // Keeps the order in which events went out, so back() is the latest of that name.
    std::vector<RecordedUsageEvent> eventsNamed(const std::string& name) const {
        std::vector<RecordedUsageEvent> out;
        for (const auto& e : analytics.events())
            if (e.name == name) out.push_back(e);
        return out;
    }
};

TEST_F(RootSession, AFirstLaunchEndsWithAStudioTabSelectedThenAnActivityTabAndASessionFile) {
    makeSetUp();
    ASSERT_EQ(model->tabs().size(), 2u);
    EXPECT_EQ(model->tabs()[0]->title(), "Studio 1");
    EXPECT_EQ(model->tabs()[1]->title(), "Activity");
    EXPECT_TRUE(model->tabs()[1]->isActivity());
    EXPECT_EQ(model->selectedTab(), model->tabs()[0]);
    EXPECT_EQ(model->currentModular(), model->tabs()[0]->modular());
    EXPECT_FALSE(model->isDirty());
    EXPECT_EQ(ActivityViewModel::current(), model);
    // Counted again after the second setUp below, where it must still be 1.
    EXPECT_EQ(driverInstalls, 1);

    const auto saved = ModularDocument::read(stateFile());
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(saved->tabs);
    EXPECT_EQ(saved->tabs->size(), 2u);

    // A second set-up acts no more: no second observer, timer or set of tabs.
    const auto tabs = model->tabs();
    model->setUp();
    EXPECT_EQ(model->tabs(), tabs);
    EXPECT_EQ(driverInstalls, 1);
    EXPECT_TRUE(model->hasAliveTimer());

    // Tear-down has to let go of each callback and timer it can be reached through, since one left
    // behind could call into a model that is no longer set up.
    model->tearDown();
    EXPECT_FALSE(model->isSetUp());
    EXPECT_FALSE(ActivityViewModel::current());
    EXPECT_FALSE(model->hasAliveTimer());
    EXPECT_FALSE(model->hasDefaultsObserver());
    EXPECT_FALSE(manager->onEndpointsChanged().get());
    EXPECT_FALSE(ports->messageHandler());
    EXPECT_FALSE(ports->onOutputRenamed().get());
    EXPECT_EQ(model->tabs(), tabs);  // tabs and studios stay
}

TEST_F(RootSession, LaunchArgumentsAndTheTestHostDecideTheHeartbeat) {
    // One launch: its arguments and environment, and whether the heartbeat runs and documents are
    // reopened.
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        bool heartbeat;
        bool reopens;
    };
    // The UI testing argument switches off both, even with a document given. The test host's
    // variable stops the reopening alone. A document flag with no path after it still counts as a
    // normal launch.
    const Case cases[] = {
        {{"quorvane", "--uitesting", "--document", "/nowhere.quorvane"}, {}, false, false},
        {{"quorvane"}, {{"XCTestConfigurationFilePath", "/x"}}, true, false},
        {{"quorvane", "--document"}, {}, true, true},
    };
    for (const auto& c : cases) {
        auto s = services();
        s.arguments = c.arguments;
        s.environment = c.environment;
        int reopened = 0;
        // The callback must get the argument list whole, not just the document path.
        s.reopenAtLaunch = [&](const std::vector<std::string>& arguments) {
            EXPECT_EQ(arguments, c.arguments);
            ++reopened;
        };
        // The counter belongs to the fixture, so each case starts it from zero.
        heartbeats = 0;
        make(s)->setUp();
        EXPECT_EQ(model->tabs().size(), 2u);
        EXPECT_EQ(model->hasAliveTimer(), c.heartbeat);
        EXPECT_EQ(reopened, c.reopens ? 1 : 0);
        stopEveryTick();
        // The first beat comes after a delay of its own, the next after the regular interval.
        time.advance(ActivityViewModel::kFirstHeartbeatDelay);
        EXPECT_EQ(heartbeats, c.heartbeat ? 1 : 0);
        time.advance(ActivityViewModel::kHeartbeatInterval);
        EXPECT_EQ(heartbeats, c.heartbeat ? 2 : 0);
        model->tearDown();
    }
}

TEST_F(RootSession, MaxMessagesIsBoundedAndAppliedToEveryActivityTabOnADefaultsChange) {
    makeSetUp();
    // A second activity tab, not selected, shows that the limit reaches more than the tab in
    // front.
    const auto second = model->createActivityTab(false);
    struct Case {
        const char* json;
        std::int64_t expected;
    };
    // Text, zero and negative numbers fall back to 1000, while larger numbers are cut to 200000,
    // even the greatest 64-bit integer. The accepted range is thus 1 to 200000.
    const Case cases[] = {{"500", 500}, {"\"many\"", 1000}, {"0", 1000},        {"-3", 1000},
                          {"1", 1},     {"200000", 200000}, {"300000", 200000}, {"9223372036854775807", 200000}};
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults->setJsonText("maxMessages", c.json));
        time.drain();  // the observer hands over to the main loop
        for (const auto& tab : model->activityTabs())
            EXPECT_EQ(tab->activityState()->history().maxCount(), c.expected) << c.json;
    }
    // Removing the key is a change too, and brings the default back.
    ASSERT_TRUE(defaults->remove("maxMessages"));
    time.drain();
    EXPECT_EQ(second->activityState()->history().maxCount(), 1000);
}

TEST_F(RootSession, SuspendAndResumeActOnlyWhileSetUp) {
    // Made but not set up: both calls must pass without creating a tab.
    make(services());
    model->suspendAll();
    model->resumeAll();
    EXPECT_TRUE(model->tabs().empty());

    model->setUp();
    const auto input = ports->createInput("In A");
    // A live port has a non-zero endpoint reference. Suspending has to bring it to zero and
    // resuming has to give the same port object a reference again.
    ASSERT_NE(input->endpointRef(), 0u);
    // The second tab is the activity tab; selecting it gives the model a selected runtime to
    // watch.
    model->selectTab(model->tabs()[1]);
    auto* runtime = model->selectedActivityRuntime();
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(runtime->isRunning());
    model->suspendAll();
    EXPECT_FALSE(runtime->isRunning());
    EXPECT_EQ(input->endpointRef(), 0u);
    model->resumeAll();
    EXPECT_TRUE(runtime->isRunning());
    EXPECT_NE(input->endpointRef(), 0u);
}

// --- tabs --------------------------------------------------------------------------

TEST_F(RootSession, StudioTabsFollowTheDisplaySettingAndReuseNumbersFromTheCount) {
    make(services());
    model->setUp();
    const auto chains = model->tabs()[0];
    EXPECT_EQ(chains->icon(), "rectangle.stack");
    EXPECT_EQ(eventsNamed("tab_created")[0].properties, (UsageProperties{{"tab_type", "chains"}}));
    // The icon follows the studio's current mode, so the same tab changes without being created
    // anew.
    chains->modular()->setDisplayMode(ModularDisplayMode::modular);
    EXPECT_EQ(chains->icon(), "point.3.connected.trianglepath.dotted");
    EXPECT_EQ(model->tabs()[1]->icon(), "waveform");

    // The setting decides the mode of studio tabs created from here on.
    ASSERT_TRUE(defaults->setBoolean("defaultToModular", true));
    const auto second = model->createTab(false, false);
    EXPECT_EQ(second->icon(), "point.3.connected.trianglepath.dotted");
    EXPECT_EQ(eventsNamed("tab_created").back().properties, (UsageProperties{{"tab_type", "modular"}}));
    const auto third = model->createTab(false, false);
    EXPECT_EQ(third->title(), "Studio 3");
    // Select off: appended and written, the selection left alone.
    EXPECT_EQ(model->selectedTab(), chains);
    EXPECT_EQ(ModularDocument::read(stateFile())->tabs->size(), 4u);

    // Numbers come from the count of studios. With Studio 2 removed two are left, so the next is
    // again "Studio 3", although a tab with that title exists.
    model->modularEngine().removeModular(*second->modular());
    EXPECT_EQ(model->createTab(false, false)->title(), "Studio 3");
}

TEST_F(RootSession, SelectingATabTracesItClearsTheCanvasSelectionAndAnActivityTabHasNoStudio) {
    makeSetUp();
    const auto lines = testing::logLines(dir + "/trace.log");  // without the time prefix
    ASSERT_FALSE(lines.empty());
    const std::string_view first = lines[0];
    // The tab's id is random, so the length is checked against a pattern with six places for it.
    // This also makes the fixed offsets below valid.
    ASSERT_EQ(first.size(), std::string_view("selectTab from=nil to=XXXXXX title=Studio 1").size()) << first;
    // The text up to "to=" is 22 characters long; the six digits of the id follow, and the title
    // starts at 28.
    EXPECT_EQ(first.substr(0, 22), "selectTab from=nil to=");
    EXPECT_TRUE(isUpperHex(first.substr(22, 6))) << first;
    EXPECT_EQ(first.substr(28), " title=Studio 1");
    EXPECT_TRUE(startsWithUTCStamp(testing::readFile(dir + "/trace.log")));

    // Neither id exists in the studio. They are set so that the test can see the tab change clear
    // them.
    model->setSelectedNodeIDs({UUID::random()});
    model->setSelectedConnectionID(UUID::random());
    const auto activity = model->tabs()[1];
    model->selectTab(activity);
    EXPECT_EQ(model->selectedTabID(), activity->id());
    EXPECT_FALSE(model->currentModular());
    EXPECT_TRUE(model->selectedNodeIDs().empty());
    EXPECT_FALSE(model->selectedConnectionID());
    EXPECT_TRUE(activity->activityState()->needsDisplayRefresh());
    EXPECT_EQ(eventsNamed("tab_clicked").back().properties, (UsageProperties{{"tab_type", "activity"}}));
    const auto again = testing::logLines(dir + "/trace.log");
    // One selection adds exactly one line to the trace.
    ASSERT_EQ(again.size(), lines.size() + 1);
    // "selectTab from=" is 15 characters, and the first six of the old tab's id make 21.
    EXPECT_EQ(again.back().substr(0, 21), "selectTab from=" + model->tabs()[0]->id().string().substr(0, 6));
    EXPECT_NE(again.back().find("title=Activity"), std::string::npos);
}

TEST_F(RootSession, AnUnwritableOrLinkedTracePathLeavesSelectionWorking) {
    // The link leads to a file with known content, which must not change: the trace may not be
    // written through a link. The other path fails because its folder does not exist.
    const std::string target = dir + "/elsewhere.txt";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/link.log").c_str()), 0);
    for (const std::string& path : {dir + "/link.log", dir + "/missing/folder/trace.log"}) {
        auto s = services();
        s.traceFilePath = path;
        make(s)->setUp();
        model->selectTab(model->tabs()[1]);
        EXPECT_EQ(model->selectedTab(), model->tabs()[1]);
        model->tearDown();
        // Tear-down leaves the studios in place, so their canvases and engines are taken down here
        // before the next model is made.
        for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
    }
    EXPECT_EQ(testing::readFile(target), "keep");
}

TEST_F(RootSession, AddingANodeActivatesANeverActivatedStudioAndSelectsTheNode) {
    makeSetUp();
    // Added straight to the engine, the studio has no canvas yet, so addNode has to activate it
    // first.
    const auto studio = model->modularEngine().addModular("Loose");
    ASSERT_FALSE(studio->canvasState());
    model->addNode(ToolType::transpose, studio, true, 100, 80);
    const auto canvas = DocumentBridge::canvasOf(*studio);
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(DocumentBridge::engineOf(*studio));
    ASSERT_EQ(canvas->nodeOrder().size(), 1u);
    const UUID id = canvas->nodeOrder().back();
    EXPECT_EQ(model->selectedNodeIDs(), std::set<UUID>{id});
    // With the select argument on, the new node becomes both the whole selection and the primary
    // one.
    EXPECT_EQ(model->primarySelectedModularNodeID(), id);
    EXPECT_TRUE(model->isDirty());
    EXPECT_EQ(eventsNamed("node_created").back().properties, (UsageProperties{{"node_type", "Transpose"}}));
    // The studio's tab is marked too.
    model->addNode(ToolType::midiIn, model->tabs()[0]->modular(), false, 0, 0);
    // This studio is shown in a tab, unlike the loose one above, so its own dirty mark can be
    // checked.
    EXPECT_TRUE(model->tabs()[0]->isDirty());
    EXPECT_TRUE(model->canUndo());
}

// --- runtimes ---------------------------------------------------------------------------

TEST_F(RootSession, OnlyTheSelectedActivityTabThatShowsSomethingRunsAndBehindAStudioOneWatchesForLoops) {
    // Plugged in before set-up, so the source is there when the runtimes first start.
    plug(midi::EndpointKind::source, "Keys", 1);
    makeSetUp();
    const auto studio = model->tabs()[0];
    const auto activity = model->tabs()[1];
    // The state and runtime are held by reference for the whole test; the local activity pointer
    // keeps the tab that owns them alive.
    auto& state = *activity->activityState();
    auto& runtime = state.runtime();
    // A studio tab is selected: the activity tab behind it watches for loops alone.
    EXPECT_TRUE(runtime.isRunning());
    EXPECT_FALSE(runtime.wantsTable());
    EXPECT_FALSE(runtime.wantsDashboard());
    // The system map is what the loop watch works with, and the model hands out the same object as
    // the runtime.
    ASSERT_TRUE(runtime.systemMapState());
    EXPECT_EQ(model->systemMapState(), runtime.systemMapState());
    EXPECT_FALSE(model->hasDisplayTimer());
    // Its traffic goes to the loop watch alone.
    runtime.handleIncomingBatch({note("Keys")}, *manager);
    // Nothing may pile up in a tab that is not shown, since no display timer would empty it.
    EXPECT_EQ(state.pendingMessageCount(), 0u);

    model->selectTab(activity);
    EXPECT_TRUE(runtime.isRunning());
    runtime.handleIncomingBatch({note("Keys")}, *manager);
    EXPECT_EQ(state.pendingMessageCount(), 1u);
    EXPECT_TRUE(model->hasDisplayTimer());
    EXPECT_TRUE(runtime.systemMapState());  // the radar strip is wanted when never set

    state.setShowTable(false);
    model->refreshTabRuntimes();
    // The dashboard is still on, so the runtime goes on; the display timer served the table and
    // stops.
    EXPECT_TRUE(runtime.isRunning());
    EXPECT_FALSE(model->hasDisplayTimer());

    // Turning the radar strip off takes the system map away, but the dashboard keeps the runtime
    // going.
    ASSERT_TRUE(defaults->setBoolean("showRadarStrip", false));
    model->refreshTabRuntimes();
    EXPECT_TRUE(runtime.isRunning());
    EXPECT_FALSE(runtime.systemMapState());

    // Table, radar strip and dashboard are now all off, which leaves the runtime no reason to run.
    state.setShowDashboard(false);
    model->refreshTabRuntimes();
    EXPECT_FALSE(runtime.isRunning());

    state.setShowDashboard(true);
    // The dashboard is back on, so it is the disabled tab alone that keeps the runtime stopped.
    activity->setEnabled(false);
    model->refreshTabRuntimes();
    EXPECT_FALSE(runtime.isRunning());

    activity->setEnabled(true);
    model->refreshTabRuntimes();
    EXPECT_TRUE(runtime.isRunning());
    model->selectTab(studio);
    EXPECT_FALSE(runtime.isRunning());  // no radar, no loop watch
    EXPECT_FALSE(model->systemMapState());

    // With two activity tabs, the one last in front watches behind the studio.
    ASSERT_TRUE(defaults->setBoolean("showRadarStrip", true));
    // Created with selection on, the new tab comes to the front, which makes it the last one there
    // before the studio.
    const auto second = model->createActivityTab(true);
    model->selectTab(studio);
    EXPECT_TRUE(second->activityState()->runtime().isRunning());
    EXPECT_FALSE(runtime.isRunning());
    EXPECT_EQ(model->systemMapState(), second->activityState()->runtime().systemMapState());
}

TEST_F(RootSession, TheDisplayTimerFoldsVirtualInputTrafficIntoTheSelectedTab) {
    makeSetUp();
    const auto activity = model->tabs()[1];
    model->selectTab(activity);
    const auto input = ports->createInput("Pad In");
    // A tab takes in a virtual input's traffic by name, so the port has to be chosen here before
    // the batch is routed.
    activity->activityState()->setSelectedVirtualInputNames({"Pad In"});
    model->routeVirtualInputBatch({note("Pad In")});
    // The batch waits as pending until the display timer fires, so the clock has to move by one
    // interval before the message shows.
    time.advance(ActivityViewModel::kDisplayInterval);
    EXPECT_EQ(model->displayedMessages().size(), 1u);

    // With a studio tab selected the model drops it.
    model->selectTab(model->tabs()[0]);
    model->routeVirtualInputBatch({note("Pad In")});
    // The pending list is checked as well as the displayed one: the batch must be dropped, not
    // kept for when the tab is next selected.
    EXPECT_TRUE(activity->activityState()->pendingMessages().empty());
    EXPECT_TRUE(model->displayedMessages().empty());
}

}  // namespace
}  // namespace qv
