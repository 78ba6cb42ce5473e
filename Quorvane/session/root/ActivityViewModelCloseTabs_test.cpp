// Closing tabs with and without the confirmation, and reordering the strip.
#include <gtest/gtest.h>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv {
namespace {

using midi::EndpointKind;

// Drives closeTab and moveTab through a model built by the session fixture, then checks the strip,
// the selection, the engine's studios, the recorded events and the session file. The starting
// strip is a studio tab followed by an activity tab, so closing either one leaves the lone tab
// that closeTab treats apart. CallbackAlerts lets a test run code while an alert is up; elsewhere
// the tests pass skipConfirmation or queue an answer by button title in alerts.
struct CallbackAlerts : ui::Alerts {
    // Has to be set before an alert runs: calling an empty std::function throws
    // std::bad_function_call.
    std::function<std::size_t(const ui::Alert&)> onRun;
    std::size_t run(const ui::Alert& alert) override { return onRun(alert); }
};

class RootCloseTabs : public testing::RootSessionFixture {
protected:
    void SetUp() override { makeSetUp(); }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& t : model->tabs()) out.push_back(t->title());
        return out;
    }
    // Compares pointers, so a new studio with the same name does not count as the old one.
    bool listed(const std::shared_ptr<Modular>& m) const {
        const auto& all = model->modularEngine().modulars();
        return std::find(all.begin(), all.end(), m) != all.end();
    }
};

TEST_F(RootCloseTabs, TheConfirmationAsksOnceAndCancelChangesNothing) {
    // Answers through the script, after trying a second close meanwhile.
    auto reentrant = std::make_shared<CallbackAlerts>();
    bool secondIgnored = false;
    std::shared_ptr<AppTab> target;
    // The scripted answer is taken first, then target is closed again while the outer closeTab
    // still waits in ask. An unchanged shown() count means the nested call raised no alert of its
    // own.
    reentrant->onRun = [&](const ui::Alert& alert) {
        const auto answer = alerts->run(alert);
        EXPECT_TRUE(model->isShowingCloseAlert);
        const auto shown = alerts->shown().size();
        model->closeTab(target, false);
        secondIgnored = alerts->shown().size() == shown;
        return answer;
    };
    // The alerts go in with the services when a model is made, so the fixture's model is torn down
    // and its studios deactivated before another is built.
    model->tearDown();
    for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
    auto s = services();
    s.alerts = reentrant;
    make(s)->setUp();
    target = model->tabs()[0];
    const auto before = model->tabs();
    alerts->answer("Cancel");
    model->closeTab(target, false);
    EXPECT_TRUE(secondIgnored);
    EXPECT_FALSE(model->isShowingCloseAlert);
    EXPECT_EQ(model->tabs(), before);
    EXPECT_TRUE(target->modular()->engineThread());
    ASSERT_EQ(alerts->shown().size(), 1u);
    const auto& alert = alerts->shown()[0];
    EXPECT_EQ(alert.message, "Close \"Studio 1\"?");
    EXPECT_EQ(alert.informativeText, "This tab and its data will be lost.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Close", "Cancel"}));
}

TEST_F(RootCloseTabs, ClosingTheSelectedMiddleTabSelectsTheLastAndTearsItsStudioDown) {
    const auto middle = model->createTab(true, false);
    const auto studio = middle->modular();
    // Fetched before the close, since the test asks it afterwards whether it has stopped.
    const auto engine = DocumentBridge::engineOf(*studio);
    middle->setIsDirty(true);
    model->setIsDirty(false);
    // [Studio 1, Activity, Studio 2] -> move the new one to the middle.
    model->moveTab(2, 1);
    ASSERT_EQ(titles(), (std::vector<std::string>{"Studio 1", "Studio 2", "Activity"}));
    alerts->answer("Close");
    model->closeTab(middle, false);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Studio 1", "Activity"}));
    EXPECT_EQ(model->selectedTab(), model->tabs()[1]);
    // The activity tab took over the selection, so current is null when closeTab compares it with
    // the closed studio; the two differ, and Studio 1 is not made current.
    EXPECT_FALSE(model->currentModular());
    EXPECT_FALSE(listed(studio));
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(model->isDirty());
    const auto closed = eventsNamed("tab_closed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].properties, (UsageProperties{{"tab_type", "chains"}, {"had_unsaved_changes", true}}));
    EXPECT_EQ(ModularDocument::read(stateFile())->modulars.size(), 1u);

    // Closing an activity tab while no studio is current makes the first
    // studio tab's current, though the selection stays; the event carries
    // the tab's own flag, not the session's.
    const auto second = model->createActivityTab(true);
    // The strip is [Studio 1, Activity, second] here, so index 1 is neither selected nor a studio
    // tab. Its missing studio matches the null current one, which sends closeTab looking for the
    // first studio.
    model->closeTab(model->tabs()[1], true);
    EXPECT_EQ(model->selectedTab(), second);
    EXPECT_EQ(model->currentModular(), model->tabs()[0]->modular());
    EXPECT_EQ(eventsNamed("tab_closed")[1].properties,
              (UsageProperties{{"tab_type", "activity"}, {"had_unsaved_changes", false}}));
}

TEST_F(RootCloseTabs, AStudioShownByAnotherTabLivesOnForIt) {
    ModularDocument d = model->makeSessionDocument();
    // Doubles the studio's tab entry, so restoring gives two tabs on one studio. The copy needs a
    // tab id of its own here, as closeTab erases by id.
    d.tabs->push_back(d.tabs->at(0));
    model->restoreDocument(d);
    ASSERT_EQ(model->tabs().size(), 3u);
    const auto studio = model->tabs()[0]->modular();
    ASSERT_EQ(model->tabs()[2]->modular(), studio);
    model->closeTab(model->tabs()[0], true);
    EXPECT_TRUE(listed(studio));
    EXPECT_TRUE(studio->engineThread());
    model->markDirty();
    EXPECT_EQ(ModularDocument::read(stateFile())->modulars.size(), 1u);
    // The strip is now [Activity, copy], so this is an ordinary close, and with no other tab
    // showing the studio it is removed.
    model->closeTab(model->tabs()[1], true);
    EXPECT_FALSE(listed(studio));
}

TEST_F(RootCloseTabs, TheOnlyStudioTabBecomesAFreshStudioUnderTheSameTabId) {
    model->closeTab(model->tabs()[1], true);  // the activity tab
    const auto only = model->tabs()[0];
    const auto old = only->modular();
    old->setDisplayMode(ModularDisplayMode::modular);
    model->addNode(ToolType::transpose, old, false, 0, 0);
    // The changed name shows that the title after the close comes from the fresh studio, not the
    // old one.
    old->setName("Renamed");
    only->setSidebarCollapsed(true);
    only->setSidebarWidth(260);
    // Counted after the activity tab's close, which recorded an event itself; renewing the lone
    // tab adds none.
    const auto eventsBefore = eventsNamed("tab_closed").size();
    model->closeTab(only, true);
    ASSERT_EQ(model->tabs().size(), 1u);
    const auto fresh = model->tabs()[0];
    EXPECT_EQ(fresh->id(), only->id());
    EXPECT_EQ(fresh->title(), "Studio 1");
    EXPECT_TRUE(fresh->sidebarCollapsed());
    EXPECT_EQ(fresh->sidebarWidth(), 260.0);
    EXPECT_FALSE(fresh->isDirty());
    EXPECT_NE(fresh->modular(), old);
    EXPECT_EQ(fresh->modular()->displayMode(), ModularDisplayMode::modular);
    EXPECT_TRUE(DocumentBridge::canvasOf(*fresh->modular())->nodeOrder().empty());
    EXPECT_EQ(model->modularEngine().modulars(), ModularEngine::List{fresh->modular()});
    EXPECT_EQ(model->selectedTab(), fresh);
    EXPECT_EQ(model->currentModular(), fresh->modular());
    EXPECT_EQ(eventsNamed("tab_closed").size(), eventsBefore);
}

TEST_F(RootCloseTabs, TheOnlyActivityTabIsResetInPlace) {
    // Gives the reset a source to select: the selection is emptied below, and 5001 has to be in it
    // after the close.
    const auto keys = plug(EndpointKind::source, "Keys", 5001);
    (void)keys;
    model->closeTab(model->tabs()[0], true);  // the studio tab
    const auto only = model->tabs()[0];
    ASSERT_TRUE(only->isActivity());
    only->setTitle("Monitor");
    const auto oldState = only->activityState();
    oldState->setSelectedSources({});
    oldState->history().append({note("Keys", 0x90, 60, 100)});
    only->setIsDirty(true);
    model->closeTab(only, true);
    ASSERT_EQ(model->tabs().size(), 1u);
    // Unlike a lone studio tab, the activity tab keeps its object, while its state object is
    // replaced.
    EXPECT_EQ(model->tabs()[0], only);
    EXPECT_EQ(only->title(), "Monitor");
    EXPECT_NE(only->activityState(), oldState);
    EXPECT_TRUE(only->activityState()->history().messages().empty());
    EXPECT_TRUE(only->activityState()->selectedSources().contains(5001));
    EXPECT_FALSE(only->isDirty());
    EXPECT_EQ(model->selectedTab(), only);
    EXPECT_FALSE(model->currentModular());
}

TEST_F(RootCloseTabs, MovingTabsReordersOnlyWithinTheStrip) {
    model->createTab(false, false);
    const auto a = model->tabs()[0], b = model->tabs()[1], c = model->tabs()[2];
    model->moveTab(0, 2);
    EXPECT_EQ(model->tabs(), (ActivityViewModel::TabList{b, c, a}));
    model->setIsDirty(false);
    // With three tabs, 3 is one past the last valid index, and {1, 1} is in range but moves
    // nothing. Each pair returns before the dirty flag is touched, as the check after the loop
    // confirms.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{{0, 3}, {1, 1}, {-1, 0}, {0, -1}, {3, 0}}) {
        model->moveTab(from, to);
        EXPECT_EQ(model->tabs(), (ActivityViewModel::TabList{b, c, a}));
    }
    EXPECT_FALSE(model->isDirty());
    model->moveTab(2, 0);
    EXPECT_EQ(model->tabs(), (ActivityViewModel::TabList{a, b, c}));
    EXPECT_TRUE(model->isDirty());
}

}  // namespace
}  // namespace qv
