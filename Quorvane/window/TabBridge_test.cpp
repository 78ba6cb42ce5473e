// The bridge between the root model's tabs and the pane kit, over a fake kit.
#include "Quorvane/window/TabBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv {
namespace {

// A kit that keeps tabs in a list, answers like the real one (asks before a
// creation, reports closes and selections synchronously) and records calls.
class FakeKit final : public ui::PaneHostControlling {
public:
    struct Tab {
        ui::PaneTab tab;
    };
    void setDelegate(ui::PaneHostDelegate* d) override { delegate = d; }
    // Counts the attempt first, so a declined creation adds to createCalls too. declineNext turns
    // the call down before the delegate is asked, which sets a refusal by the kit apart from one
    // by the bridge; neither adds the requested tab.
    std::optional<ui::PaneTabID> createTab(const std::string& title, const std::string& symbol, bool dirty,
                                           bool enabled, std::optional<ui::PaneID>) override {
        ++createCalls;
        if (declineNext > 0) {
            --declineNext;
            return std::nullopt;
        }
        if (delegate && !delegate->shouldCreateTab(*this)) return std::nullopt;
        tabs.push_back({ui::PaneTabID{UUID::random()}, title, symbol, dirty, enabled});
        return tabs.back().id;
    }
    // The tab leaves the list before the delegate hears of it, so inside didCloseTab the kit no
    // longer has it. The bridge's closes and a user's close take this same path, and the bridge
    // tells them apart by its syncing flag. An unknown id is neither counted nor reported.
    void closeTab(ui::PaneTabID id) override {
        const auto at = std::find_if(tabs.begin(), tabs.end(), [&](const auto& t) { return t.id == id; });
        if (at == tabs.end()) return;
        tabs.erase(at);
        ++closeCalls;
        if (delegate) delegate->didCloseTab(*this, id, pane);
    }
    // Reports every selection of a known tab, even of the one already selected; the cases that
    // count clicks rest on that. An unknown id changes nothing and reports nothing.
    void selectTab(ui::PaneTabID id) override {
        const auto at = std::find_if(tabs.begin(), tabs.end(), [&](const auto& t) { return t.id == id; });
        if (at == tabs.end()) return;
        selected = id;
        if (delegate) delegate->didSelectTab(*this, *at, pane);
    }
    // Fields left unset in the update keep their value, so an update without isEnabled leaves the
    // kit's flag alone.
    void updateTab(ui::PaneTabID id, const ui::PaneTabUpdate& u) override {
        for (auto& t : tabs) {
            if (t.id != id) continue;
            if (u.title) t.title = *u.title;
            if (u.symbol) t.symbol = *u.symbol;
            if (u.isDirty) t.isDirty = *u.isDirty;
            if (u.isEnabled) t.isEnabled = *u.isEnabled;
        }
    }
    std::vector<ui::PaneTabID> allTabIDs() const override {
        std::vector<ui::PaneTabID> ids;
        for (const auto& t : tabs) ids.push_back(t.id);
        return ids;
    }
    // The pointer goes into the tabs vector, so it holds until a tab is added or erased; null
    // means the kit has no such tab.
    const ui::PaneTab* find(ui::PaneTabID id) const {
        for (const auto& t : tabs)
            if (t.id == id) return &t;
        return nullptr;
    }
    // What the user would do in the kit itself: report a close of a tab.
    void userCloses(ui::PaneTabID id) { closeTab(id); }

    ui::PaneHostDelegate* delegate = nullptr;
    ui::PaneID pane{UUID::random()};
    std::vector<ui::PaneTab> tabs;
    std::optional<ui::PaneTabID> selected;
    int declineNext = 0;
    int createCalls = 0;
    int closeCalls = 0;
};

class TabBridgeTest : public testing::RootSessionFixture {
protected:
    // Nothing is synced here: the maps start empty and each case makes its own first syncTabs,
    // which lets a case set declineNext beforehand.
    void SetUp() override {
        makeSetUp();  // a studio tab (selected) and an activity tab
        kit = std::make_shared<FakeKit>();
        bridge = std::make_unique<TabBridge>(kit);
        bridge->setViewModel(model);
    }
    // at() throws for a tab without an entry, so cases that expect a missing entry look at count()
    // instead.
    ui::PaneTabID kitTabOf(const std::shared_ptr<AppTab>& tab) const { return bridge->tabIDMap().at(tab->id()); }
    // True when the two maps are inverses. The loop proves that each forward entry has its way
    // back; the size check catches a leftover on the other side, such as {A: 1} against {1: A, 2:
    // B}, which the loop alone would pass.
    bool mapsMirror() const {
        if (bridge->tabIDMap().size() != bridge->reverseMap().size()) return false;
        for (const auto& [id, kitID] : bridge->tabIDMap()) {
            const auto at = bridge->reverseMap().find(kitID);
            if (at == bridge->reverseMap().end() || at->second != id) return false;
        }
        return true;
    }

    std::shared_ptr<FakeKit> kit;
    std::unique_ptr<TabBridge> bridge;
};

TEST_F(TabBridgeTest, MirrorsTheModelAndTurnsKitReportsIntoModelCalls) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // Each entry runs on a freshly built fixture. A failed ASSERT inside run returns from that
    // lambda alone, so the loop still reaches its closing checks and the next case.
    const Case cases[] = {
        {"two model tabs give two kit tabs with their symbols and the selection",
         [this] {
             const auto clicks = this->eventsNamed("tab_clicked").size();
             // One syncTabs also pushes the selection, as the kit's selected tab is checked below
             // with no syncSelection call. The kit answers that push with a report, which would
             // count as a click if it reached the model.
             this->bridge->syncTabs(*this->model);
             ASSERT_EQ(this->kit->tabs.size(), 2u);
             const auto& studio = *this->kit->find(this->kitTabOf(this->model->tabs()[0]));
             const auto& activity = *this->kit->find(this->kitTabOf(this->model->tabs()[1]));
             EXPECT_EQ(studio.title, "Studio 1");
             EXPECT_EQ(studio.symbol, this->model->tabs()[0]->modular()->displayMode() == ModularDisplayMode::chains
                                          ? "rectangle.stack"
                                          : "point.3.connected.trianglepath.dotted");
             EXPECT_EQ(activity.symbol, "waveform");
             EXPECT_TRUE(activity.isEnabled);
             EXPECT_EQ(this->kit->selected, this->kitTabOf(this->model->tabs()[0]));
             EXPECT_EQ(this->eventsNamed("tab_clicked").size(), clicks);  // the kit's report was ignored
         }},
        {"a removed model tab closes its kit tab without asking the model",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto activity = this->model->tabs()[1];
             const auto kitID = this->kitTabOf(activity);
             this->model->setTabs({this->model->tabs()[0]});
             this->bridge->syncTabs(*this->model);
             EXPECT_EQ(this->kit->find(kitID), nullptr);
             EXPECT_EQ(this->alerts->shown().size(), 0u);
             EXPECT_EQ(this->bridge->tabIDMap().size(), 1u);
         }},
        {"reordering creates and closes nothing",
         [this] {
             this->bridge->syncTabs(*this->model);
             auto tabs = this->model->tabs();
             std::reverse(tabs.begin(), tabs.end());
             this->model->setTabs(tabs);
             this->bridge->syncTabs(*this->model);
             EXPECT_EQ(this->kit->createCalls, 2);
             EXPECT_EQ(this->kit->closeCalls, 0);
         }},
        {"titles, symbols and dirty flags follow, the enabled flag not",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto studio = this->model->tabs()[0];
             ui::PaneTabUpdate disable;
             disable.isEnabled = false;
             // Only the kit's copy is disabled, while the model tab is set enabled below. Had
             // updateTabs copied that flag, the last check would find true.
             this->kit->updateTab(this->kitTabOf(studio), disable);
             studio->setTitle("Renamed");
             studio->setIsDirty(true);
             studio->modular()->setDisplayMode(ModularDisplayMode::chains);
             studio->setEnabled(true);
             this->bridge->updateTabs(*this->model);
             const auto& kitTab = *this->kit->find(this->kitTabOf(studio));
             EXPECT_EQ(kitTab.title, "Renamed");
             EXPECT_TRUE(kitTab.isDirty);
             EXPECT_EQ(kitTab.symbol, "rectangle.stack");
             EXPECT_FALSE(kitTab.isEnabled);
         }},
        {"a selection in the strip selects the kit tab and calls selectTab once",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto clicks = this->eventsNamed("tab_clicked").size();
             const auto activity = this->model->tabs()[1];
             this->model->selectTab(activity);  // what the strip does
             // selectTab on the model gave the one click. Pushing the selection makes the kit
             // report it back, and without the syncing flag that echo would bring the count to
             // clicks + 2.
             this->bridge->syncSelection(*this->model);
             EXPECT_EQ(this->kit->selected, this->kitTabOf(activity));
             EXPECT_EQ(this->eventsNamed("tab_clicked").size(), clicks + 1);
         }},
        {"a kit report for the selected tab calls selectTab again",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto clicks = this->eventsNamed("tab_clicked").size();
             const auto studio = this->model->tabs()[0];
             // Outside a sync a report counts as the user's, and the bridge passes it on even when
             // that tab is already selected: two reports, two clicks.
             this->kit->selectTab(this->kitTabOf(studio));
             this->kit->selectTab(this->kitTabOf(studio));
             EXPECT_EQ(this->eventsNamed("tab_clicked").size(), clicks + 2);
             EXPECT_FALSE(this->bridge->isSyncing());
         }},
        {"a declined creation is tried again at the next sync",
         [this] {
             // The first creation is the studio tab's, so that is the one declined. The kit is
             // left with the activity tab, and the selected tab has no entry until the second sync
             // retries it and selects it.
             this->kit->declineNext = 1;
             this->bridge->syncTabs(*this->model);
             EXPECT_EQ(this->kit->tabs.size(), 1u);
             EXPECT_EQ(this->bridge->tabIDMap().count(this->model->tabs()[0]->id()), 0u);
             this->bridge->syncSelection(*this->model);  // the selected tab has no kit tab: nothing
             EXPECT_EQ(this->kit->selected, std::nullopt);
             this->bridge->syncTabs(*this->model);
             EXPECT_EQ(this->kit->tabs.size(), 2u);
             EXPECT_EQ(this->kit->selected, this->kitTabOf(this->model->tabs()[0]));
         }},
        {"an orphan kit tab is closed at the next sync",
         [this] {
             this->bridge->syncTabs(*this->model);
             // Put into the list directly: createTab would ask the bridge, which outside a sync
             // makes a model tab instead of leaving an orphan.
             this->kit->tabs.push_back({ui::PaneTabID{UUID::random()}, "Orphan", "waveform", false, true});
             this->bridge->syncTabs(*this->model);
             EXPECT_EQ(this->kit->tabs.size(), 2u);
             EXPECT_EQ(this->model->tabs().size(), 2u);
         }},
        {"a creation the kit starts on its own makes an activity tab instead",
         [this] {
             this->bridge->syncTabs(*this->model);
             // The bridge refuses the kit's tab and adds an activity tab to the model within the
             // same call. The sync that follows gives that one a kit tab, and the last check shows
             // it is also the selected one.
             EXPECT_EQ(this->kit->createTab("Kit's own", "plus", false, true, std::nullopt), std::nullopt);
             ASSERT_EQ(this->model->tabs().size(), 3u);
             EXPECT_TRUE(this->model->tabs().back()->isActivity());
             this->bridge->syncTabs(*this->model);
             EXPECT_EQ(this->kit->tabs.size(), 3u);
             EXPECT_EQ(this->kit->selected, this->kitTabOf(this->model->tabs().back()));
         }},
        {"reports while syncing select nothing and a close only drops the entries",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto clicks = this->eventsNamed("tab_clicked").size();
             const auto activity = this->model->tabs()[1];
             // Puts the bridge in the state of a pass under way. The close still has to drop both
             // map entries, since the kit tab is gone either way, but the model keeps its two tabs
             // and no question is shown.
             this->bridge->setSyncingForTesting(true);
             this->kit->selectTab(this->kitTabOf(activity));
             EXPECT_EQ(this->model->selectedTab(), this->model->tabs()[0]);
             this->kit->userCloses(this->kitTabOf(activity));
             EXPECT_TRUE(this->bridge->isSyncing());
             this->bridge->setSyncingForTesting(false);
             EXPECT_EQ(this->eventsNamed("tab_clicked").size(), clicks);
             EXPECT_EQ(this->alerts->shown().size(), 0u);
             EXPECT_EQ(this->model->tabs().size(), 2u);
             EXPECT_EQ(this->bridge->tabIDMap().count(activity->id()), 0u);
         }},
        {"an unknown id, a gone model tab or a gone model change nothing; a close still drops entries",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto clicks = this->eventsNamed("tab_clicked").size();
             this->bridge->didSelectTab(*this->kit, {ui::PaneTabID{UUID::random()}, "?", "", false, true},
                                        this->kit->pane);
             this->bridge->didCloseTab(*this->kit, ui::PaneTabID{UUID::random()}, this->kit->pane);
             EXPECT_EQ(this->bridge->tabIDMap().size(), 2u);

             const auto activity = this->model->tabs()[1];
             const auto kitID = this->kitTabOf(activity);
             auto kept = this->model->tabs();
             this->model->setTabs({kept[0]});  // gone from the model, the kit not told yet
             // The entry outlives its model tab until a sync or a close: this report finds no tab
             // to select and leaves the map at 2, while the close that follows drops the entry
             // without asking.
             this->bridge->didSelectTab(*this->kit, *this->kit->find(kitID), this->kit->pane);
             EXPECT_EQ(this->bridge->tabIDMap().size(), 2u);
             this->kit->userCloses(kitID);
             EXPECT_EQ(this->bridge->tabIDMap().size(), 1u);
             EXPECT_EQ(this->alerts->shown().size(), 0u);

             // Empties the bridge's weak pointer while the fixture still holds the model, so its
             // tabs and clicks can be counted at the end. Without a model the bridge lets the kit
             // create its own tab; that tab gets no entry, so closing the studio's leaves the map
             // empty.
             this->bridge->setViewModel(nullptr);
             const auto studioKit = this->kitTabOf(kept[0]);
             EXPECT_EQ(this->bridge->appTab(studioKit), nullptr);
             this->kit->selectTab(studioKit);
             EXPECT_EQ(this->kit->createTab("x", "", false, true, std::nullopt).has_value(), true);
             this->kit->userCloses(studioKit);
             EXPECT_TRUE(this->bridge->tabIDMap().empty());
             EXPECT_EQ(this->model->tabs().size(), 1u);
             EXPECT_EQ(this->eventsNamed("tab_clicked").size(), clicks);
         }},
        {"a close in the kit asks, and Close closes the model tab",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto activity = this->model->tabs()[1];
             this->alerts->answer("Close");
             this->kit->userCloses(this->kitTabOf(activity));
             EXPECT_EQ(this->alerts->shown().size(), 1u);
             EXPECT_EQ(this->model->tabs().size(), 1u);
             EXPECT_EQ(this->bridge->tabIDMap().size(), 1u);
             EXPECT_EQ(this->kit->tabs.size(), 1u);
         }},
        {"a cancelled close gets a new kit tab and entries at once",
         [this] {
             this->bridge->syncTabs(*this->model);
             const auto activity = this->model->tabs()[1];
             const auto oldKit = this->kitTabOf(activity);
             this->alerts->answer("Cancel");
             // By the time of the answer the kit has already erased oldKit, so keeping the model
             // tab takes a new kit tab with a new id. The bridge makes it within the report: no
             // syncTabs call follows here.
             this->kit->userCloses(oldKit);
             EXPECT_EQ(this->model->tabs().size(), 2u);
             ASSERT_EQ(this->bridge->tabIDMap().count(activity->id()), 1u);
             EXPECT_NE(this->kitTabOf(activity), oldKit);
             EXPECT_EQ(this->kit->tabs.size(), 2u);
             EXPECT_EQ(this->bridge->appTab(this->kitTabOf(activity)), activity);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once, so the first round throws that fixture away too;
        // gtest's own TearDown after the body takes the last one.
        TearDown();
        model->tearDown();
        for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
        std::filesystem::remove_all(dataHome);
        bridge.reset();
        // New alerts start with no questions shown, which the cases count from zero.
        alerts = std::make_shared<ui::testing::ScriptedAlerts>();
        SetUp();
        c.run();
        EXPECT_FALSE(bridge->isSyncing());
        EXPECT_TRUE(mapsMirror());
    }
}

TEST(TabBridgeKit, TheRealKitIsMadeWithItsBarHiddenAndNoSplits) {
    // The default constructor makes the real kit and registers the bridge as its delegate; over a
    // controller passed in, paneHost() would be null.
    TabBridge bridge;
    ASSERT_TRUE(bridge.paneHost());
    EXPECT_EQ(bridge.paneHost()->delegate(), &bridge);
    const auto& c = bridge.paneHost()->configuration();
    EXPECT_FALSE(c.showTabBar);
    EXPECT_FALSE(c.allowSplits);
    EXPECT_EQ(c.tabBarHeight, 33);
    EXPECT_EQ(c.animationDuration, 0.15);
    EXPECT_TRUE(bridge.tabIDMap().empty());
    EXPECT_FALSE(bridge.isSyncing());
}

}  // namespace
}  // namespace qv
