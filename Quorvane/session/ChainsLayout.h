// The chains auto-layout: when a chains studio becomes a modular canvas, each
// chain becomes a horizontal lane and nodes of the same role share a column
// (MIDI In, filters, the k-th user tool, routers, MIDI Out); pan and zoom are
// then fitted so the whole arrangement shows right of the sidebar.
//
// computeChainsLayout is pure; applyChainsLayout writes the result into the
// studio's canvas and, when asked, its pan and zoom.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/session/ChainSnapshotView.h"
#include "Quorvane/session/NodePlacement.h"
#include "platform/base/UUID.h"

namespace qv {

class Modular;

struct ChainsLayoutParameters {
    double leadingInset = 0;  // width hidden by the sidebar at the canvas's left edge
    double margin = 48;       // before the first column and lane, and around the bounds
    double columnSpacing = 44;
    double laneSpacing = 56;
    std::optional<CanvasSize> viewportSize;  // none: no pan or zoom is recommended
    double fitPadding = 32;
    double minZoom = 0.25;
    double maxZoom = 3;
};

// One column of the grid; user(k) holds each chain's k-th user tool.
struct ChainColumn {
    enum class Kind { user, input, filter, router, output };
    Kind kind = Kind::input;
    int index = 0;  // for user columns only

    static ChainColumn user(int k) { return {Kind::user, k}; }
    static ChainColumn input() { return {Kind::input, 0}; }
    static ChainColumn filter() { return {Kind::filter, 0}; }
    static ChainColumn router() { return {Kind::router, 0}; }
    static ChainColumn output() { return {Kind::output, 0}; }
    bool operator==(const ChainColumn&) const = default;
};

struct ChainColumnHash {
    std::size_t operator()(const ChainColumn& c) const noexcept {
        return std::hash<int>{}(static_cast<int>(c.kind) * 7919 + c.index);
    }
};

struct ColumnMetrics {
    ChainColumn kind;
    double width = 1;
    double centerX = 0;
    bool operator==(const ColumnMetrics&) const = default;
};

struct LaneMetrics {
    UUID anchorID;
    double height = 1;
    double centerY = 0;
    bool operator==(const LaneMetrics&) const = default;
};

struct ChainsLayoutResult {
    std::unordered_map<UUID, CanvasPoint> nodePositions;  // node centres
    // The placed nodes' rectangle grown by the margin; none (the null
    // rectangle) when nothing was placed.
    std::optional<CanvasRect> contentBounds;
    std::optional<CanvasPoint> recommendedCanvasPan;
    std::optional<double> recommendedCanvasZoom;
    bool operator==(const ChainsLayoutResult&) const = default;
};

// The node's saved size when both sides are positive, else its kind's default.
CanvasSize chainsLayoutNodeSize(const ModularGraphNodeSnapshot& node);

// The columns in grid order: input, filter (when a chain has one), user(0) to
// user(n-1) for the longest chain, router (when a chain has one), output.
std::vector<ChainColumn> chainColumns(const std::vector<ResolvedChain>& chains);
std::unordered_map<ChainColumn, ColumnMetrics, ChainColumnHash> columnMetrics(const std::vector<ChainColumn>& columns,
                                                                              const std::vector<ResolvedChain>& chains,
                                                                              const ChainsLayoutParameters& parameters);
// One lane per chain, in order, from the top margin down.
std::vector<LaneMetrics> laneMetrics(const std::vector<ResolvedChain>& chains,
                                     const ChainsLayoutParameters& parameters);

// The studio's chains laid out; the empty result when the studio is not in
// chains mode or no entry of its chain order resolves. Writes nothing.
ChainsLayoutResult computeChainsLayout(const Modular& modular, const ChainsLayoutParameters& parameters);

// Moves the canvas's nodes to their new positions (a plain write: no undo
// step, no engine command, no dirty mark; ids not on the canvas are skipped),
// then, with `applyViewport`, sets the recommended pan and zoom, which notify
// only when they change.
void applyChainsLayout(const ChainsLayoutResult& result, Modular& modular, bool applyViewport);

}  // namespace qv
