// What the pointer is over on the canvas, and the gesture it started: port
// picks, resize zones, wire picks along the stroked curve, node and header
// lookups, the cable snap and the grid. Canvas points, y down; a node's
// position is its centre. Qt-free, so the rules test and bench headless.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "Quorvane/canvas/CanvasPortKind.h"
#include "Quorvane/engine/ToolType.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Events.h"

namespace qv {

class CanvasNode;
class CanvasState;
class NodeCALayer;

namespace canvasinput {

enum class ResizeDirection { right, bottom, bottomRight };

// The gesture under way and what it needs to go on.
struct NodeMove {
    UUID nodeID;
    std::map<UUID, ui::Point> startPositions;
};
struct CableDrag {
    UUID anchorNodeID;
    bool fromOutput = true;
    bool isValue = false;
    std::optional<std::string> valuePortID;
};
struct Lasso {
    ui::Point startWorld;
    std::set<UUID> baseSelection;
};
struct Pan {
    ui::Point startPan;
};
struct Resizing {
    UUID nodeID;
    ui::Size startSize;
    ResizeDirection direction = ResizeDirection::bottomRight;
};
struct NoDrag {};
using DragType = std::variant<NodeMove, CableDrag, Lasso, Pan, Resizing, NoDrag>;

inline constexpr double kPortHitRadius = 16;
inline constexpr double kPortInsideReach = 10;
inline constexpr double kSnapRadius = 30;
inline constexpr double kHeaderBand = 30;
inline constexpr double kBodyTop = 28;
inline constexpr double kResizeStrip = 30;
inline constexpr double kResizeCorner = 40;
inline constexpr double kWireHitWidth = 12;
inline constexpr double kGrid = 5;
inline constexpr double kScrollBarZone = 18;

using NodeLayers = std::map<UUID, std::shared_ptr<NodeCALayer>>;

ui::Rect nodeRect(const CanvasNode& node);
ui::Rect headerBand(const CanvasNode& node);
// The point relative to the node's body (y < 0: in the header).
ui::Point bodyPoint(const CanvasNode& node, ui::Point p);

// The topmost node (last in the order) whose rectangle, or header band,
// contains the point.
std::shared_ptr<CanvasNode> topmostNodeAt(const CanvasState& state, ui::Point p);
std::shared_ptr<CanvasNode> topmostHeaderAt(const CanvasState& state, ui::Point p);

// The nearest port anchor within 16 points; on equal distances the first met.
std::optional<CanvasPortKind> hitTestPort(const CanvasState& state, ui::Point p);
// Where a port is grabbed and wired (a value input without a match: index 0).
ui::Point portAnchor(const CanvasNode& node, const CanvasPortKind& port);

struct ResizeHit {
    UUID nodeID;
    ResizeDirection direction;
    bool operator==(const ResizeHit&) const = default;
};
std::optional<ResizeHit> hitTestResizeHandle(const CanvasState& state, const NodeLayers& layers, ui::Point p);

// Wires whose curve, stroked 12 wide with round caps and joins, holds the point.
std::optional<UUID> hitTestConnection(const CanvasState& state, ui::Point p);
std::optional<UUID> hitTestValueConnection(const CanvasState& state, ui::Point p);
// Whether the wire curve from s to e, stroked `width` wide, holds p.
bool strokedWireContains(ui::Point s, ui::Point e, double width, ui::Point p);

struct CableSnap {
    UUID nodeID;
    std::optional<std::string> portID;
    ui::Point anchor;
};
// The port the loose end of the cable would connect to, within 30 points.
std::optional<CableSnap> cableSnapTarget(const CanvasState& state, const CableDrag& cable, ui::Point p);

// Smallest size a resize may reach, by kind (a missing node: none).
ui::Size minimumNodeSize(std::optional<ToolType> type);
// The nearest multiple of 5, halves away from zero.
double snapToGrid(double v);

}  // namespace canvasinput
}  // namespace qv
