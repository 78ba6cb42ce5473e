/*
 * Checks what applyDocument does to a studio that already has a chain, a selection and a pan and
 * zoom of its own. The first test builds a document of two studios by hand, applies it, and
 * compares the target's settings, live canvas, engine and saved state file with values noted
 * beforehand. The second applies an empty document and expects the same canvas and node to remain.
 * Both fetch the old canvas before the call, since comparing canvases is how a rebuild is told
 * from an edit in place.
 */
#include <gtest/gtest.h>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"

namespace qv {
namespace {

using Doc = ModularDocument;

// The kind serves as type string and name alike and is not checked, so a kind without a tool goes
// into a document as easily as a real one.
Doc::NodeSnapshot savedNode(const std::string& kind, double x) {
    Doc::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = kind;
    n.name = kind;
    n.positionX = x;
    n.positionY = 50;
    n.sizeWidth = 204;
    n.sizeHeight = 72;
    return n;
}

class ApplyDocument : public testing::StudioEditingFixture {};

TEST_F(ApplyDocument, TheFirstStudiosGraphReplacesTheTargetsWhichKeepsItsOwnSettings) {
    const auto target = studio(ModularDisplayMode::chains);
    const auto tab = model->tabs().back();
    model->addChain(target);
    target->setUnrecognisedParts({{savedNode("FutureTool", 0)}, {}, {}});
    canvasOf(*target)->setPan({300, 40});
    canvasOf(*target)->setZoom(1.5);
    const UUID id = target->id();
    const std::string name = target->name();
    const auto chainOrder = target->chainOrder();
    model->setPrimarySelectedModularNodeID(chainOrder[0]);
    model->setSelectedNodeIDs({chainOrder[0]});
    model->setSelectedConnectionID(UUID::random());
    // Cleared after the last edit of the setup, so the dirty flags expected at the end can come
    // only from applyDocument.
    model->setIsDirty(false);
    tab->setIsDirty(false);

    Doc doc;
    Doc::ModularSnapshot proposed;
    proposed.id = UUID::random();
    proposed.name = "Proposed";
    // Differs from the target's 1.5, so the zoom check shows which side won.
    proposed.canvasZoom = 3;
    const auto in = savedNode("MidiIn", 400);
    const auto transpose = savedNode("Transpose", 600);
    const auto unknown = savedNode("FromTheFuture", 700);
    const auto out = savedNode("MidiOut", 800);
    proposed.nodes = {in, transpose, unknown, out};
    const UUID kept = UUID::random();
    // Just the first wire joins two nodes of known kinds. The second ends at the unknown node and
    // the third at an id no node has, so one connection of three is expected to survive.
    proposed.connections = {{kept, in.id, transpose.id},
                            {UUID::random(), transpose.id, unknown.id},
                            {UUID::random(), transpose.id, UUID::random()}};
    // Taking the wrong studio would show as a single Arp node in the list compared below.
    Doc::ModularSnapshot second = proposed;
    second.id = UUID::random();
    second.nodes = {savedNode("Arp", 0)};
    doc.modulars = {proposed, second};

    const auto oldCanvas = canvasOf(*target);
    model->applyDocument(doc, target);

    EXPECT_EQ(target->id(), id);
    EXPECT_EQ(target->name(), name);
    EXPECT_EQ(target->displayMode(), ModularDisplayMode::chains);
    const auto canvas = canvasOf(*target);
    ASSERT_TRUE(canvas);
    EXPECT_NE(canvas, oldCanvas);
    EXPECT_EQ(canvas->zoom(), 1.5);
    EXPECT_EQ(canvas->pan().y, 40);
    EXPECT_GE(canvas->pan().x, 300);  // only ever moved right, clear of the sidebar
    EXPECT_TRUE(DocumentBridge::engineOf(*target)->isRunning());
    const auto graph = graphSnapshot(*target);
    std::vector<UUID> nodes;
    for (const auto& n : graph.nodes()) nodes.push_back(n.id);
    EXPECT_EQ(nodes, (std::vector<UUID>{in.id, transpose.id, out.id}));
    ASSERT_EQ(graph.connections().size(), 1u);
    EXPECT_EQ(graph.connections()[0].id, kept);
    // The order stays as it was even though the input it names is no longer among the nodes.
    EXPECT_EQ(target->chainOrder(), chainOrder);

    EXPECT_FALSE(model->primarySelectedModularNodeID());
    EXPECT_FALSE(model->selectedConnectionID());
    EXPECT_TRUE(model->selectedNodeIDs().empty());
    EXPECT_TRUE(model->isDirty());
    EXPECT_TRUE(tab->isDirty());
    const auto saved = Doc::read(stateFile());
    ASSERT_TRUE(saved);
    const auto& studioSaved = saved->modulars.back();
    EXPECT_EQ(studioSaved.id, id);
    // The nodes of unknown kinds kept aside from the old graph are gone too.
    EXPECT_EQ(studioSaved.nodes.size(), 3u);
}

TEST_F(ApplyDocument, ADocumentWithoutStudiosChangesNothing) {
    const auto target = studio(ModularDisplayMode::modular);
    model->addNode(ToolType::arp, target, true, 0, 0);
    const auto canvas = canvasOf(*target);
    model->applyDocument(Doc{}, target);
    EXPECT_EQ(canvasOf(*target), canvas);
    EXPECT_EQ(graphSnapshot(*target).nodes().size(), 1u);
    // The node added above became the primary selection, and an empty document must not clear it.
    EXPECT_TRUE(model->primarySelectedModularNodeID());
}

}  // namespace
}  // namespace qv
