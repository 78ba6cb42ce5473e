/*
 * Switches tabs on and off and checks both sides of the effect: the flags on the canvas nodes and
 * the commands queued for an engine that is left idle so that its queue can be read. The fixture
 * builds a studio with one node on and one off, lets the model see it enabled, and drains the
 * queue. From there flip() sets the tab's flag and has the model apply it. Reading the commands
 * also empties the queue, so the order of those reads matters.
 */
#include <gtest/gtest.h>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"

namespace qv {
namespace {

class EnablingTabs : public testing::StudioEditingFixture {
protected:
    void SetUp() override {
        m = studio(ModularDisplayMode::modular);
        tab = model->tabs().back();
        engine = idle(*m);
        a = canvasOf(*m)->addNode(ToolType::transpose, {0, 0});
        b = canvasOf(*m)->addNode(ToolType::arp, {200, 0});
        // One node is off by choice, which tells restoring the nodes apart from simply switching
        // them on.
        canvasOf(*m)->setNodeEnabled(b, false, false);
        // Records the tab as last seen enabled, so the first flip counts as a change.
        model->applyTabEnabledChanges();
        (void)commands(*engine);
    }
    void flip(bool enabled) {
        tab->setEnabled(enabled);
        model->applyTabEnabledChanges();
    }
    bool on(const UUID& id) { return node(*m, id).isEnabled(); }

    std::shared_ptr<Modular> m;
    std::shared_ptr<AppTab> tab;
    std::shared_ptr<EngineThread> engine;
    UUID a, b;
};

TEST_F(EnablingTabs, AStudioSwitchedOffAndOnGetsItsNodesOwnChoicesBack) {
    flip(false);
    EXPECT_FALSE(on(a));
    EXPECT_FALSE(on(b));
    // The nodes come first, in canvas order, and the command for the whole studio comes last.
    EXPECT_EQ(commands(*engine), (std::vector<EngineCommand>{EngineCommand::SetNodeEnabled{a, false},
                                                             EngineCommand::SetNodeEnabled{b, false},
                                                             EngineCommand::SetModularEnabled{false}}));
    EXPECT_EQ(model->lastKnownTabEnabled.at(tab->id()), false);

    // Added while off: it has no record and comes back on.
    const UUID c = canvasOf(*m)->addNode(ToolType::chord, {400, 0});
    // Switched off by hand, so that its return to on is visible as a change.
    canvasOf(*m)->setNodeEnabled(c, false, false);
    // A second disable keeps the first record.
    model->setStudioEnabled(false, *m, *canvasOf(*m));
    // A record retaken by the second disable would show a as false and would contain c.
    EXPECT_EQ(model->preDisableCanvasNodeEnabledState.at(m->id()), (std::map<UUID, bool>{{a, true}, {b, false}}));
    (void)commands(*engine);

    flip(true);
    EXPECT_TRUE(on(a));
    EXPECT_FALSE(on(b));
    EXPECT_TRUE(on(c));
    EXPECT_EQ(commands(*engine).back(), EngineCommand{EngineCommand::SetModularEnabled{true}});
    // The record is dropped once used, so the next disable notes fresh choices.
    EXPECT_FALSE(model->preDisableCanvasNodeEnabledState.contains(m->id()));
    // Unchanged flags do nothing.
    model->applyTabEnabledChanges();
    EXPECT_TRUE(commands(*engine).empty());
}

TEST_F(EnablingTabs, ASessionSavedWhileAStudioIsOffKeepsEachNodesOwnFlag) {
    flip(false);
    const UUID c = canvasOf(*m)->addNode(ToolType::chord, {400, 0});
    canvasOf(*m)->setNodeEnabled(c, false, false);
    model->markDirty();
    const auto saved = ModularDocument::read(stateFile());
    ASSERT_TRUE(saved);
    std::map<UUID, bool> flags;
    for (const auto& n : saved->modulars.back().nodes) flags[n.id] = n.isEnabled;
    // The document takes a and b from the record. The new node has none and is saved as on,
    // although its live flag is off.
    EXPECT_EQ(flags, (std::map<UUID, bool>{{a, true}, {b, false}, {c, true}}));
    EXPECT_FALSE(on(a));  // the live canvas stays off
}

TEST_F(EnablingTabs, ActivityTabsPauseThemselvesAndTheModelOnlyWhenSelected) {
    const auto selected = model->createActivityTab(true);
    const auto other = model->createActivityTab(false);
    selected->setEnabled(false);
    model->applyTabEnabledChanges();
    EXPECT_TRUE(model->isPaused);
    EXPECT_TRUE(selected->activityState()->isPaused());

    selected->setEnabled(true);
    model->applyTabEnabledChanges();
    EXPECT_FALSE(model->isPaused);
    other->setEnabled(false);
    model->applyTabEnabledChanges();
    // Pausing a tab that is not selected must leave the model's own flag alone.
    EXPECT_FALSE(model->isPaused);
    EXPECT_TRUE(other->activityState()->isPaused());
    EXPECT_FALSE(selected->activityState()->isPaused());

    // Closed tabs leave the record.
    auto tabs = model->tabs();
    std::erase(tabs, other);
    model->setTabs(tabs);
    model->applyTabEnabledChanges();
    EXPECT_FALSE(model->lastKnownTabEnabled.contains(other->id()));
}

TEST_F(EnablingTabs, AStudioOffBeforeItWasEverSeenIsDisabledAtOnce) {
    const auto later = studio(ModularDisplayMode::modular);
    DocumentBridge::deactivateModular(*later);
    later->setEnabled(false);
    // An unseen tab counts as last seen enabled, so being off is already a change. The studio must
    // be activated first, because without a canvas there are no nodes to record.
    model->applyTabEnabledChanges();
    ASSERT_TRUE(later->canvasState());  // activated first
    EXPECT_TRUE(model->preDisableCanvasNodeEnabledState.contains(later->id()));
}

}  // namespace
}  // namespace qv
