/*
 * Checks that a snapshot is a faithful, separate copy of a studio's canvas. A fake canvas is
 * filled with nodes and wires and attached to a studio, then the snapshot taken from it is
 * compared with what went in. Lookups are tried with ids and ports that match and with some that
 * do not.
 */
#include "Quorvane/session/ModularGraphSnapshot.h"

#include <gtest/gtest.h>

#include "Quorvane/session/Modular.h"
#include "Quorvane/session/testing/FakeStudioCanvas.h"
#include "Quorvane/session/testing/SampleDocuments.h"

namespace qv {
namespace {

using testing::fixedID;

// Name and position follow from the number, so two nodes with different numbers differ in more
// than their id and a mix-up shows in a comparison.
ModularGraphNodeSnapshot node(unsigned n, ToolType type, bool withConfig = true) {
    ModularGraphNodeSnapshot s;
    s.id = fixedID(n);
    s.toolType = type;
    s.name = "node " + std::to_string(n);
    s.position = {double(n), -double(n)};
    s.size = defaultNodeSize(type);
    s.hasInput = s.hasOutput = true;
    s.valueInputPorts = {{"depth", "Depth", {0, 1}}};
    if (withConfig) s.configData = std::vector<std::uint8_t>{'{', '}'};
    return s;
}

TEST(ModularGraphSnapshot, StudioWithoutCanvasGivesTheEmptySnapshot) {
    auto m = Modular::make(fixedID(1), "S");
    const auto s = graphSnapshot(*m);
    EXPECT_TRUE(s.nodes().empty());
    EXPECT_TRUE(s.nodesByID().empty());
    EXPECT_TRUE(s.connections().empty());
    EXPECT_EQ(s.node(fixedID(2)), nullptr);
}

TEST(ModularGraphSnapshot, CopiesTheCanvasInNodeOrderSkippingMissingAndRepeatedIds) {
    auto m = Modular::make(fixedID(1), "S");
    auto canvas = std::make_shared<testing::FakeStudioCanvas>();
    canvas->nodes[fixedID(10)] = node(10, ToolType::midiIn);
    canvas->nodes[fixedID(11)] = node(11, ToolType::transpose, /*withConfig=*/false);
    canvas->nodes[fixedID(12)] = node(12, ToolType::midiOut);
    // Id 50 has no node and 12 comes twice, so 12, 50, 10, 11, 12 must shrink to 12, 10, 11.
    canvas->order = {fixedID(12), fixedID(50), fixedID(10), fixedID(11), fixedID(12)};
    canvas->wires = {{fixedID(20), fixedID(10), fixedID(11)}};
    // Wires 30 and 31 both feed depth on node 11, so the lookup has to choose; 32 feeds another
    // port of the same node.
    canvas->valueWires = {{fixedID(30), fixedID(10), fixedID(11), "depth"},
                          {fixedID(31), fixedID(12), fixedID(11), "depth"},
                          {fixedID(32), fixedID(12), fixedID(11), "rate"}};
    m->attach(canvas, std::make_shared<testing::FakeStudioEngine>());

    const auto s = graphSnapshot(*m);
    ASSERT_EQ(s.nodes().size(), 3u);
    EXPECT_EQ(s.nodes()[0].id, fixedID(12));
    EXPECT_EQ(s.nodes()[1].id, fixedID(10));
    EXPECT_EQ(s.nodes()[2].id, fixedID(11));
    EXPECT_EQ(s.nodesByID().size(), 3u);
    EXPECT_EQ(s.node(fixedID(50)), nullptr);
    ASSERT_NE(s.node(fixedID(11)), nullptr);
    EXPECT_FALSE(s.node(fixedID(11))->configData);
    EXPECT_EQ(s.node(fixedID(11))->valueInputPorts.size(), 1u);
    EXPECT_EQ(*s.node(fixedID(10)), canvas->nodes[fixedID(10)]);
    EXPECT_EQ(s.connections(), canvas->wires);

    ASSERT_NE(s.valueConnection(fixedID(11), "depth"), nullptr);
    EXPECT_EQ(s.valueConnection(fixedID(11), "depth")->id, fixedID(30)) << "the first wire into the port";
    EXPECT_EQ(s.valueConnection(fixedID(11), "rate")->id, fixedID(32));
    EXPECT_EQ(s.valueConnection(fixedID(11), "pitch"), nullptr);
    // Node 10 is the source of wire 30, and the lookup matches targets only.
    EXPECT_EQ(s.valueConnection(fixedID(10), "depth"), nullptr);

    // Later canvas edits do not reach a snapshot already taken.
    canvas->nodes.erase(fixedID(10));
    EXPECT_NE(s.node(fixedID(10)), nullptr);
}

TEST(ModularGraphSnapshot, WireRecordsCompareAllFields) {
    const ModularGraphValueConnectionSnapshot a{fixedID(1), fixedID(2), fixedID(3), "p"};
    auto b = a;
    EXPECT_EQ(a, b);
    b.targetPortID = "q";
    EXPECT_NE(a, b);
    const ModularGraphConnectionSnapshot c{fixedID(1), fixedID(2), fixedID(3)};
    // Swapping source and target under one id makes a different wire. The extra parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    EXPECT_NE(c, (ModularGraphConnectionSnapshot{fixedID(1), fixedID(3), fixedID(2)}));
}

}  // namespace
}  // namespace qv
