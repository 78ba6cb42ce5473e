// Where the canvas draws things: the port anchors of a node, the one curve
// shared by wires, cable previews and particles, and the change signatures
// the view compares between render ticks. Canvas points, y down; a node's
// position is its centre. Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ValuePort.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Path.h"

namespace qv {

class CanvasNode;
class CanvasState;

namespace canvasgeometry {

ui::Point midiOutputPort(const CanvasNode& node);
ui::Point midiInputPort(const CanvasNode& node);
ui::Point valueOutputPort(const CanvasNode& node);
// Port i of n, counted from 0: the last sits 8 above the bottom edge.
ui::Point valueInputPort(const CanvasNode& node, std::size_t index, std::size_t count);
// How far apart the value input dots stand up the left edge from the bottom:
// 16 points where `count` of them fit below the header that way, else 12.
double valueInputSpacing(std::size_t count, double nodeHeight);
// The node's value inputs as the canvas draws them: none for playheads.
const std::vector<ValuePort>& drawnValueInputPorts(const CanvasNode& node);
// Index of the first port with that id, 0 when none matches.
std::size_t valueInputIndex(const CanvasNode& node, std::string_view portID);

// Move to s, then one cubic with controls (s.x + d, s.y), (e.x - d, e.y),
// d = |e.x - s.x| / 2.
ui::Path wireCurve(ui::Point s, ui::Point e);

}  // namespace canvasgeometry

// Feeds values into one running hash; only equality between ticks matters.
class SceneHasher {
public:
    SceneHasher& add(std::uint64_t v);
    SceneHasher& add(double v);
    SceneHasher& add(bool v) { return add(static_cast<std::uint64_t>(v ? 1 : 0)); }
    SceneHasher& add(int v) { return add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    SceneHasher& add(std::string_view text);
    SceneHasher& add(const UUID& id);
    std::int64_t value() const { return static_cast<std::int64_t>(state_); }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

class NodeControlFactory;

// The factory adds each node's control signature (null: none).
std::int64_t nodeSceneSignature(const CanvasState& state, const NodeControlFactory* factory);
std::int64_t wireSceneSignature(const CanvasState& state);

}  // namespace qv
