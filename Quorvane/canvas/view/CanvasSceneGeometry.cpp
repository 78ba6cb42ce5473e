/*
 * Works out where a node's port dots and wires sit, and hashes the drawn state of nodes and wires
 * into signatures. The port anchors are derived afresh from the node's centre and size through
 * edgesOf, so they follow a move or resize. Each signature function feeds its own SceneHasher in a
 * fixed order, which is part of the result. Whatever affects the drawing has to be fed in, or a
 * change to it leaves the signature as it was.
 */
#include "Quorvane/canvas/view/CanvasSceneGeometry.h"

#include <cmath>
#include <cstring>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/NodeControlFactory.h"
#include "Quorvane/midi/MIDIMessageFilter.h"

namespace qv {

namespace canvasgeometry {

namespace {

struct NodeEdges {
    double left, right, top, bottom;
};

// Halves the size around the centre: position (100, 50) with size 80 by 60 gives left 60, right
// 140, top 20 and bottom 80.
NodeEdges edgesOf(const CanvasNode& node) {
    const CanvasPoint p = node.position();
    const CanvasSize s = node.size();
    return {p.x - s.width / 2, p.x + s.width / 2, p.y - s.height / 2, p.y + s.height / 2};
}

// Lives at namespace scope because drawnValueInputPorts hands out a reference to it.
const std::vector<ValuePort> kNoPorts;

}  // namespace

ui::Point midiOutputPort(const CanvasNode& node) {
    const NodeEdges e = edgesOf(node);
    return {e.right + 4, e.top + 18};
}

ui::Point midiInputPort(const CanvasNode& node) {
    const NodeEdges e = edgesOf(node);
    return {e.left - 4, e.top + 18};
}

ui::Point valueOutputPort(const CanvasNode& node) {
    const NodeEdges e = edgesOf(node);
    return {e.right + 4, e.bottom - 8};
}

ui::Point valueInputPort(const CanvasNode& node, std::size_t index, std::size_t count) {
    const NodeEdges e = edgesOf(node);
    // Steps are counted up from the bottom dot: with three ports, index 0 stands two steps up and
    // index 2 none. The test keeps the unsigned subtraction from wrapping; an index at or past
    // count lands on the bottom spot.
    const double above = count > index ? static_cast<double>(count - 1 - index) : 0.0;
    return {e.left - 4, e.bottom - 8 - valueInputSpacing(count, e.bottom - e.top) * above};
}

double valueInputSpacing(std::size_t count, double nodeHeight) {
    // The highest dot's top stays under the header (28) and the MIDI input dot.
    const double room = nodeHeight - 12 - 8 - 28;
    // Three ports span 2 * 16 = 32 points, so a node 80 high keeps 16 and one 79 high drops to 12.
    // Testing count < 2 first keeps count - 1 from wrapping at zero.
    return count < 2 || 16 * static_cast<double>(count - 1) <= room ? 16 : 12;
}

const std::vector<ValuePort>& drawnValueInputPorts(const CanvasNode& node) {
    return node.toolType() == ToolType::playheads ? kNoPorts : node.valueInputPorts();
}

std::size_t valueInputIndex(const CanvasNode& node, std::string_view portID) {
    const auto& ports = drawnValueInputPorts(node);
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].id == portID) return i;
    return 0;
}

ui::Path wireCurve(ui::Point s, ui::Point e) {
    // The absolute value makes the curve leave s rightward even when e lies to its left: from x
    // 100 to x 40, d is 30 and the controls sit at 130 and 10.
    const double d = std::abs(e.x - s.x) / 2;
    ui::Path path;
    path.moveTo(s).curveTo({s.x + d, s.y}, {e.x - d, e.y}, e);
    return path;
}

}  // namespace canvasgeometry

SceneHasher& SceneHasher::add(std::uint64_t v) {
    // FNV-1a over the eight bytes, then a final mix so near values spread.
    for (int i = 0; i < 8; ++i) {
        // Shifting takes the low byte first, so the result does not depend on the machine's byte
        // order.
        state_ ^= (v >> (8 * i)) & 0xff;
        state_ *= 0x100000001b3ULL;
    }
    return *this;
}

SceneHasher& SceneHasher::add(double v) {
    std::uint64_t bits = 0;
    if (v == 0) v = 0;  // -0 and 0 draw alike
    // Copies the exact bits; a numeric cast would drop fractions and make 1.25 and 1.5 alike.
    std::memcpy(&bits, &v, sizeof bits);
    return add(bits);
}

SceneHasher& SceneHasher::add(std::string_view text) {
    // The length goes in first so that "ab" then "c" is fed differently from "a" then "bc".
    add(static_cast<std::uint64_t>(text.size()));
    for (const char c : text) {
        // Where char is signed, a byte above 127 would otherwise sign-extend and flip the upper
        // bits of the state too.
        state_ ^= static_cast<unsigned char>(c);
        state_ *= 0x100000001b3ULL;
    }
    return *this;
}

SceneHasher& SceneHasher::add(const UUID& id) {
    for (const auto b : id.bytes) {
        state_ ^= b;
        state_ *= 0x100000001b3ULL;
    }
    return *this;
}

namespace {

// The leading 0 or 1 keeps an absent id distinct from a present one.
void addOptionalID(SceneHasher& h, const std::optional<UUID>& id) {
    if (!id) {
        h.add(std::uint64_t{0});
        return;
    }
    h.add(std::uint64_t{1}).add(*id);
}

}  // namespace

std::int64_t nodeSceneSignature(const CanvasState& state, const NodeControlFactory* factory) {
    SceneHasher h;
    const auto& order = state.nodeOrderRef();
    const auto& selected = state.selectedNodeIDs();
    h.add(static_cast<std::uint64_t>(order.size())).add(static_cast<std::uint64_t>(selected.size()));
    addOptionalID(h, state.topNodeID());
    // Nodes are fed in list order, so a reorder alone changes the input.
    for (const UUID& id : order) {
        const auto node = state.node(id);
        if (!node) continue;
        h.add(id).add(rawValue(node->toolType())).add(std::string_view(node->name()));
        h.add(node->position().x).add(node->position().y).add(node->size().width).add(node->size().height);
        h.add(node->isEnabled()).add(selected.count(id) > 0);
        const auto& ports = canvasgeometry::drawnValueInputPorts(*node);
        h.add(static_cast<std::uint64_t>(ports.size()));
        if (factory) {
            if (const auto sig = factory->dynamicInlineControlSignature(*node)) h.add(static_cast<std::uint64_t>(*sig));
        }
        for (const auto& port : ports) h.add(std::string_view(port.id));
        if (node->toolType() == ToolType::messageList && node->messageFilter()) {
            h.add(static_cast<std::uint64_t>(node->messageFilter()->filterMask().rawValue()));
            h.add(static_cast<std::uint64_t>(node->messageFilter()->channelMask()));
        }
    }
    return h.value();
}

std::int64_t wireSceneSignature(const CanvasState& state) {
    SceneHasher h;
    const auto& wires = state.connections();
    const auto& valueWires = state.valueConnections();
    h.add(static_cast<std::uint64_t>(wires.size())).add(static_cast<std::uint64_t>(valueWires.size()));
    addOptionalID(h, state.selectedConnectionID());
    addOptionalID(h, state.selectedValueConnectionID());
    // Wire ends hang on node edges, so both position and size of either node must reach the hash.
    const auto addEnds = [&h](const CanvasNode& source, const CanvasNode& target) {
        h.add(source.position().x).add(source.position().y).add(target.position().x).add(target.position().y);
        h.add(source.size().width).add(source.size().height).add(target.size().width).add(target.size().height);
    };
    // Both maps are ordered by id, which is the order of the ids' text forms.
    for (const auto& [id, wire] : wires) {
        const auto source = state.node(wire.sourceNodeID);
        const auto target = state.node(wire.targetNodeID);
        if (!source || !target) continue;
        h.add(id).add(wire.sourceNodeID).add(wire.targetNodeID);
        addEnds(*source, *target);
    }
    for (const auto& [id, wire] : valueWires) {
        const auto source = state.node(wire.sourceNodeID);
        const auto target = state.node(wire.targetNodeID);
        if (!source || !target) continue;
        h.add(id).add(wire.sourceNodeID).add(wire.targetNodeID).add(std::string_view(wire.targetPortID));
        addEnds(*source, *target);
    }
    return h.value();
}

}  // namespace qv
