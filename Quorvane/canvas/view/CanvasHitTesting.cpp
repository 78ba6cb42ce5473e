/*
 * Finds what lies at a point in canvas coordinates: a node, its header, a port, a resize zone or a
 * wire, and also the port a dragged cable would snap to. Nodes are kept as centre and size, and
 * nodeRect turns that into the rectangle the other tests build on. The node, port and resize tests
 * first gather nodes close to the point, then follow the canvas's node order to settle which one
 * counts. Wires are tested against a flattened copy of their curve. Nothing here changes the
 * canvas, and a miss comes back as null or an empty optional.
 */
#include "Quorvane/canvas/view/CanvasHitTesting.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/CanvasSceneGeometry.h"
#include "Quorvane/canvas/view/NodeCALayer.h"

namespace qv::canvasinput {

namespace {

// A missing entry and an entry holding a null pointer give the same null, so callers need one
// test. The pointer is borrowed from the node table.
const CanvasNode* findNode(const CanvasState& state, const UUID& id) {
    const auto& nodes = state.nodes();
    const auto it = nodes.find(id);
    return it == nodes.end() || !it->second ? nullptr : it->second.get();
}

double distance(ui::Point a, ui::Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

double squaredDistanceToSegment(ui::Point p, ui::Point a, ui::Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // Projects p onto the line, with t running from 0 at a to 1 at b. A segment of zero length
    // takes t = 0, which avoids dividing by zero and measures the distance to a.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    // Clamping makes points beyond an end measure to that end. For a = (0,0), b = (10,0) and p =
    // (13,4), t is 1.3 and becomes 1, giving 9 + 16 = 25.
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

ui::Point cubicAt(ui::Point p0, ui::Point p1, ui::Point p2, ui::Point p3, double t) {
    const double u = 1 - t;
    // The four weights add up to 1. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8, and at t = 0 or 1
    // the result is exactly p0 or p3.
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// Scans the node table (cheap, no lookups) for nodes whose rectangle grown by
// `reach` holds the point; the ordered walk then looks only at these.
std::vector<const CanvasNode*> nodesNear(const CanvasState& state, ui::Point p, double reach) {
    std::vector<const CanvasNode*> out;
    for (const auto& [id, node] : state.nodes()) {
        if (!node) continue;
        const CanvasPoint c = node->position();
        const CanvasSize s = node->size();
        // Positions are centres, so half the size is the limit on each side, edges included. A
        // node 120 wide centred at x = 100 covers 40 to 160 with reach 0. The result follows the
        // table's order, not the stacking order.
        if (std::abs(p.x - c.x) <= s.width / 2 + reach && std::abs(p.y - c.y) <= s.height / 2 + reach)
            out.push_back(node.get());
    }
    return out;
}

// Returns null for a node that is not in the gathered list, which lets the ordered walks skip it
// without a table lookup.
const CanvasNode* amongNear(const std::vector<const CanvasNode*>& near, const UUID& id) {
    for (const CanvasNode* node : near)
        if (node->id() == id) return node;
    return nullptr;
}

}  // namespace

ui::Rect nodeRect(const CanvasNode& node) {
    const CanvasPoint c = node.position();
    const CanvasSize s = node.size();
    return {{c.x - s.width / 2, c.y - s.height / 2}, {s.width, s.height}};
}

ui::Rect headerBand(const CanvasNode& node) {
    const ui::Rect r = nodeRect(node);
    // The band starts at the node's top edge and spans its full width; its height is fixed,
    // whatever the node's size.
    return {r.origin, {r.size.width, kHeaderBand}};
}

ui::Point bodyPoint(const CanvasNode& node, ui::Point p) {
    const ui::Rect r = nodeRect(node);
    // The origin is the node's left edge, kBodyTop below its top, so a point in the strip above
    // the body gets a negative y.
    return {p.x - r.minX(), p.y - r.minY() - kBodyTop};
}

std::shared_ptr<CanvasNode> topmostNodeAt(const CanvasState& state, ui::Point p) {
    // When no node is near, the ordered walk is skipped altogether. Otherwise the list only shows
    // that a hit is possible, and the exact rectangle test below decides.
    if (nodesNear(state, p, 0).empty()) return nullptr;
    const auto& order = state.nodeOrderRef();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto found = state.nodes().find(*it);
        // An ID in the order without a node in the table is passed over instead of ending the
        // search.
        if (found == state.nodes().end() || !found->second) continue;
        if (nodeRect(*found->second).contains(p)) return found->second;
    }
    return nullptr;
}

std::shared_ptr<CanvasNode> topmostHeaderAt(const CanvasState& state, ui::Point p) {
    if (nodesNear(state, p, 0).empty()) return nullptr;
    const auto& order = state.nodeOrderRef();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto found = state.nodes().find(*it);
        if (found == state.nodes().end() || !found->second) continue;
        // Only the header band counts here, so a point in a node's body yields no hit for that
        // node.
        if (headerBand(*found->second).contains(p)) return found->second;
    }
    return nullptr;
}

std::optional<CanvasPortKind> hitTestPort(const CanvasState& state, ui::Point p) {
    // Starting at the hit radius lets one comparison do both jobs: an anchor must be within reach
    // and nearer than the best so far. It is strict, so an anchor exactly at the radius misses,
    // and in a tie the earlier one stays.
    double best = kPortHitRadius;
    std::optional<CanvasPortKind> found;
    const auto consider = [&](ui::Point anchor, auto&& make) {
        const double d = distance(p, anchor);
        if (d < best) {
            best = d;
            // The port value is built only for an anchor that wins, so ports that lose copy no
            // IDs.
            found = make();
        }
    };
    // Every anchor lies within 4 points of its node's rectangle.
    const auto near = nodesNear(state, p, kPortHitRadius + 4);
    if (near.empty()) return std::nullopt;
    for (const UUID& id : state.nodeOrderRef()) {
        const CanvasNode* node = amongNear(near, id);
        if (!node) continue;
        const ui::Rect r = nodeRect(*node);
        // On the inner side the output reacts only within kPortInsideReach of the right edge,
        // which leaves the rest of the node to other clicks. Points beyond the edge pass this test
        // and are limited by the radius alone.
        if (node->hasOutput() && p.x >= r.maxX() - kPortInsideReach)
            consider(canvasgeometry::midiOutputPort(*node), [&] { return CanvasPortKind::Output{id}; });
        if (node->hasInput() && p.x <= r.minX() + kPortInsideReach)
            consider(canvasgeometry::midiInputPort(*node), [&] { return CanvasPortKind::Input{id}; });
        // Value ports have no inside limit; distance to the anchor alone decides.
        if (node->hasValueOutput())
            consider(canvasgeometry::valueOutputPort(*node), [&] { return CanvasPortKind::ValueOutput{id}; });
        const auto& ports = canvasgeometry::drawnValueInputPorts(*node);
        for (std::size_t i = 0; i < ports.size(); ++i)
            consider(canvasgeometry::valueInputPort(*node, i, ports.size()), [&] {
                return CanvasPortKind::ValueInput{id, ports[i].id};
            });
    }
    return found;
}

ui::Point portAnchor(const CanvasNode& node, const CanvasPortKind& port) {
    if (port.as<CanvasPortKind::Output>()) return canvasgeometry::midiOutputPort(node);
    if (port.as<CanvasPortKind::Input>()) return canvasgeometry::midiInputPort(node);
    if (port.as<CanvasPortKind::ValueOutput>()) return canvasgeometry::valueOutputPort(node);
    // The three other kinds have been ruled out, so the port must be a value input; the pointer is
    // dereferenced without a test.
    const auto& input = *port.as<CanvasPortKind::ValueInput>();
    const auto& ports = canvasgeometry::drawnValueInputPorts(node);
    return canvasgeometry::valueInputPort(node, canvasgeometry::valueInputIndex(node, input.portID), ports.size());
}

std::optional<ResizeHit> hitTestResizeHandle(const CanvasState& state, const NodeLayers& layers, ui::Point p) {
    const auto near = nodesNear(state, p, 0);
    if (near.empty()) return std::nullopt;
    const auto& order = state.nodeOrderRef();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const CanvasNode* node = amongNear(near, *it);
        if (!node) continue;
        const auto layerIt = layers.find(*it);
        // A node needs a layer that allows resizing to offer handles; without one the walk goes on
        // to the node below.
        if (layerIt == layers.end() || !layerIt->second || !layerIt->second->isResizable()) continue;
        const NodeCALayer& layer = *layerIt->second;
        const ui::Rect r = nodeRect(*node);
        if (!r.contains(p)) continue;  // every zone lies inside the rectangle
        const double w = r.size.width, h = r.size.height;
        std::optional<ui::Rect> scrollBar;
        if (NodeCALayer::isMonitorKind(node->toolType())) {
            // The body sits 2 points in from the sides and 30 below the top. For a 260 by 120 node
            // it is 256 by 88, so the scroll bar zone ends 258 points from the node's left edge.
            // The lower limit of 40 keeps both dimensions positive on tiny nodes.
            const ui::Rect body{{r.minX() + 2, r.minY() + 30}, {std::max(40.0, w - 4), std::max(40.0, h - 32)}};
            scrollBar = ui::Rect{{body.maxX() - kScrollBarZone, body.minY()}, {kScrollBarZone, body.size.height}};
        }
        // The scroll bar takes precedence over the corner and the right strip where they overlap,
        // so dragging it doesn't resize the node.
        const auto inScrollBar = [&] { return scrollBar && scrollBar->contains(p); };
        const ui::Rect corner{{r.maxX() - kResizeCorner, r.maxY() - kResizeCorner}, {kResizeCorner, kResizeCorner}};
        // The corner goes first because it overlaps both strips; tested later, it would be
        // reported as a plain right or bottom edge. With horizontal-only resizing it acts as the
        // right edge.
        if (corner.contains(p) && !inScrollBar())
            return ResizeHit{*it, layer.horizontalOnlyResize() ? ResizeDirection::right : ResizeDirection::bottomRight};
        // The strip begins below the header, so the right end of the header is not claimed by it.
        // On a node shorter than kBodyTop its height is held at zero.
        const ui::Rect right{{r.maxX() - kResizeStrip, r.minY() + kBodyTop},
                             {kResizeStrip, std::max(0.0, h - kBodyTop)}};
        if (right.contains(p) && !inScrollBar()) return ResizeHit{*it, ResizeDirection::right};
        if (!layer.horizontalOnlyResize()) {
            const ui::Rect bottom{{r.minX(), r.maxY() - kResizeStrip}, {std::max(0.0, w), kResizeStrip}};
            if (bottom.contains(p)) return ResizeHit{*it, ResizeDirection::bottom};
        }
    }
    return std::nullopt;
}

bool strokedWireContains(ui::Point s, ui::Point e, double width, ui::Point p) {
    const double half = width / 2;
    // The control points lie half the horizontal distance from each end, at that end's height.
    // From (0,0) to (100,40), d is 50, giving c1 = (50,0) and c2 = (50,40). When the end lies left
    // of the start, they reach out past both ends.
    const double d = std::abs(e.x - s.x) / 2;
    const ui::Point c1{s.x + d, s.y}, c2{e.x - d, e.y};
    // The curve stays inside its control points' hull.
    const double minX = std::min({s.x, c1.x, c2.x, e.x}) - half, maxX = std::max({s.x, c1.x, c2.x, e.x}) + half;
    const double minY = std::min({s.y, c1.y, c2.y, e.y}) - half, maxY = std::max({s.y, c1.y, c2.y, e.y}) + half;
    // Cheap rejection: most of the work below is spared for points outside the box, which is
    // widened by half the stroke.
    if (p.x < minX || p.x > maxX || p.y < minY || p.y > maxY) return false;
    // Round caps and joins make the stroked outline every point within half
    // the width of the curve; the curve is flattened finely enough that the
    // chords stay well under a tenth of a point from it.
    const double hull = distance(s, c1) + distance(c1, c2) + distance(c2, e);
    // The hull is at least as long as the curve, so this aims at pieces of 6 points or less. A
    // hull of 140 gives 24 segments. The bounds keep short wires smooth and cap the work on very
    // long ones.
    const int segments = std::clamp(static_cast<int>(std::ceil(hull / 6)), 8, 256);
    const double limit = half * half;
    ui::Point a = s;
    // Starts at 1 because a already holds the curve's start. The last step has t = 1, so the final
    // chord ends exactly at e.
    for (int i = 1; i <= segments; ++i) {
        const ui::Point b = cubicAt(s, c1, c2, e, static_cast<double>(i) / segments);
        if (squaredDistanceToSegment(p, a, b) <= limit) return true;
        a = b;
    }
    return false;
}

std::optional<UUID> hitTestConnection(const CanvasState& state, ui::Point p) {
    // The first wire that contains the point is returned, in the table's order; where wires cross,
    // this is not necessarily the nearest. Wires lacking either end node are skipped.
    for (const auto& [id, wire] : state.connections()) {
        const CanvasNode* source = findNode(state, wire.sourceNodeID);
        const CanvasNode* target = findNode(state, wire.targetNodeID);
        if (!source || !target) continue;
        if (strokedWireContains(canvasgeometry::midiOutputPort(*source), canvasgeometry::midiInputPort(*target),
                                kWireHitWidth, p))
            return id;
    }
    return std::nullopt;
}

std::optional<UUID> hitTestValueConnection(const CanvasState& state, ui::Point p) {
    for (const auto& [id, wire] : state.valueConnections()) {
        const CanvasNode* source = findNode(state, wire.sourceNodeID);
        const CanvasNode* target = findNode(state, wire.targetNodeID);
        if (!source || !target) continue;
        // A target without drawn inputs shows no wire, so none is picked.
        const auto& ports = canvasgeometry::drawnValueInputPorts(*target);
        if (ports.empty()) continue;
        // The wire stores its target port by ID, while the anchor depends on the port's place
        // among the drawn inputs, so the ID is turned into an index first.
        const std::size_t i = canvasgeometry::valueInputIndex(*target, wire.targetPortID);
        if (strokedWireContains(canvasgeometry::valueOutputPort(*source),
                                canvasgeometry::valueInputPort(*target, i, ports.size()), kWireHitWidth, p))
            return id;
    }
    return std::nullopt;
}

// The cable seeks the opposite end of its own kind: drawn from an output it looks at inputs, and
// drawn from an input at outputs. The nearest anchor closer than kSnapRadius wins.
std::optional<CableSnap> cableSnapTarget(const CanvasState& state, const CableDrag& cable, ui::Point p) {
    double best = kSnapRadius;
    std::optional<CableSnap> found;
    const auto consider = [&](const UUID& id, ui::Point anchor, std::optional<std::string> port) {
        const double d = distance(p, anchor);
        if (d >= best) return false;
        best = d;
        // The anchor is returned along with the port, so the caller has the exact snap position
        // without computing it again.
        found = CableSnap{id, std::move(port), anchor};
        return true;
    };
    for (const UUID& id : state.nodeOrderRef()) {
        // The node the cable starts from is never a candidate, so a cable can't snap back onto it.
        if (id == cable.anchorNodeID) continue;
        const CanvasNode* node = findNode(state, id);
        if (!node) continue;
        if (cable.isValue && cable.fromOutput) {
            const auto& ports = canvasgeometry::drawnValueInputPorts(*node);
            for (std::size_t i = 0; i < ports.size(); ++i)
                consider(id, canvasgeometry::valueInputPort(*node, i, ports.size()), ports[i].id);
        } else if (cable.isValue) {
            if (node->hasValueOutput()) consider(id, canvasgeometry::valueOutputPort(*node), std::nullopt);
        } else if (cable.fromOutput) {
            if (!node->hasInput()) continue;
            const ui::Point anchor = canvasgeometry::midiInputPort(*node);
            // The distance is compared first so that the cycle check runs only for a node that
            // would become the best match. A nearer node that would close a loop is passed over,
            // leaving the next one eligible.
            if (distance(p, anchor) < best && !state.wouldCreateCycle(cable.anchorNodeID, id))
                consider(id, anchor, std::nullopt);
        } else {
            if (!node->hasOutput()) continue;
            const ui::Point anchor = canvasgeometry::midiOutputPort(*node);
            // The arguments are swapped compared with the branch above: this cable started at an
            // input, so the node found is the source and the anchor node the target.
            if (distance(p, anchor) < best && !state.wouldCreateCycle(id, cable.anchorNodeID))
                consider(id, anchor, std::nullopt);
        }
    }
    return found;
}

ui::Size minimumNodeSize(std::optional<ToolType> type) {
    if (type) {
        // Monitor kinds are settled before the switch, so a case added there for one of them would
        // have no effect.
        if (NodeCALayer::isMonitorKind(*type)) return {260, 120};
        switch (*type) {
            case ToolType::chordDetector:
                return {120, 120};
            case ToolType::playheads:
                return {580, 72};
            case ToolType::notes:
                return {160, 90};
            case ToolType::script:
                return {220, 100};
            case ToolType::auv3Host:
                return {300, 120};
            default:
                break;
        }
    }
    // Used when no type is given and for kinds without an entry of their own.
    return {120, 72};
}

double snapToGrid(double v) {
    // Infinities and NaN pass through unchanged, leaving it to the caller to deal with them.
    if (!std::isfinite(v)) return v;
    // Rounds to the nearest multiple of kGrid, halves going away from zero: 1.5 steps become 2,
    // and -1.5 become -2.
    return std::round(v / kGrid) * kGrid;
}

}  // namespace qv::canvasinput
