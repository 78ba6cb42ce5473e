/*
 * Checks how the pane host controller orders, selects, closes and updates its tabs, and what it
 * tells its delegate and change observers. A recording delegate logs callbacks as strings, so a
 * test can compare their order as well as their number. The tests attach the delegate or observer
 * at the point where they want logging to start, because anything reported earlier would end up in
 * the expected lists.
 */
#include "platform/ui/core/PaneHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::ui {
namespace {

// allowCreate is the answer given to creation requests; titles go into the log only for
// selections, closes are logged without an id.
struct RecordingDelegate : PaneHostDelegate {
    bool allowCreate = true;
    std::vector<std::string> calls;
    bool shouldCreateTab(PaneHostControlling&) override {
        calls.push_back("create?");
        return allowCreate;
    }
    void didCloseTab(PaneHostControlling&, PaneTabID, PaneID) override { calls.push_back("closed"); }
    void didSelectTab(PaneHostControlling&, const PaneTab& tab, PaneID) override {
        calls.push_back("selected " + tab.title);
    }
};

TEST(PaneHostController, CreatesAfterTheSelectedTabAndAsksTheDelegateFirst) {
    PaneHostController kit;
    RecordingDelegate delegate;
    kit.setDelegate(&delegate);
    const auto a = kit.createTab("A", "waveform", false, true, std::nullopt);
    const auto c = kit.createTab("C", "waveform", false, true, std::nullopt);
    // Going back to A makes the insertion point matter: B has to land between A and C, not at the
    // end.
    kit.selectTab(*a);
    const auto b = kit.createTab("B", "rectangle.stack", true, false, std::nullopt);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(kit.allTabIDs(), (std::vector<PaneTabID>{*a, *b, *c}));
    EXPECT_EQ(kit.selectedTabID(), b);
    EXPECT_EQ(kit.tab(*b)->symbol, "rectangle.stack");
    EXPECT_TRUE(kit.tab(*b)->isDirty);
    EXPECT_FALSE(kit.tab(*b)->isEnabled);

    delegate.allowCreate = false;
    delegate.calls.clear();
    EXPECT_EQ(kit.createTab("D", "waveform", false, true, std::nullopt), std::nullopt);
    // A refused creation stops at the question: no tab is added and no selection is reported.
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"create?"});
    EXPECT_EQ(kit.tabs().size(), 3u);
}

TEST(PaneHostController, ClosingTheSelectedTabSelectsItsNeighbourAndReportsTheClose) {
    PaneHostController kit;
    RecordingDelegate delegate;
    const auto a = kit.createTab("A", "s", false, true, std::nullopt);
    const auto b = kit.createTab("B", "s", false, true, std::nullopt);
    const auto c = kit.createTab("C", "s", false, true, std::nullopt);
    // Attached after the tabs exist, so no "create?" entries come before the calls compared below.
    kit.setDelegate(&delegate);
    kit.selectTab(*b);
    int changes = 0;
    auto sub = kit.observeChanges([&] { ++changes; });
    kit.closeTab(*b);
    EXPECT_EQ(kit.selectedTabID(), c);
    // The move of the selection from B to C is not reported as a selection; the close is the one
    // callback.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"selected B", "closed"}));
    EXPECT_EQ(changes, 1);
    kit.closeTab(*b);  // unknown now
    kit.closeTab(*c);
    // C was the last tab, so with nothing to its right the selection falls back to the left, on A.
    EXPECT_EQ(kit.selectedTabID(), a);
    kit.closeTab(*a);
    EXPECT_EQ(kit.selectedTabID(), std::nullopt);
    EXPECT_TRUE(kit.allTabIDs().empty());
}

TEST(PaneHostController, UpdatesOnlyTheGivenFields) {
    PaneHostController kit;
    const auto a = kit.createTab("A", "waveform", false, true, std::nullopt);
    int changes = 0;
    auto sub = kit.observeChanges([&] { ++changes; });
    PaneTabUpdate rename;
    rename.title = "Renamed";
    rename.isDirty = true;
    kit.updateTab(*a, rename);
    EXPECT_EQ(*kit.tab(*a), (PaneTab{*a, "Renamed", "waveform", true, true}));
    PaneTabUpdate same;
    same.title = "Renamed";
    kit.updateTab(*a, same);  // no change, no notice
    // An id that belongs to no tab is ignored, so the count stays at the one real change.
    kit.updateTab(PaneTabID{UUID::random()}, rename);
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace qv::ui
