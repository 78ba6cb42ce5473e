// The canvas's graph edits: model, posted commands and undo records.
#include <gtest/gtest.h>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasEditingFixture.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv {
namespace {

using C = EngineCommand;
using U = CanvasUndoCommand;
using Names = std::vector<std::string>;

// The derived class gives the suite its name. The tests rely on two habits of the fixture: reading
// posted() or postedNames() empties what was collected, and nodes made with node() leave undo
// groups but no commands to read.
class CanvasEditing : public testing::CanvasEditingTest {};

TEST_F(CanvasEditing, AddingANodeSelectsOnlyItAndPostsItsOwnProcessor) {
    const UUID a = node(), b = node(), c = node();
    canvas->setSelectedNodeIDs({a, b, c});
    const UUID arp = canvas->addNode(ToolType::arp, {120, 80});

    EXPECT_EQ(canvas->selectedNodeIDs(), std::set<UUID>{arp});
    const auto n = canvas->node(arp);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name(), "Arp");
    EXPECT_EQ(n->position(), (CanvasPoint{120, 80}));
    EXPECT_EQ(n->size(), defaultNodeSize(ToolType::arp));
    EXPECT_TRUE(n->isEnabled());
    EXPECT_EQ(canvas->nodeOrder().back(), arp);
    EXPECT_TRUE(canvas->runtime().nodeStates.contains(arp));

    // Only addNode's command shows up here; the three nodes made by the helper do not count.
    const auto commands = posted();
    ASSERT_EQ(commands.size(), 1u);
    const auto* add = commands[0].as<C::AddNode>();
    ASSERT_TRUE(add);
    EXPECT_EQ(add->nodeID, arp);
    EXPECT_EQ(add->type, ToolType::arp);
    ASSERT_TRUE(add->processor);
    // Compares pointers: the engine must be handed the very object the node holds, not an equal
    // one.
    EXPECT_EQ(add->processor->processor, n->processor());

    // Three groups from the helper's nodes plus one from addNode make four.
    ASSERT_EQ(history().undoStack().size(), 4u);
    const auto& group = history().undoStack().back();
    EXPECT_EQ(group.description, "Add Arp");
    ASSERT_EQ(group.commands.size(), 1u);
    const auto* record = group.commands[0].as<U::NodeAdd>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->snapshot.id, arp);
    EXPECT_TRUE(record->snapshot.configData);
}

TEST_F(CanvasEditing, NewNodesTakeTheFirstFreeNumberedName) {
    const UUID first = node(ToolType::chord);
    const UUID second = node(ToolType::chord);
    EXPECT_EQ(canvas->node(first)->name(), "Chord Builder");
    EXPECT_EQ(canvas->node(second)->name(), "Chord Builder 2");
    // Renaming the second node frees "Chord Builder 2", so the third node takes that name instead
    // of moving on to a 3.
    canvas->node(second)->setName("Pad chords");
    EXPECT_EQ(canvas->node(node(ToolType::chord))->name(), "Chord Builder 2");
}

TEST_F(CanvasEditing, PortFlagsFollowTheKind) {
    struct Case {
        ToolType type;
        bool input, output, valueOutput;
    };
    // One kind for each pattern: output only, input only, no ports at all, value output only, and
    // MIDI both ways.
    for (const Case& c : {Case{ToolType::midiIn, false, true, false}, Case{ToolType::midiOut, true, false, false},
                          Case{ToolType::notes, false, false, false}, Case{ToolType::constant, false, false, true},
                          Case{ToolType::transpose, true, true, false}}) {
        const auto n = canvas->node(node(c.type));
        SCOPED_TRACE(std::string(displayName(c.type)));
        EXPECT_EQ(n->hasInput(), c.input);
        EXPECT_EQ(n->hasOutput(), c.output);
        EXPECT_EQ(n->hasValueOutput(), c.valueOutput);
    }
    EXPECT_FALSE(canvas->node(node(ToolType::lfo))->valueInputPorts().empty());
}

TEST_F(CanvasEditing, EnablingRecordsTheKindsNameAndThePreviousFlag) {
    const UUID arp = node(ToolType::arp);
    // The custom name is set so that the description checked below can only come from the kind:
    // "Disable Arp", not "Disable Lead".
    canvas->node(arp)->setName("Lead");
    const auto groups = history().undoStack().size();

    // A new node is already enabled, so this call must neither post nor record.
    canvas->setNodeEnabled(arp, true);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(history().undoStack().size(), groups);

    canvas->setNodeEnabled(arp, false);
    EXPECT_FALSE(canvas->node(arp)->isEnabled());
    const auto commands = posted();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(*commands[0].as<C::SetNodeEnabled>(), (C::SetNodeEnabled{arp, false}));
    ASSERT_EQ(history().undoStack().size(), groups + 1);
    EXPECT_EQ(history().undoStack().back().description, "Disable Arp");
    const auto* toggle = history().undoStack().back().commands[0].as<U::ToggleEnabled>();
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->nodeID, arp);
    // The record holds the flag from before the change, true, since that is what undo has to
    // restore.
    EXPECT_TRUE(toggle->oldValue);

    // Without an undo record the command still goes out, but the stack stays at groups + 1.
    canvas->setNodeEnabled(arp, true, /*recordUndo=*/false);
    EXPECT_EQ(postedNames(), Names{"setNodeEnabled"});
    EXPECT_EQ(history().undoStack().size(), groups + 1);
    canvas->setNodeEnabled(UUID::random(), false);
    EXPECT_TRUE(posted().empty());
}

// Once detached, the post step is skipped, yet selection, wires and undo groups must come out the
// same as with an engine.
TEST_F(CanvasEditing, WithoutAnEngineEditsStillChangeTheModelAndRecord) {
    canvas->detach();
    const UUID a = canvas->addNode(ToolType::midiIn, {});
    const UUID b = canvas->addNode(ToolType::midiOut, {});
    EXPECT_EQ(canvas->selectedNodeIDs(), std::set<UUID>{b});
    EXPECT_TRUE(canvas->addConnection(a, b));
    EXPECT_EQ(descriptions(), (Names{"Add MIDI In", "Add MIDI Out", "Add Connection"}));
    EXPECT_TRUE(posted().empty());
}

// While a group is open the edit changes the canvas at once but adds nothing to the undo stack.
// Closing it leaves one group under the title given to beginGroup, and "Add Arp" does not appear.
TEST_F(CanvasEditing, InsideAnOpenGroupAnEditLeavesNoGroupOfItsOwn) {
    history().beginGroup(*canvas, "Insert Arp");
    const UUID arp = canvas->addNode(ToolType::arp, {});
    EXPECT_TRUE(canvas->node(arp));
    EXPECT_TRUE(history().undoStack().empty());
    history().endGroup(*canvas);
    EXPECT_EQ(descriptions(), Names{"Insert Arp"});
}

TEST_F(CanvasEditing, WiresRefuseSelfDuplicatesAndCycles) {
    const UUID a = node(), b = node(), c = node();
    const auto groups = history().undoStack().size();
    EXPECT_FALSE(canvas->addConnection(a, a));
    const auto ab = canvas->addConnection(a, b);
    ASSERT_TRUE(ab);
    // This read also clears the first addConnection, which is why the later check sees two names
    // although three wires were made.
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_FALSE(canvas->addConnection(a, b));
    EXPECT_FALSE(canvas->addConnection(b, a));
    ASSERT_TRUE(canvas->addConnection(b, c));
    EXPECT_TRUE(canvas->wouldCreateCycle(c, a));
    EXPECT_FALSE(canvas->addConnection(c, a));
    // Allowed although a already reaches c through b: a shortcut in the same direction closes no
    // loop.
    EXPECT_TRUE(canvas->addConnection(a, c));
    EXPECT_EQ(postedNames(), (Names{"addConnection", "addConnection"}));
    // The three accepted wires, a to b, b to c and a to c, each leave a group; the four refusals
    // leave none.
    EXPECT_EQ(history().undoStack().size(), groups + 3);
    EXPECT_EQ(history().undoStack().back().description, "Add Connection");

    // Value wires do not count towards cycles, and have no duplicate test.
    EXPECT_TRUE(canvas->addValueConnection(c, a, "amount"));
    EXPECT_TRUE(canvas->addValueConnection(c, a, "amount"));
    EXPECT_FALSE(canvas->addValueConnection(a, a, "amount"));
    EXPECT_FALSE(canvas->wouldCreateCycle(a, c));  // c reaches a over a value wire only
    EXPECT_EQ(canvas->valueConnections().size(), 2u);
    EXPECT_EQ(postedNames(), (Names{"addValueConnection", "addValueConnection"}));
    EXPECT_EQ(history().undoStack().back().description, "Add Value Connection");
}

TEST_F(CanvasEditing, RemovingWiresPostsAlwaysAndRecordsOnlyKnownOnes) {
    const UUID a = node(), b = node(), lfo = node(ToolType::lfo);
    const UUID wire = *canvas->addConnection(a, b);
    const UUID value = *canvas->addValueConnection(lfo, b, "amount");
    (void)posted();
    const auto groups = history().undoStack().size();

    // An id the canvas never had is still sent to the engine, but there is no wire to describe, so
    // no undo group follows.
    canvas->removeConnection(UUID::random());
    EXPECT_EQ(postedNames(), Names{"removeConnection"});
    EXPECT_EQ(history().undoStack().size(), groups);

    // Both wires are selected first to show that removing a wire also clears the selection
    // pointing at it.
    canvas->setSelectedConnectionID(wire);
    canvas->setSelectedValueConnectionID(value);
    canvas->removeConnection(wire);
    canvas->removeValueConnection(value);
    EXPECT_TRUE(canvas->connections().empty());
    EXPECT_TRUE(canvas->valueConnections().empty());
    EXPECT_FALSE(canvas->selectedConnectionID());
    EXPECT_FALSE(canvas->selectedValueConnectionID());
    EXPECT_EQ(postedNames(), (Names{"removeConnection", "removeValueConnection"}));
    const auto& stack = history().undoStack();
    ASSERT_EQ(stack.size(), groups + 2);
    // The stack had groups entries before, so index groups is the first removal and groups + 1 the
    // second.
    EXPECT_EQ(stack[groups].description, "Delete Connection");
    const auto* midi = stack[groups].commands[0].as<U::ConnectionDelete>();
    ASSERT_TRUE(midi);
    EXPECT_EQ(midi->sourceNodeID, a);
    EXPECT_EQ(midi->targetNodeID, b);
    EXPECT_EQ(stack[groups + 1].description, "Delete Value Connection");
    EXPECT_EQ(stack[groups + 1].commands[0].as<U::ValueConnectionDelete>()->portID, "amount");
}

TEST_F(CanvasEditing, RemovingTheMiddleNodeTakesBothWiresInOneGroup) {
    // Node b is the target of one MIDI wire and of the value wire, and the source of the other
    // MIDI wire, so both ends of the touches test are exercised.
    const UUID a = node(), b = node(), c = node(), lfo = node(ToolType::lfo);
    const UUID ab = *canvas->addConnection(a, b);
    (void)*canvas->addConnection(b, c);
    (void)canvas->addValueConnection(lfo, b, "amount");
    canvas->setSelectedNodeIDs({a, b});
    canvas->setSelectedConnectionID(ab);
    (void)posted();
    const auto groups = history().undoStack().size();

    canvas->removeNode(b);
    EXPECT_FALSE(canvas->node(b));
    EXPECT_TRUE(canvas->connections().empty());
    EXPECT_TRUE(canvas->valueConnections().empty());
    EXPECT_EQ(canvas->selectedNodeIDs(), std::set<UUID>{a});
    EXPECT_EQ(canvas->selectedConnectionID(), ab);  // left as it was
    EXPECT_EQ(std::count(canvas->nodeOrderRef().begin(), canvas->nodeOrderRef().end(), b), 0);
    EXPECT_FALSE(canvas->runtime().nodeStates.contains(b));
    // No wire removals are posted: the engine drops a removed node's wires itself, so one command
    // covers the node and its three wires.
    EXPECT_EQ(postedNames(), Names{"removeNode"});

    ASSERT_EQ(history().undoStack().size(), groups + 1);
    EXPECT_EQ(history().undoStack().back().description, "Delete Transpose");
    const auto* record = history().undoStack().back().commands[0].as<U::NodeDelete>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->snapshot.id, b);
    // Undo needs every wire that went with the node: a to b and b to c here, and the one from the
    // lfo below.
    EXPECT_EQ(record->connections.size(), 2u);
    EXPECT_EQ(record->valueConnections.size(), 1u);

    // A second removal finds no node and returns before posting.
    canvas->removeNode(b);
    EXPECT_TRUE(posted().empty());
}

// Deleting several nodes is a run of single removals: three commands and three groups, so each
// undo step would bring back one node. The unselected node must be the only one left in the order.
TEST_F(CanvasEditing, DeletingTheSelectionLeavesOneGroupPerNode) {
    const UUID a = node(), b = node(), c = node(), kept = node();
    canvas->setSelectedNodeIDs({a, b, c});
    const auto groups = history().undoStack().size();
    canvas->deleteSelection();
    EXPECT_EQ(canvas->nodeOrder(), std::vector<UUID>{kept});
    EXPECT_EQ(postedNames(), (Names{"removeNode", "removeNode", "removeNode"}));
    EXPECT_EQ(history().undoStack().size(), groups + 3);
}

}  // namespace
}  // namespace qv
