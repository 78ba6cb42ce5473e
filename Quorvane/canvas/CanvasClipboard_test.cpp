// Copy and paste inside one canvas.
#include <gtest/gtest.h>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasEditingFixture.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"

namespace qv {
namespace {

using U = CanvasUndoCommand;
using Names = std::vector<std::string>;

class CanvasClipboard : public testing::CanvasEditingTest {
protected:
    // Lists positions in node order. The set is ordered by random ids, which would make the result
    // differ from run to run.
    std::vector<CanvasPoint> positionsOf(const std::set<UUID>& ids) {
        std::vector<CanvasPoint> out;
        for (const auto& id : canvas->nodeOrder())
            if (ids.contains(id)) out.push_back(canvas->node(id)->position());
        return out;
    }
};

TEST_F(CanvasClipboard, CopyKeepsTheSelectedNodesInOrderAndTheWiresAmongThem) {
    const UUID a = node(ToolType::transpose, {100, 100});
    const UUID b = node(ToolType::arp, {200, 300});
    const UUID c = node(ToolType::midiOut, {300, 300});
    (void)canvas->addConnection(a, b);
    (void)canvas->addConnection(b, c);
    canvas->node(a)->setEnabled(false);
    (void)posted();
    // Taken after the setup edits, so that the later comparison covers only the copying.
    const auto groups = history().undoStack().size();

    canvas->copySelection();  // only c is selected
    // Given as b, a on purpose: the clipboard must still list a first, as the canvas order does.
    canvas->setSelectedNodeIDs({b, a});
    canvas->copySelection();
    ASSERT_TRUE(canvas->clipboard());
    const ClipboardData& data = *canvas->clipboard();
    ASSERT_EQ(data.nodes.size(), 2u);
    EXPECT_EQ(data.nodes[0].toolType, ToolType::transpose);
    EXPECT_EQ(data.nodes[1].name, "Arp");
    EXPECT_FALSE(data.nodes[0].isEnabled);
    // Disabling the node left its processor's flag alone, and the copy keeps the two apart.
    EXPECT_TRUE(data.nodes[0].processorIsEnabled);
    EXPECT_TRUE(data.nodes[1].configData);
    // The wire from b to c is left out because c was not selected. The wire from a to b becomes
    // index 0 to index 1.
    EXPECT_EQ(data.connections, (std::vector<ClipboardData::Connection>{{0, 1}}));
    // Copying changes nothing on the canvas, so the engine gets no command and the history no
    // group.
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(history().undoStack().size(), groups);

    // Nothing selected: the clipboard keeps what it had.
    canvas->setSelectedNodeIDs({});
    canvas->copySelection();
    EXPECT_EQ(canvas->clipboard()->nodes.size(), 2u);
}

TEST_F(CanvasClipboard, PasteWithoutATargetLandsFortyPointsOffTheCopyEveryTime) {
    const UUID a = node(ToolType::transpose, {100, 100});
    const UUID b = node(ToolType::transpose, {200, 300});
    canvas->setSelectedNodeIDs({a, b});
    canvas->copySelection();

    canvas->paste();
    const auto first = canvas->selectedNodeIDs();
    // The centroid (150,200) moves to (190,240), which shifts both nodes by 40 each way.
    EXPECT_EQ(positionsOf(first), (std::vector<CanvasPoint>{{140, 140}, {240, 340}}));
    canvas->paste();
    const auto second = canvas->selectedNodeIDs();
    EXPECT_NE(second, first);
    // The offset is counted from the copied positions, not from the latest paste, so repeated
    // pastes do not wander.
    EXPECT_EQ(positionsOf(second), positionsOf(first));  // on top of the first paste

    canvas->paste(CanvasPoint{300, 200});
    // The target is where the centroid goes: (300,200) minus (150,200) shifts both nodes by
    // (150,0).
    EXPECT_EQ(positionsOf(canvas->selectedNodeIDs()), (std::vector<CanvasPoint>{{250, 100}, {350, 300}}));
}

TEST_F(CanvasClipboard, APasteIsOneGroupThatUndoesNewestFirst) {
    const UUID a = node(ToolType::lfo), b = node(ToolType::transpose), c = node(ToolType::midiOut);
    (void)canvas->addConnection(b, c);
    (void)canvas->addValueConnection(a, b, "amount");
    canvas->setSelectedNodeIDs({a, b, c});
    canvas->copySelection();
    (void)posted();
    // Counts taken before the paste serve twice: for what it added and for what undo must restore.
    const auto before = canvas->nodes().size();
    const auto groups = history().undoStack().size();

    canvas->paste();
    EXPECT_EQ(canvas->nodes().size(), before + 3);
    EXPECT_EQ(canvas->selectedNodeIDs().size(), 3u);
    for (const auto& id : canvas->selectedNodeIDs()) {
        EXPECT_NE(id, a);
        EXPECT_TRUE(canvas->node(id)->isSelected());
        EXPECT_NE(canvas->node(id)->processor(), nullptr);
    }
    // The original wire and its pasted copy; the same holds for the value wire below.
    EXPECT_EQ(canvas->connections().size(), 2u);
    EXPECT_EQ(canvas->valueConnections().size(), 2u);
    // Nodes are posted before the wires, so no wire reaches the engine ahead of its ends.
    EXPECT_EQ(postedNames(), (Names{"addNode", "addNode", "addNode", "addConnection", "addValueConnection"}));
    ASSERT_EQ(history().undoStack().size(), groups + 1);
    const auto& group = history().undoStack().back();
    EXPECT_EQ(group.description, "Paste");
    // Three nodes, one wire and one value wire in a single group, so one undo takes back the whole
    // paste.
    ASSERT_EQ(group.commands.size(), 5u);
    EXPECT_TRUE(group.commands[2].as<U::NodeAdd>());
    EXPECT_TRUE(group.commands[3].as<U::ConnectionAdd>());
    EXPECT_TRUE(group.commands[4].as<U::ValueConnectionAdd>());

    undo();
    // The exact reverse of the paste: wires leave before their nodes, and the chains are rebuilt
    // once at the end.
    EXPECT_EQ(postedNames(), (Names{"removeValueConnection", "removeConnection", "removeNode", "removeNode",
                                    "removeNode", "rebuildChains"}));
    EXPECT_EQ(canvas->nodes().size(), before);
    EXPECT_EQ(canvas->connections().size(), 1u);
    EXPECT_EQ(canvas->valueConnections().size(), 1u);
    // Undo concerns the canvas only; the clipboard can be pasted again.
    EXPECT_TRUE(canvas->clipboard());
}

TEST_F(CanvasClipboard, PastedNodesKeepFlagsAndConfigurationUnderAFreeName) {
    const UUID lead = node(ToolType::arp);
    canvas->node(lead)->setName("Lead");
    canvas->node(lead)->setEnabled(false);
    auto* arp = dynamic_cast<ArpProcessor*>(canvas->node(lead)->processor().get());
    ASSERT_TRUE(arp);
    // Changed before the copy, so the value has to travel through the exported configuration to
    // reach the pasted processor.
    arp->modifyConfiguration([](ArpProcessorConfig& c) { c.octaveRange = 3; });
    canvas->setSelectedNodeIDs({lead});
    canvas->copySelection();

    canvas->paste();
    const auto copy = canvas->node(*canvas->selectedNodeIDs().begin());
    // "Lead" is still held by the original, so the copy gets the next free name.
    EXPECT_EQ(copy->name(), "Lead 2");
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_TRUE(copy->processor()->isEnabled());
    // A processor shared by both nodes would let an edit to one change the other.
    EXPECT_NE(copy->processor().get(), arp);
    EXPECT_EQ(dynamic_cast<ArpProcessor*>(copy->processor().get())->configuration().octaveRange, 3);

    // With both nodes gone the name is free again. The paste still works because the clipboard
    // holds snapshots, not references to the nodes.
    canvas->removeNode(lead);
    canvas->removeNode(copy->id());
    canvas->paste();
    EXPECT_EQ(canvas->node(*canvas->selectedNodeIDs().begin())->name(), "Lead");
}

TEST_F(CanvasClipboard, EmptyClipboardsAndStrayIndexesPasteNothing) {
    // Nothing has been copied yet, so paste returns before it records a group.
    canvas->paste();
    EXPECT_TRUE(canvas->nodes().empty());
    EXPECT_TRUE(history().undoStack().empty());

    ClipboardNodeSnapshot copied;
    copied.toolType = ToolType::transpose;
    copied.name = "Transpose";
    // One node means that index 0 is the only valid one. The wires naming 1, -1 and 5 must be
    // dropped without being looked up. The snapshot also has no configuration, so the new
    // processor keeps its defaults.
    canvas->setClipboard(ClipboardData{{copied}, {{0, 1}, {-1, 0}}, {{0, 5, "amount"}}});
    // Leaves the canvas without an engine; a paste must still change the canvas and enter the
    // history.
    canvas->detach();
    canvas->paste();
    EXPECT_EQ(canvas->nodes().size(), 1u);
    EXPECT_TRUE(canvas->connections().empty());
    EXPECT_TRUE(canvas->valueConnections().empty());
    EXPECT_EQ(descriptions(), Names{"Paste"});
}

}  // namespace
}  // namespace qv
