// The undo history: what it accepts, groups, undo and redo, configuration
// edits and the edited callback.
#include "Quorvane/canvas/CanvasUndoManager.h"

#include <gtest/gtest.h>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasEditingFixture.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"

namespace qv {
namespace {

using U = CanvasUndoCommand;
using Names = std::vector<std::string>;

class CanvasUndoHistory : public testing::CanvasEditingTest {
protected:
    // Casting to a reference throws std::bad_cast for a node of another kind, so a wrong id fails
    // the test at once.
    ArpProcessor& arpOf(const UUID& id) { return dynamic_cast<ArpProcessor&>(*canvas->node(id)->processor()); }
};

// One node and 100 wires make 101 groups, one more than the cap, so the oldest, the node's own
// add, is dropped.
TEST_F(CanvasUndoHistory, TheStackKeepsTheNewestHundredGroups) {
    const UUID a = node();
    // The far ends are random ids that belong to no node; the history only needs a hundred
    // separate edits.
    const UUID first = *canvas->addConnection(a, UUID::random());
    for (int i = 0; i < 99; ++i) (void)canvas->addConnection(a, UUID::random());
    ASSERT_EQ(history().undoStack().size(), CanvasUndoManager::kMaxUndoGroups);
    EXPECT_TRUE(history().undoStack().front().commands[0].as<U::ConnectionAdd>());
    EXPECT_EQ(history().undoStack().front().commands[0].as<U::ConnectionAdd>()->id, first);
    EXPECT_EQ(history().undoStack().back().description, "Add Connection");
    EXPECT_FALSE(history().undoStack().front().commands[0].as<U::NodeAdd>());  // the node's add is gone

    // A hundred undos use up the whole stack and take back every wire, but nothing is left that
    // could remove the node.
    for (int i = 0; i < 100; ++i) undo();
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(canvas->connections().empty());
    EXPECT_TRUE(canvas->node(a));  // its add fell off the stack
}

// The undone wire waits on the redo stack throughout, as the probe: each call that records nothing
// must leave it there, and the node added at the end must clear it.
TEST_F(CanvasUndoHistory, RecordDropsEmptyListsAndOnlyARealEditEmptiesTheRedoStack) {
    const UUID a = node(), b = node();
    (void)canvas->addConnection(a, b);
    undo();
    ASSERT_EQ(history().redoStack().size(), 1u);

    history().record({}, "Nothing");
    // The group opens and closes properly, but its two snapshots are equal, so endGroup returns
    // before accepting anything.
    history().beginGroup(*canvas, "No change");
    canvas->setZoom(3.0);  // not part of a snapshot
    history().endGroup(*canvas);
    EXPECT_EQ(history().redoStack().size(), 1u);
    EXPECT_EQ(descriptions(), (Names{"Add Transpose", "Add Transpose"}));

    // At depth 0 endGroup returns before it counts down, so the depth cannot go below zero.
    history().endGroup(*canvas);  // unmatched
    EXPECT_EQ(history().groupDepth(), 0);
    EXPECT_EQ(history().redoStack().size(), 1u);

    (void)node();
    EXPECT_TRUE(history().redoStack().empty());
}

TEST_F(CanvasUndoHistory, NestedGroupsRecordOneBulkReplaceUnderTheOuterDescription) {
    // The add inside records nothing of its own, since the depth is 2 by then. The first end only
    // brings the depth to 1, so the stack is still empty; the second compares and records.
    history().beginGroup(*canvas, "Insert Arp");
    history().beginGroup(*canvas, "Inner");
    EXPECT_EQ(history().groupDepth(), 2);
    ASSERT_TRUE(history().groupBeforeSnapshot());
    const UUID arp = canvas->addNode(ToolType::arp, {});
    history().endGroup(*canvas);
    EXPECT_TRUE(history().undoStack().empty());
    history().endGroup(*canvas);

    ASSERT_EQ(descriptions(), Names{"Insert Arp"});
    EXPECT_FALSE(history().groupBeforeSnapshot());
    EXPECT_EQ(history().groupDescription(), "Insert Arp");
    const auto& commands = history().undoStack()[0].commands;
    ASSERT_EQ(commands.size(), 1u);
    const auto* bulk = commands[0].as<U::BulkReplace>();
    ASSERT_TRUE(bulk);
    // The before snapshot was taken when the outer group opened, ahead of the add, so it holds no
    // nodes.
    EXPECT_TRUE(bulk->before.nodes.empty());
    ASSERT_EQ(bulk->after.nodes.size(), 1u);
    EXPECT_EQ(bulk->after.nodes[0].id, arp);
}

TEST_F(CanvasUndoHistory, ClearingHistoryLeavesAnOpenGroupOpen) {
    (void)node();
    // The group's before snapshot holds one node and outlives clearHistory. The second node makes
    // two, so closing the group finds a difference and records "Template" as the only entry.
    history().beginGroup(*canvas, "Template");
    history().clearHistory();
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_EQ(history().groupDepth(), 1);
    (void)node();
    history().endGroup(*canvas);
    EXPECT_EQ(descriptions(), Names{"Template"});
}

TEST_F(CanvasUndoHistory, UndoAndRedoEndWithOneRebuildAndNoneWithoutAnEngine) {
    const UUID a = node(), b = node();
    (void)posted();
    canvas->setSelectedNodeIDs({a, b});
    canvas->copySelection();
    canvas->paste();
    (void)posted();

    undo();
    auto names = postedNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "rebuildChains");
    // The rebuild is posted once after the loop over the group's commands, not once for each
    // command.
    EXPECT_EQ(std::count(names.begin(), names.end(), "rebuildChains"), 1);
    redo();
    names = postedNames();
    // Redo brings back the two pasted nodes, then rebuilds once.
    EXPECT_EQ(names, (Names{"addNode", "addNode", "rebuildChains"}));
    EXPECT_FALSE(history().isExecuting());

    // The canvas changes just the same with a null engine: after undo and redo there are two
    // originals and two copies, four nodes in all.
    history().undo(*canvas, nullptr);
    history().redo(*canvas, nullptr);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(canvas->nodes().size(), 4u);

    // What a replay makes others record is dropped, and the redo stack survives it.
    auto recorder = canvas->observeNodes([&](const CanvasState::NodeMap&) {
        // This observer tries to record in the middle of the undo, when isExecuting is set. Had
        // the rename been accepted, "Rename" would show up among the descriptions below.
        std::vector<CanvasUndoCommand> rename;
        rename.emplace_back(U::Rename{a, "Transpose", "Renamed"});
        history().record(std::move(rename), "Rename");
    });
    undo();
    recorder.reset();
    EXPECT_EQ(history().redoStack().size(), 1u);
    EXPECT_EQ(descriptions(), (Names{"Add Transpose", "Add Transpose"}));
}

TEST_F(CanvasUndoHistory, AKnobChangeBecomesAnEditGroupThatTheSessionUndoTakesBack) {
    const UUID arp = node(ToolType::arp);
    history().captureEditingSnapshots(*canvas);
    ASSERT_TRUE(history().editingSnapshots().contains(arp));
    const auto groups = history().undoStack().size();

    // The processor is changed directly, behind the canvas's back, so the history learns of it
    // only when recordConfigEdits compares the node with its baseline.
    arpOf(arp).modifyConfiguration([](ArpProcessorConfig& c) { c.octaveRange = 4; });
    // The session's Undo: pending edits first, then undo, then a new baseline.
    history().recordConfigEdits(*canvas);
    ASSERT_EQ(history().undoStack().size(), groups + 1);
    EXPECT_EQ(history().undoStack().back().description, "Edit Arp");
    const auto* edit = history().undoStack().back().commands[0].as<U::ToolConfig>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->nodeID, arp);
    history().undo(*canvas, nullptr);  // no engine: imported straight into the processor
    // Recording the edit made octave range 4 the baseline, and undo does not touch baselines.
    // Without a fresh capture, the next recordConfigEdits would see 1 against 4, take the undo
    // itself for an edit and empty the redo stack.
    history().captureEditingSnapshots(*canvas);
    EXPECT_EQ(arpOf(arp).configuration().octaveRange, 1);
    EXPECT_EQ(history().redoStack().back().description, "Edit Arp");

    // Nothing changed since the baseline: nothing recorded.
    history().recordConfigEdits(*canvas);
    EXPECT_EQ(history().undoStack().size(), groups);
}

TEST_F(CanvasUndoHistory, ANodeWithoutBaselineRecordsNothingAndGetsNone) {
    history().captureEditingSnapshots(*canvas);
    // Added after the capture, so the node has no baseline, and recordConfigEdit returns without
    // recording or creating one.
    const UUID arp = node(ToolType::arp);
    const auto groups = history().undoStack().size();
    arpOf(arp).modifyConfiguration([](ArpProcessorConfig& c) { c.latch = true; });
    history().recordConfigEdit(*canvas->node(arp));
    EXPECT_EQ(history().undoStack().size(), groups);
    EXPECT_FALSE(history().editingSnapshots().contains(arp));

    // A rename or a flag counts as an edit, a move does not.
    history().captureEditingSnapshots(*canvas);
    canvas->node(arp)->setPosition({500, 500});
    history().recordConfigEdit(*canvas->node(arp));
    EXPECT_EQ(history().undoStack().size(), groups);
    // Set on the node itself, not through the canvas, so the only group that can appear is the one
    // recordConfigEdit makes.
    canvas->node(arp)->setName("Bass arp");
    history().recordConfigEdit(*canvas->node(arp));
    EXPECT_EQ(history().undoStack().size(), groups + 1);
}

TEST_F(CanvasUndoHistory, BaselinesShareTheBytesOfAnUnchangedNode) {
    const UUID arp = node(ToolType::arp);
    history().captureEditingSnapshots(*canvas);
    // Holding the pointer keeps the old bytes alive, so a later capture cannot happen to land on
    // the same address. The comparisons below are of addresses, not of contents.
    const auto baseline = history().editingSnapshots().at(arp).configData;
    ASSERT_TRUE(baseline);
    history().captureEditingSnapshots(*canvas);
    EXPECT_EQ(history().editingSnapshots().at(arp).configData, baseline);  // the same object
    const auto snapshot = history().captureSnapshot(*canvas);
    EXPECT_EQ(snapshot.nodes[0].configData, baseline);
    arpOf(arp).modifyConfiguration([](ArpProcessorConfig& c) { c.gatePercent = 50; });
    // The changed gate gives different bytes, which can no longer share the baseline's object.
    EXPECT_NE(history().captureSnapshot(*canvas).nodes[0].configData, baseline);
}

// The running count is 2 for the nodes, 3 once the group closes, 5 after undo and redo, and 6
// after noteEdited. The refused wire, the unchanged flag, clearHistory and the undo on an empty
// stack add nothing.
TEST_F(CanvasUndoHistory, OnEditedFiresOncePerAcceptedGroupAndPerReplay) {
    int edits = 0;
    canvas->setOnEdited([&] { ++edits; });
    const UUID a = node(), b = node();
    EXPECT_EQ(edits, 2);
    (void)canvas->addConnection(a, a);  // refused
    canvas->setNodeEnabled(a, true);    // unchanged
    history().beginGroup(*canvas, "Chain");
    (void)canvas->addConnection(a, b);
    // The wire's own record is dropped while the group is open, so its edit is reported only when
    // the group closes.
    EXPECT_EQ(edits, 2);
    history().endGroup(*canvas);
    EXPECT_EQ(edits, 3);
    undo();
    redo();
    EXPECT_EQ(edits, 5);
    history().clearHistory();
    undo();  // nothing to undo
    EXPECT_EQ(edits, 5);
    canvas->noteEdited();
    EXPECT_EQ(edits, 6);
}

TEST_F(CanvasUndoHistory, ObserversHearOfEveryChange) {
    int changes = 0;
    auto subscription = history().observe([&] { ++changes; });
    (void)node();
    // Only growth is checked, because one operation may notify several times; undo, for one, does
    // so before and after its replay.
    EXPECT_GT(changes, 0);
    const int afterAdd = changes;
    // Dragging is already false and no group is open, so both calls return before they notify.
    history().setDragging(false);
    history().endGroup(*canvas);
    EXPECT_EQ(changes, afterAdd);
    undo();
    EXPECT_GT(changes, afterAdd);
}

}  // namespace
}  // namespace qv
