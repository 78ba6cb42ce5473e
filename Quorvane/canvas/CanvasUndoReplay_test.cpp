// Undo and redo replayed onto the canvas and its engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasEditingFixture.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"

namespace qv {
namespace {

using C = EngineCommand;
using U = CanvasUndoCommand;
using Names = std::vector<std::string>;

class CanvasUndoReplay : public testing::CanvasEditingTest {};

// The node gets something of every kind to lose: two wires, a value wire, a binding, a changed
// pattern, a cleared enabled flag and the selection. All but the selection must return.
TEST_F(CanvasUndoReplay, UndoingADeletionBringsTheNodeBackWholeUnderItsId) {
    const UUID in = node(ToolType::midiIn), arp = node(ToolType::arp), out = node(ToolType::midiOut);
    const UUID lfo = node(ToolType::lfo);
    const UUID w1 = *canvas->addConnection(in, arp), w2 = *canvas->addConnection(arp, out);
    const UUID value = *canvas->addValueConnection(lfo, arp, "gate");
    const MIDILearnBinding binding{21, "isEnabled", 0.0, 1.0, MIDILearnTriggerMode::toggle};
    setMIDILearnBinding(binding, arp);
    // Holding the old processor keeps its address in use, so the later inequality proves that a
    // new object was made.
    const auto old = canvas->node(arp)->processor();
    dynamic_cast<ArpProcessor&>(*old).modifyConfiguration([](ArpProcessorConfig& c) { c.pattern = 2; });
    canvas->setNodeEnabled(arp, false);
    canvas->setSelectedNodeIDs({arp});
    canvas->deleteSelection();
    // The deletion has emptied the store, so the binding found after the undo can only come from
    // the snapshot.
    EXPECT_TRUE(midiLearnBindingsForNode(arp)->empty());
    (void)posted();

    undo();
    const auto back = canvas->node(arp);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isEnabled());
    ASSERT_TRUE(back->processor());
    EXPECT_NE(back->processor(), old);
    EXPECT_FALSE(back->processor()->isEnabled());
    EXPECT_EQ(dynamic_cast<ArpProcessor&>(*back->processor()).configuration().pattern, 2);
    EXPECT_FALSE(back->isSelected());
    EXPECT_TRUE(canvas->selectedNodeIDs().empty());
    // The nodes were made as in, arp, out, lfo; the restored one is appended, which gives in, out,
    // lfo, arp.
    EXPECT_EQ(canvas->nodeOrder().back(), arp);
    EXPECT_TRUE(canvas->connections().contains(w1));
    EXPECT_TRUE(canvas->connections().contains(w2));
    EXPECT_TRUE(canvas->valueConnections().contains(value));
    EXPECT_EQ(midiLearnBindingsForNode(arp)->at("isEnabled"), binding);

    const auto commands = posted();
    // The node has to be announced before its wires. The rebuild at the end belongs to the undo as
    // a whole, not to the replayed command.
    EXPECT_EQ(testing::commandNames(commands),
              (Names{"addNode", "addConnection", "addConnection", "addValueConnection", "rebuildChains"}));
    // Canvas and engine must share one processor, or edits on one side would never reach the
    // other.
    EXPECT_EQ(commands[0].as<C::AddNode>()->processor->processor, back->processor());
    // Bindings live in a store outside the canvas, so the test clears its own entry.
    removeAllMIDILearnBindings(arp);
}

// The id has to survive the round trip because other recorded commands refer to it; the processor
// does not.
TEST_F(CanvasUndoReplay, RedoingAnAddBringsTheSameIdWithANewProcessor) {
    const UUID id = node(ToolType::arp);
    const auto first = canvas->node(id)->processor();
    undo();
    EXPECT_FALSE(canvas->node(id));
    EXPECT_EQ(postedNames(), (Names{"removeNode", "rebuildChains"}));
    redo();
    ASSERT_TRUE(canvas->node(id));
    EXPECT_NE(canvas->node(id)->processor(), first);
    EXPECT_EQ(postedNames(), (Names{"addNode", "rebuildChains"}));
}

TEST_F(CanvasUndoReplay, RedoingADeletionRemovesTheWiresPresentNow) {
    const UUID a = node(), b = node(), c = node();
    (void)canvas->addConnection(a, b);
    canvas->removeNode(b);
    undo();
    // Wires that reach the model without a record of their own, as a compound edit's do.
    const UUID later = UUID::random(), laterValue = UUID::random();
    // These setters bypass the undo history, so the recorded deletion of b knows nothing of the
    // two wires.
    canvas->setConnection({later, b, c});
    canvas->setValueConnection({laterValue, c, b, "amount"});
    (void)posted();

    redo();
    EXPECT_FALSE(canvas->node(b));
    // The recorded wire from a to b and the later one from b to c must both be gone, although the
    // command lists only the first.
    EXPECT_TRUE(canvas->connections().empty());
    EXPECT_TRUE(canvas->valueConnections().empty());
    // The wires vanish without commands of their own; removeNode covers them.
    EXPECT_EQ(postedNames(), (Names{"removeNode", "rebuildChains"}));
}

// Calls revert and apply directly, without the history around them, so the posted lists show the
// bare commands with no rebuildChains at the end.
TEST_F(CanvasUndoReplay, CommandsOfMissingNodesChangeOnlyWhatTheyCan) {
    const UUID gone = UUID::random(), other = node();
    CanvasUndoManager::revert(U::Rename{gone, "Old", "New"}, *canvas, engine.get());
    CanvasUndoManager::revert(U::NodeMove{gone, {1, 1}, {2, 2}}, *canvas, engine.get());
    EXPECT_TRUE(posted().empty());

    // The engine hears of the flag even when the node is gone.
    CanvasUndoManager::revert(U::ToggleEnabled{gone, true}, *canvas, engine.get());
    const auto commands = posted();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(*commands[0].as<C::SetNodeEnabled>(), (C::SetNodeEnabled{gone, true}));

    // A wire to a deleted node is stored anyway.
    const UUID wire = UUID::random();
    CanvasUndoManager::revert(U::ConnectionDelete{wire, other, gone}, *canvas, engine.get());
    EXPECT_TRUE(canvas->connections().contains(wire));
    EXPECT_EQ(postedNames(), Names{"addConnection"});

    // Moves and renames of a node that exists.
    CanvasUndoManager::revert(U::NodeMove{other, {5, 6}, {7, 8}}, *canvas, engine.get());
    CanvasUndoManager::apply(U::Rename{other, "Old", "New"}, *canvas, engine.get());
    EXPECT_EQ(canvas->node(other)->position(), (CanvasPoint{5, 6}));
    EXPECT_EQ(canvas->node(other)->name(), "New");
    EXPECT_TRUE(posted().empty());
}

TEST_F(CanvasUndoReplay, ANodeSnapshotAppliesItsConfigurationThroughTheEngineOrDirectly) {
    const UUID arp = node(ToolType::arp);
    auto& n = *canvas->node(arp);
    // Taken before the processor is changed below, so the snapshot holds an octave range of 1
    // while the live processor has 3. Whichever value is read later tells whether the import has
    // happened.
    auto snapshot = CanvasNodeSnapshot::of(n);
    snapshot.name = "Edited";
    snapshot.isEnabled = false;
    auto& processor = dynamic_cast<ArpProcessor&>(*n.processor());
    processor.modifyConfiguration([](ArpProcessorConfig& c) { c.octaveRange = 3; });

    CanvasUndoManager::applyNodeSnapshot(snapshot, n, engine.get());
    EXPECT_EQ(n.name(), "Edited");
    EXPECT_FALSE(n.isEnabled());
    EXPECT_TRUE(processor.isEnabled());  // the processor follows only through setNodeEnabled
    auto commands = posted();
    ASSERT_EQ(commands.size(), 1u);
    const auto* applied = commands[0].as<C::ApplyToolConfigData>();
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->configData, *snapshot.configData);
    EXPECT_TRUE(applied->needsRebuild);
    EXPECT_EQ(processor.configuration().octaveRange, 3);  // the engine imports it

    // Without an engine the import is immediate, and the range drops from 3 to 1.
    CanvasUndoManager::applyNodeSnapshot(snapshot, n, nullptr);
    EXPECT_EQ(processor.configuration().octaveRange, 1);

    // With no configuration data there is nothing to import, so the engine only hears that the
    // configuration changed. Without an engine as well, nothing is posted.
    snapshot.configData = nullptr;
    CanvasUndoManager::applyNodeSnapshot(snapshot, n, engine.get());
    commands = posted();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(*commands[0].as<C::ToolConfigChanged>(), (C::ToolConfigChanged{arp, true}));
    CanvasUndoManager::applyNodeSnapshot(snapshot, n, nullptr);
    EXPECT_TRUE(posted().empty());
}

// The group is undone as one replacement of the canvas: before it there are a, b and the wire
// between them, after it a, b, arp and a wire from a to arp.
TEST_F(CanvasUndoReplay, UndoingABulkReplaceRemovesEveryNodeBeforeAddingAny) {
    const UUID a = node(), b = node();
    const UUID wire = *canvas->addConnection(a, b);
    canvas->setSelectedConnectionID(wire);
    const auto processorA = canvas->node(a)->processor();
    history().beginGroup(*canvas, "Insert Arp");
    const UUID arp = canvas->addNode(ToolType::arp, {});
    canvas->removeConnection(wire);
    (void)canvas->addConnection(a, arp);
    canvas->setName("Renamed");
    history().endGroup(*canvas);
    // Selects something other than the original wire, so the check after the undo can tell a
    // selection left alone from one restored.
    canvas->setSelectedConnectionID(UUID::random());
    // Read back from the canvas rather than assumed, so the comparison holds whatever the canvas
    // makes of an unknown id.
    const auto kept = canvas->selectedConnectionID();
    (void)posted();

    undo();
    // Three removals for a, b and arp, then two additions and one wire for the state before the
    // group. Mixed with the additions, a removal could hit a node just restored under the same id.
    EXPECT_EQ(postedNames(), (Names{"removeNode", "removeNode", "removeNode", "addNode", "addNode", "addConnection",
                                    "rebuildChains"}));
    EXPECT_EQ(canvas->nodeOrder(), (std::vector<UUID>{a, b}));
    EXPECT_EQ(canvas->name(), "Studio");
    EXPECT_TRUE(canvas->connections().contains(wire));
    EXPECT_NE(canvas->node(a)->processor(), processorA);  // every node gets a new processor
    EXPECT_EQ(canvas->selectedConnectionID(), kept);
    EXPECT_TRUE(canvas->selectedNodeIDs().empty());

    redo();
    // The redo restores the after state in its recorded order, so arp is last again.
    EXPECT_EQ(canvas->nodeOrder(), (std::vector<UUID>{a, b, arp}));
    EXPECT_EQ(canvas->name(), "Renamed");
    EXPECT_FALSE(canvas->connections().contains(wire));
}

}  // namespace
}  // namespace qv
