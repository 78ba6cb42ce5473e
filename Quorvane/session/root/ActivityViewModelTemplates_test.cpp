/*
 * Checks both ways of applying a template against a real view model: as one more chain on a live
 * canvas, and as the whole graph of a studio. The chain tests look at row positions, the single
 * undo step and the rule for renaming. The canvas tests work out where nodes must land from the
 * visible area, pan and zoom, including a zoom that has to shrink and one stored as zero.
 * Templates come from the built-in list or from threeTools, and savedKinds shows what a save would
 * contain.
 */
#include <gtest/gtest.h>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"

namespace qv {
namespace {

// Looks a template up by its exact name and throws if there is none, so a renamed built-in ends
// the test with a message.
const PresetTemplate& builtIn(const std::string& name) {
    for (const auto& t : PresetTemplate::builtIn())
        if (t.name == name) return t;
    throw std::runtime_error("no template " + name);
}

// The null configure steps exercise the guard in both apply methods. With the two endpoints this
// template makes five nodes.
PresetTemplate threeTools() {
    PresetTemplate t;
    t.id = "three";
    t.name = "Three";
    t.tools = {{ToolType::transpose, nullptr}, {ToolType::arp, nullptr}, {ToolType::chord, nullptr}};
    return t;
}

// A saved node of a kind this build does not know, kept aside by the studio.
UnrecognisedStudioParts futureParts() {
    UnrecognisedStudioParts parts;
    ModularDocument::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = "FutureTool";
    n.name = "Future";
    parts.nodes.push_back(n);
    return parts;
}

class Templates : public testing::StudioEditingFixture {
protected:
    // Goes through the session document and not the live canvas, so nodes the studio keeps aside
    // would show up here too. A studio absent from the document gives an empty list.
    std::vector<std::string> savedKinds(const Modular& m) {
        const auto doc = model->makeSessionDocument();
        for (const auto& s : doc.modulars)
            if (s.id == m.id()) {
                std::vector<std::string> kinds;
                for (const auto& n : s.nodes) kinds.push_back(n.toolType);
                return kinds;
            }
        return {};
    }
};

TEST_F(Templates, AChainTemplateIsOneMoreChainAndOneUndoStep) {
    const auto m = studio();
    // With one chain already there the template's row is the second, at y 100 + 160 = 260.
    model->addChain(m);
    model->applyChainTemplate(builtIn("Pass-Through"), m);
    ASSERT_EQ(m->chainOrder().size(), 2u);
    const auto ids = chainIDs(*m, m->chainOrder()[1]);
    // Pass-Through has no tools, which leaves MIDI In and MIDI Out.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(node(*m, ids[0]).position(), (CanvasPoint{60, 260}));
    EXPECT_EQ(node(*m, ids[1]).position(), (CanvasPoint{260, 260}));
    EXPECT_EQ(canvasOf(*m)->undoManager().undoStack().back().description, "Apply Chain Template Pass-Through");
    EXPECT_EQ(eventsNamed("chains_template_applied").back().properties,
              (UsageProperties{{"templateName", "Pass-Through"}, {"toolCount", 0}}));
    EXPECT_TRUE(model->templatePickerDismissedIDs.contains(m->id()));
    EXPECT_TRUE(model->isDirty());

    model->applyChainTemplate(threeTools(), m);
    const auto three = chainIDs(*m, m->chainOrder()[2]);
    ASSERT_EQ(three.size(), 5u);
    // The tools and MIDI Out stand at 260, 460, 660 and 860, since x starts at 260 and grows by
    // 200.
    for (std::size_t i = 1; i < three.size(); ++i)
        EXPECT_EQ(node(*m, three[i]).position().x, 60 + 200.0 * static_cast<double>(i));
    // One Undo has to take away all five nodes and the entry in the chain order.
    model->undo();
    EXPECT_EQ(m->chainOrder().size(), 2u);
    for (const auto& id : three) EXPECT_FALSE(canvasOf(*m)->node(id));
}

TEST_F(Templates, OnlyAFirstChainTemplateRenamesAndOnlyGeneratedNames) {
    const auto m = studio();
    const auto tab = model->tabs().back();
    m->setName("Studio 3");
    tab->setTitle("Studio 3");
    model->applyChainTemplate(builtIn("Pass-Through"), m);
    EXPECT_EQ(m->name(), "Pass-Through");
    EXPECT_EQ(tab->title(), "Pass-Through");

    // The name is a generated one again, but the studio already has a chain, so the second
    // template must leave it.
    m->setName("Studio 4");
    model->applyChainTemplate(threeTools(), m);
    EXPECT_EQ(m->name(), "Studio 4");

    // Each name fails for its own reason: no prefix, no space and digits after the word, a letter
    // after the digit, a lower-case first letter.
    for (const std::string name : {"My Rig", "Studio", "Studio 3a", "studio 3"}) {
        const auto other = studio();
        other->setName(name);
        model->applyChainTemplate(threeTools(), other);
        EXPECT_EQ(other->name(), name);
    }
}

TEST_F(Templates, TheCanvasPickerCentresTheChainInViewWithAFreshHistory) {
    const auto m = studio(ModularDisplayMode::modular);
    // A collapsed sidebar takes no inset, so the visible area starts at x 40.
    model->tabs().back()->setSidebarCollapsed(true);
    // An old node, so that the test can see the graph being replaced and not added to.
    model->addNode(ToolType::arp, m, true, 0, 0);
    m->setUnrecognisedParts(futureParts());
    // Visible from (40, 96) to (1160, 760) in view points: centre (500, 300).
    canvasOf(*m)->setPan({100, 128});
    // The view's middle is (600, 428); taking off the pan (100, 128) at zoom 1 gives the centre
    // (500, 300).
    model->applyTemplateToStudio(threeTools(), m);

    const auto graph = graphSnapshot(*m);
    std::vector<CanvasPoint> positions;
    for (const auto& n : graph.nodes()) positions.push_back(n.position);
    // Four gaps of 220 span 880, so the row runs from 500 - 440 to 500 + 440.
    EXPECT_EQ(positions, (std::vector<CanvasPoint>{{60, 300}, {280, 300}, {500, 300}, {720, 300}, {940, 300}}));
    EXPECT_EQ(graph.connections().size(), 4u);
    EXPECT_EQ(graph.nodes()[0].size, (CanvasSize{204, 72}));
    // Neither the earlier addNode nor the template itself may be left as a step to undo.
    EXPECT_TRUE(canvasOf(*m)->undoManager().undoStack().empty());
    EXPECT_EQ(m->name(), "Three");
    EXPECT_EQ(model->tabs().back()->title(), "Three");
    EXPECT_FALSE(model->primarySelectedModularNodeID());
    EXPECT_TRUE(model->selectedNodeIDs().empty());
    // The old graph's unknown nodes go with it.
    EXPECT_EQ(savedKinds(*m), (std::vector<std::string>{"MidiIn", "Transpose", "Arp", "Chord", "MidiOut"}));
}

TEST_F(Templates, ARowWiderThanTheWindowZoomsOutUntilEveryNodeShows) {
    // Reports a 1000 by 700 window, small enough that the row of five does not fit beside the
    // sidebar.
    struct OneWindow final : WindowMetrics {
        std::optional<CanvasSize> keyWindowSheetParentContent() const override { return std::nullopt; }
        std::optional<CanvasSize> keyWindowContent() const override { return CanvasSize{1000, 700}; }
        std::optional<CanvasSize> mainWindowContent() const override { return CanvasSize{1000, 700}; }
        std::vector<WindowInfo> windows() const override { return {}; }
    };
    model->setWindowMetrics(std::make_shared<OneWindow>());
    const auto m = studio(ModularDisplayMode::modular);
    canvasOf(*m)->setPan({-300, 40});
    // The sidebar shown: view points 252...960 across, 96...660 down, and a
    // row of five nodes needs 1084 at zoom 1.
    model->applyTemplateToStudio(threeTools(), m);
    const auto& canvas = *canvasOf(*m);
    EXPECT_LT(canvas.zoom(), 1.0);
    const auto graph = graphSnapshot(*m);
    ASSERT_EQ(graph.nodes().size(), 5u);
    double lowest = 1e9, highest = -1e9;
    for (const auto& n : graph.nodes()) {
        SCOPED_TRACE(n.name);
        // Positions are centres, so half the width goes off before the change to view points. The
        // bounds below allow 1e-9 for rounding.
        const double left = (n.position.x - n.size.width * 0.5) * canvas.zoom() + canvas.pan().x;
        const double right = (n.position.x + n.size.width * 0.5) * canvas.zoom() + canvas.pan().x;
        const double y = n.position.y * canvas.zoom() + canvas.pan().y;
        EXPECT_GE(left, 252 - 1e-9);
        EXPECT_LE(right, 960 + 1e-9);
        lowest = std::min(lowest, left);
        highest = std::max(highest, right);
        EXPECT_DOUBLE_EQ(y, (96 + 660) * 0.5);
    }
    // Centred, and no smaller than it must be.
    EXPECT_NEAR(lowest + highest, 252 + 960, 1e-6);
    // The row fills the 708 points exactly, which shows that the width set the zoom and that it
    // shrank no further.
    EXPECT_NEAR(highest - lowest, 960 - 252, 1e-6);

    // A row that fits keeps the zoom the user had.
    const auto other = studio(ModularDisplayMode::modular);
    canvasOf(*other)->setZoom(0.8);
    // Two nodes need 220 + 204 = 424, about 339 at zoom 0.8, well inside the view.
    model->applyTemplateToStudio(builtIn("Pass-Through"), other);
    EXPECT_EQ(canvasOf(*other)->zoom(), 0.8);
}

TEST_F(Templates, AStoredZoomOfZeroPlacesAsIfAtTheFloor) {
    const auto m = studio(ModularDisplayMode::modular);
    model->tabs().back()->setSidebarCollapsed(true);
    // Without a live canvas the zoom is read from the studio's stored value, and the template goes
    // in through a new activation.
    DocumentBridge::deactivateModular(*m);
    m->setCanvasZoom(0);
    model->applyTemplateToStudio(builtIn("Pass-Through"), m);
    const auto graph = graphSnapshot(*m);
    ASSERT_EQ(graph.nodes().size(), 2u);
    // Zoom 0 is raised to 0.01, so the view's middle (600, 428) becomes (60000, 42800). With no
    // tools there is one gap, and MIDI In stands half of it, 110, to the left.
    EXPECT_DOUBLE_EQ(graph.nodes()[0].position.x, 60000 - 110);
    EXPECT_DOUBLE_EQ(graph.nodes()[0].position.y, 42800);
    EXPECT_DOUBLE_EQ(canvasOf(*m)->zoom(), 0.01);
}

TEST_F(Templates, TheLooperTemplateKeepsItsSustainPedalBinding) {
    const auto m = studio(ModularDisplayMode::modular);
    // The configure step stores its binding under the node's fresh id, and it must reach the
    // snapshot from there.
    model->applyTemplateToStudio(builtIn("Looper"), m);
    const auto saved = modularSnapshot(*m);
    ASSERT_TRUE(saved);
    // Node ids are random, so the looper is found by its kind.
    const auto looper =
        std::find_if(saved->nodes.begin(), saved->nodes.end(), [](const auto& n) { return n.toolType == "Looper"; });
    ASSERT_NE(looper, saved->nodes.end());
    ASSERT_TRUE(looper->ccBindings);
    ASSERT_TRUE(looper->ccBindings->contains("record"));
    EXPECT_EQ(looper->ccBindings->at("record").ccNumber, 64);
}

}  // namespace
}  // namespace qv
