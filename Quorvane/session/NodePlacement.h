// Finding room for a new node: the size of the window area that shows the
// canvas, the memo of default node sizes, and ordered candidate centres
// around an existing node or over the visible area. Window metrics come
// through WindowMetrics so this stays free of any toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/ModularGraphSnapshot.h"

namespace qv {

// A window's widget with this property set is where its tabs show their
// content (below the tab strip): its size, not the whole window's, is what a
// new node must fit in.
inline constexpr char kTabContentAreaProperty[] = "qvTabContentArea";

struct WindowInfo {
    CanvasSize contentSize;  // the content view's bounds, in window points
    bool isSheet = false;
};

class WindowMetrics {
public:
    virtual ~WindowMetrics() = default;
    // Content size of the window the key window is attached to as a sheet.
    virtual std::optional<CanvasSize> keyWindowSheetParentContent() const = 0;
    virtual std::optional<CanvasSize> keyWindowContent() const = 0;
    virtual std::optional<CanvasSize> mainWindowContent() const = 0;
    // Every window of the application, in the application's window order.
    virtual std::vector<WindowInfo> windows() const = 0;
};

struct CanvasRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const CanvasRect&) const = default;
};

// First that qualifies: the sheet parent (any positive size), the key window,
// the main window, the largest non-sheet window (each at least 800 x 500),
// else the default. No application (null metrics) gives the default.
CanvasSize usableViewportSize(CanvasSize fallback, const WindowMetrics* metrics);

// The measured size (NodeSizeMeasure.h), else defaultNodeSize, once per kind.
CanvasSize cachedNodeSize(ToolType type);

// Four rings of the side's directions around the anchor, inner ring first, at
// the centre distance that leaves `gap` between the two nodes. Sides 0 to 4;
// any other side gives no spots.
std::vector<CanvasPoint> candidateSpotsAround(const ModularGraphNodeSnapshot& anchor, std::int8_t side, double newWidth,
                                              double newHeight, double gap);

// Row by row over the visible rectangle, 48 points in from the left and top,
// reaching four rows below the bottom edge; at least one column.
std::vector<CanvasPoint> gridSpots(const CanvasRect& visible, double newWidth, double newHeight, double gap);

// gridSpots never returns more points than this, however large the rectangle.
inline constexpr std::size_t kMaxGridSpots = 1u << 16;

}  // namespace qv
