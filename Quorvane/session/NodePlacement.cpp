/*
 * Supplies the sizes and candidate positions for placing a new node on the canvas. One part picks
 * the viewport size to work with, another gives a node's size by type, and two generators list
 * centre points, around an existing node or over a grid. The size lookup keeps its first answer
 * for each type, so a measure has to be set before that type is first asked for. Nothing here
 * checks whether a spot is free.
 */
#include "Quorvane/session/NodePlacement.h"

#include "Quorvane/session/NodeSizeMeasure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace qv {
namespace {

struct Direction {
    int dx;
    int dy;
};

constexpr std::array<Direction, 9> kSide0{
    {{-1, 0}, {-1, 1}, {-1, -1}, {0, 1}, {0, -1}, {1, 0}, {-2, 0}, {1, 1}, {1, -1}}};
constexpr std::array<Direction, 9> kSide1{
    {{1, 0}, {1, 1}, {1, -1}, {0, 1}, {0, -1}, {-1, 0}, {2, 0}, {-1, 1}, {-1, -1}}};
constexpr std::array<Direction, 8> kSide2{{{0, 1}, {-1, 1}, {1, 1}, {0, -1}, {-1, 0}, {1, 0}, {-1, -1}, {1, -1}}};
constexpr std::array<Direction, 8> kSide4{{{1, 0}, {0, 1}, {0, -1}, {-1, 0}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};

std::span<const Direction> directions(std::int8_t side) {
    switch (side) {
        case 0:
            return kSide0;
        case 1:
        case 3:
            return kSide1;
        case 2:
            return kSide2;
        case 4:
            return kSide4;
        // Any other side gives no directions, and so an empty list of spots.
        default:
            return {};
    }
}

// Both sides must reach their minimum: 1200 by 400 fails although its area is larger than that of
// 800 by 500.
bool bigEnough(const CanvasSize& s) {
    return s.width >= 800 && s.height >= 500;
}

}  // namespace

CanvasSize usableViewportSize(CanvasSize fallback, const WindowMetrics* metrics) {
    if (!metrics) return fallback;
    // A sheet's parent counts at any positive size; the later choices must pass the size minimum.
    if (auto s = metrics->keyWindowSheetParentContent(); s && s->width > 0 && s->height > 0) return *s;
    if (auto s = metrics->keyWindowContent(); s && bigEnough(*s)) return *s;
    if (auto s = metrics->mainWindowContent(); s && bigEnough(*s)) return *s;
    std::optional<CanvasSize> best;
    for (const auto& w : metrics->windows()) {
        if (w.isSheet || !bigEnough(w.contentSize)) continue;
        // Strictly larger only: on equal areas the earlier window stays.
        if (!best || w.contentSize.width * w.contentSize.height > best->width * best->height) best = w.contentSize;
    }
    return best.value_or(fallback);
}

namespace {
NodeSizeMeasure& nodeSizeMeasure() {
    static NodeSizeMeasure measure = nullptr;
    return measure;
}
}  // namespace

void setNodeSizeMeasure(NodeSizeMeasure measure) {
    nodeSizeMeasure() = measure;
}

CanvasSize cachedNodeSize(ToolType type) {
    static std::array<std::optional<CanvasSize>, kToolTypeCount> memo;
    // The remainder keeps the index inside the array whatever value the enum holds.
    auto& slot = memo[static_cast<std::size_t>(type) % kToolTypeCount];
    if (!slot) {
        const auto measure = nodeSizeMeasure();
        slot = (measure ? measure(type) : std::nullopt).value_or(defaultNodeSize(type));
    }
    return *slot;
}

std::vector<CanvasPoint> candidateSpotsAround(const ModularGraphNodeSnapshot& anchor, std::int8_t side, double newWidth,
                                              double newHeight, double gap) {
    const auto dirs = directions(side);
    // Half of each width plus the gap separates the centres: widths 200 and 100 with gap 20 give
    // 170, so one step in ring 2 is 340.
    const double stepX = gap + (anchor.size.width + newWidth) * 0.5;
    const double stepY = gap + (anchor.size.height + newHeight) * 0.5;
    std::vector<CanvasPoint> out;
    out.reserve(dirs.size() * 4);
    for (int ring = 1; ring <= 4; ++ring)
        for (const auto& d : dirs)
            out.push_back({anchor.position.x + d.dx * stepX * ring, anchor.position.y + d.dy * stepY * ring});
    return out;
}

std::vector<CanvasPoint> gridSpots(const CanvasRect& visible, double newWidth, double newHeight, double gap) {
    const double rowStep = std::max(140.0, newHeight + gap);
    const double columnStep = std::max(180.0, newWidth + gap);
    const double firstY = visible.y + 48 + newHeight * 0.5;
    const double lastY = visible.y + visible.height + 4 * rowStep;
    const double firstX = visible.x + 48 + newWidth * 0.5;
    // The maximum keeps one column when the view is too narrow. With x 0, width 1000, node width
    // 200 and gap 20, columns start at 148, step by 220 and may not pass 852: 148, 368, 588, 808.
    const double lastX = std::max(firstX, visible.x + visible.width - 48 - newWidth * 0.5);
    std::vector<CanvasPoint> out;
    // Non-finite input would never end the loops; answer with no spots.
    for (double v : {rowStep, columnStep, firstY, lastY, firstX, lastX})
        if (!std::isfinite(v)) return out;
    // Each coordinate is first + index * step, never accumulated: at huge
    // coordinates y + step == y and an accumulating loop would not end.
    for (std::size_t r = 0; out.size() < kMaxGridSpots; ++r) {
        const double y = firstY + static_cast<double>(r) * rowStep;
        if (y > lastY) break;
        // The cap is tested in both loops, so reaching it within a row also ends the outer loop.
        for (std::size_t c = 0; out.size() < kMaxGridSpots; ++c) {
            const double x = firstX + static_cast<double>(c) * columnStep;
            if (x > lastX) break;
            out.push_back({x, y});
        }
    }
    return out;
}

}  // namespace qv
