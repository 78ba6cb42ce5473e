// Canvas positions and sizes of nodes, in points.
#pragma once

namespace qv {

struct CanvasPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const CanvasPoint&) const = default;
};

struct CanvasSize {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const CanvasSize&) const = default;
};

}  // namespace qv
