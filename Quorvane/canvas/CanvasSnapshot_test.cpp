// Capturing a canvas and judging whether two captures differ.
#include "Quorvane/canvas/CanvasSnapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasEditingFixture.h"

namespace qv {
namespace {

// Each call draws a new id, so an equal snapshot comes from copying one, not from building it
// twice. Bindings stay at the shared empty map.
CanvasNodeSnapshot nodeSnapshot(const char* name, CanvasPoint at) {
    CanvasNodeSnapshot n;
    n.id = UUID::random();
    n.toolType = ToolType::transpose;
    n.name = name;
    n.position = at;
    n.size = {200, 100};
    n.configData = std::make_shared<const ConfigData>(ConfigData{'{', '}'});
    return n;
}

// A feeds B and B feeds C by MIDI wires, and one value wire runs from A to C's "amount" port. The
// cases below change one part of this at a time.
CanvasSnapshot threeNodesInALine() {
    CanvasSnapshot s;
    s.name = "Live";
    s.nodes = {nodeSnapshot("A", {0, 0}), nodeSnapshot("B", {100, 0}), nodeSnapshot("C", {200, 0})};
    s.connections = {{UUID::random(), s.nodes[0].id, s.nodes[1].id}, {UUID::random(), s.nodes[1].id, s.nodes[2].id}};
    s.valueConnections = {{UUID::random(), s.nodes[0].id, s.nodes[2].id, "amount"}};
    return s;
}

// Each case changes a copy of one base snapshot and states whether that must count as a
// difference. A false entry is as much a rule as a true one: it fixes what the comparison has to
// ignore.
TEST(CanvasSnapshotsDiffer, ComparesWhatUndoNeedsAndNothingElse) {
    struct Case {
        const char* what;
        std::function<void(CanvasSnapshot&)> change;
        bool differs;
    };
    // Wires are matched by id alone, in any order, so a moved end or another port under the same
    // id is no difference. Nodes are compared in sequence, so swapping two of them is one. A NaN
    // position differs because NaN equals nothing, not even itself.
    const std::vector<Case> cases = {
        {"nothing", [](CanvasSnapshot&) {}, false},
        {"a 1-point move", [](CanvasSnapshot& s) { s.nodes[1].position.x += 1; }, true},
        {"a NaN position", [](CanvasSnapshot& s) { s.nodes[1].position.y = std::numeric_limits<double>::quiet_NaN(); },
         true},
        {"a resize",
         [](CanvasSnapshot& s) {
             // From 200 by 100 to 500 by 500: even a large change of size is ignored.
             s.nodes[1].size = {500, 500};
         },
         false},
        {"another kind", [](CanvasSnapshot& s) { s.nodes[1].toolType = ToolType::arp; }, false},
        {"a renamed canvas", [](CanvasSnapshot& s) { s.name = "Other"; }, true},
        {"a renamed node", [](CanvasSnapshot& s) { s.nodes[0].name = "X"; }, true},
        {"a disabled node", [](CanvasSnapshot& s) { s.nodes[2].isEnabled = false; }, true},
        {"other configuration bytes",
         [](CanvasSnapshot& s) {
             // Two bytes, like the "{}" it replaces, so comparing lengths alone would not pass
             // this case.
             s.nodes[0].configData = std::make_shared<const ConfigData>(ConfigData{'[', ']'});
         },
         true},
        {"equal bytes in another copy",
         [](CanvasSnapshot& s) { s.nodes[0].configData = std::make_shared<const ConfigData>(*s.nodes[0].configData); },
         false},
        {"the wires in another order", [](CanvasSnapshot& s) { std::swap(s.connections[0], s.connections[1]); }, false},
        {"a wire swapped for a new id", [](CanvasSnapshot& s) { s.connections[0].id = UUID::random(); }, true},
        {"a value wire swapped for a new id", [](CanvasSnapshot& s) { s.valueConnections[0].id = UUID::random(); },
         true},
        {"a wire end moved under the same id",
         [](CanvasSnapshot& s) { s.connections[0].targetNodeID = UUID::random(); }, false},
        {"a value wire's port changed", [](CanvasSnapshot& s) { s.valueConnections[0].targetPortID = "rate"; }, false},
        {"one more wire",
         [](CanvasSnapshot& s) {
             // The ends are left empty, because the extra wire has to be noticed without looking
             // at them.
             s.connections.push_back({UUID::random(), {}, {}});
         },
         true},
        {"one node fewer", [](CanvasSnapshot& s) { s.nodes.pop_back(); }, true},
        {"a reordered node order", [](CanvasSnapshot& s) { std::swap(s.nodes[0], s.nodes[2]); }, true},
        {"a new binding only",
         [](CanvasSnapshot& s) {
             // A snapshot carries the bindings, but snapshotsDiffer leaves them out, unlike
             // CanvasNodeSnapshot's operator==, which compares them.
             s.nodes[0].ccBindings = std::make_shared<const MIDILearnBindingMap>(MIDILearnBindingMap{
                 {"amount", MIDILearnBinding{7, "amount", 0.0, 1.0, MIDILearnTriggerMode::continuous}}});
         },
         false},
    };
    const CanvasSnapshot base = threeNodesInALine();
    for (const auto& c : cases) {
        // The copy shares its configuration pointers with the base, so only the cases that make
        // new bytes get past a pointer comparison.
        CanvasSnapshot changed = base;
        c.change(changed);
        EXPECT_EQ(CanvasUndoManager::snapshotsDiffer(base, changed), c.differs) << c.what;
        // Asked both ways round, since a check that only looks up the first snapshot's wires in
        // the second would miss an added wire in one direction.
        EXPECT_EQ(CanvasUndoManager::snapshotsDiffer(changed, base), c.differs) << c.what;
    }
}

// Empty bytes mean that an export succeeded with nothing in it, while null means that there is no
// configuration. The two must not be treated as the same.
TEST(CanvasSnapshotsDiffer, EmptyConfigurationEqualsEmptyAndDiffersFromNone) {
    CanvasSnapshot a = threeNodesInALine();
    CanvasSnapshot b = a;
    a.nodes[0].configData = std::make_shared<const ConfigData>();
    b.nodes[0].configData = std::make_shared<const ConfigData>();
    EXPECT_FALSE(CanvasUndoManager::snapshotsDiffer(a, b));
    b.nodes[0].configData = nullptr;
    EXPECT_TRUE(CanvasUndoManager::snapshotsDiffer(a, b));
    a.nodes[0].configData = nullptr;
    EXPECT_FALSE(CanvasUndoManager::snapshotsDiffer(a, b));
}

class CanvasCapture : public testing::CanvasEditingTest {};

TEST_F(CanvasCapture, TakesNodesInDrawingOrderAndSkipsIdsWithoutANode) {
    const UUID a = node(ToolType::arp), b = node(ToolType::notes);
    const UUID wire = *canvas->addConnection(a, b);
    canvas->setName("Live");
    setMIDILearnBinding(MIDILearnBinding{9, "isEnabled", 0.0, 1.0, MIDILearnTriggerMode::toggle}, b);
    // The order names three ids, but the middle one has no node. The capture must hold two nodes,
    // b before a, the reverse of the order they were made in.
    canvas->setNodeOrder({b, UUID::random(), a});

    const CanvasSnapshot s = history().captureSnapshot(*canvas);
    EXPECT_EQ(s.name, "Live");
    ASSERT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.nodes[0].id, b);
    EXPECT_EQ(s.nodes[1].id, a);
    EXPECT_TRUE(s.nodes[1].configData);
    EXPECT_EQ(s.nodes[0].ccBindings->size(), 1u);
    ASSERT_EQ(s.connections.size(), 1u);
    EXPECT_EQ(s.connections[0].id, wire);
    // Bindings are set through free functions, not through the canvas, so the test takes its own
    // out again.
    removeAllMIDILearnBindings(b);
}

TEST_F(CanvasCapture, ANodeWithoutProcessorHasNoConfigurationButKeepsItsBindings) {
    // The last argument is the processor, here null, and the node is never put on a canvas: taking
    // a snapshot needs only the node.
    const auto bare =
        CanvasNode::make(UUID::random(), ToolType::notes, "Notes", {}, {}, false, false, false, {}, nullptr);
    setMIDILearnBinding(MIDILearnBinding{3, "isEnabled", 0.0, 1.0, MIDILearnTriggerMode::toggle}, bare->id());
    const auto s = CanvasNodeSnapshot::of(*bare);
    EXPECT_FALSE(s.configData);
    EXPECT_EQ(s.ccBindings->count("isEnabled"), 1u);
    removeAllMIDILearnBindings(bare->id());
    // Dereferencing is fine even with no binding left, because the snapshot then holds the shared
    // empty map.
    EXPECT_TRUE(CanvasNodeSnapshot::of(*bare).ccBindings->empty());
}

}  // namespace
}  // namespace qv
