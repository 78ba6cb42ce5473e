/*
 * Turns the studio's chain order into node positions on a grid, and those into a pan and zoom.
 * computeChainsLayout resolves the anchors, derives the columns from all chains together, measures
 * column widths and lane heights, and places nodes where the two cross. The bounds come from the
 * finished positions and the viewport from the bounds, so these steps must stay in that order.
 * Nothing reaches the studio until applyChainsLayout is given the result.
 */
#include "Quorvane/session/ChainsLayout.h"

#include <algorithm>
#include <unordered_set>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioCanvas.h"

namespace qv {
namespace {

// The chain's node for a column, or null when its lane leaves it empty.
const ModularGraphNodeSnapshot* nodeInColumn(const ChainSnapshotView& chain, const ChainColumn& column) {
    // The pointer returned leads into `chain`, so it is valid only while that view lives and its
    // tools are not changed.
    switch (column.kind) {
        case ChainColumn::Kind::input:
            return &chain.midiInNode;
        case ChainColumn::Kind::filter:
            return chain.channelFilterNode ? &*chain.channelFilterNode : nullptr;
        case ChainColumn::Kind::router:
            return chain.channelRouterNode ? &*chain.channelRouterNode : nullptr;
        case ChainColumn::Kind::output:
            return &chain.midiOutNode;
        case ChainColumn::Kind::user:
            // User columns are counted from the longest chain, so shorter ones run out here: a
            // chain with one tool has no node for user(1).
            if (column.index >= 0 && static_cast<std::size_t>(column.index) < chain.userToolNodes.size())
                return &chain.userToolNodes[static_cast<std::size_t>(column.index)];
            return nullptr;
    }
    return nullptr;
}

// Keeps the first place of a repeated id, since insert reports false for one already seen: a, b, a
// becomes a, b.
std::vector<UUID> uniqueAnchorIDs(const std::vector<UUID>& order) {
    std::vector<UUID> out;
    std::unordered_set<UUID> seen;
    for (const auto& id : order)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

CanvasRect unite(const CanvasRect& a, const CanvasRect& b) {
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    const double right = std::max(a.x + a.width, b.x + b.width);
    const double bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// A positive `by` moves all four edges outward, so a width of 696 with 48 becomes 792.
CanvasRect inset(const CanvasRect& r, double by) {
    return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

std::optional<CanvasRect> layoutContentBounds(const std::unordered_map<UUID, CanvasPoint>& positions,
                                              const ModularGraphSnapshot& graph, double margin) {
    // Starts empty instead of as a zero rectangle, which would stretch the bounds to the origin.
    std::optional<CanvasRect> bounds;
    for (const auto& [id, centre] : positions) {
        const ModularGraphNodeSnapshot* node = graph.node(id);
        if (!node) continue;
        const CanvasSize size = chainsLayoutNodeSize(*node);
        // Positions are centres while a rectangle starts at its top left corner, hence the half
        // sizes.
        const CanvasRect r{centre.x - size.width / 2, centre.y - size.height / 2, size.width, size.height};
        bounds = bounds ? unite(*bounds, r) : r;
    }
    if (!bounds) return std::nullopt;
    return inset(*bounds, margin);
}

void recommendViewport(ChainsLayoutResult& result, const ChainsLayoutParameters& p) {
    if (!p.viewportSize || !result.contentBounds) return;
    const CanvasSize viewport = *p.viewportSize;
    const CanvasRect& bounds = *result.contentBounds;
    // Written as negated comparisons so that a NaN size is turned away too. Past these checks the
    // divisions below have positive room to work with.
    if (!(viewport.width > p.leadingInset) || !(viewport.height > 0)) return;
    if (!(bounds.width > 0) || !(bounds.height > 0)) return;
    const double available = viewport.width - p.leadingInset;
    const CanvasRect fit = inset(bounds, p.fitPadding);
    // The smaller ratio lets both dimensions fit. A 1000 by 600 viewport and bounds of 792 by 193,
    // padded by 32 to 856 by 257, give 2.33 for the height and 1.17 for the width, so 1.17 is
    // taken.
    double zoom = std::min(viewport.height / fit.height, available / fit.width);
    // When the minimum wins, the content is larger than the viewport; it is still centred, with
    // its edges cut off.
    if (zoom < p.minZoom) zoom = p.minZoom;
    if (zoom > p.maxZoom) zoom = p.maxZoom;
    const double midX = fit.x + fit.width / 2;
    const double midY = fit.y + fit.height / 2;
    result.recommendedCanvasZoom = zoom;
    // A canvas point p shows at p * zoom + pan, so this brings the middle of the content to the
    // middle of the visible area. With the numbers above, x is 500 - 396 * 1.16822 = 37.38.
    result.recommendedCanvasPan =
        CanvasPoint{p.leadingInset + available / 2 - midX * zoom, viewport.height / 2 - midY * zoom};
}

}  // namespace

CanvasSize chainsLayoutNodeSize(const ModularGraphNodeSnapshot& node) {
    // Columns, lanes and bounds are all measured through this function, so they agree on a node's
    // size.
    if (node.size.width > 0 && node.size.height > 0) return node.size;
    return defaultNodeSize(node.toolType);
}

std::vector<ChainColumn> chainColumns(const std::vector<ResolvedChain>& chains) {
    bool anyFilter = false;
    bool anyRouter = false;
    std::size_t tools = 0;
    for (const auto& c : chains) {
        anyFilter = anyFilter || c.view.channelFilterNode.has_value();
        anyRouter = anyRouter || c.view.channelRouterNode.has_value();
        tools = std::max(tools, c.view.userToolNodes.size());
    }
    std::vector<ChainColumn> columns{ChainColumn::input()};
    if (anyFilter) columns.push_back(ChainColumn::filter());
    for (std::size_t k = 0; k < tools; ++k) columns.push_back(ChainColumn::user(static_cast<int>(k)));
    if (anyRouter) columns.push_back(ChainColumn::router());
    columns.push_back(ChainColumn::output());
    return columns;
}

std::unordered_map<ChainColumn, ColumnMetrics, ChainColumnHash> columnMetrics(
    const std::vector<ChainColumn>& columns, const std::vector<ResolvedChain>& chains,
    const ChainsLayoutParameters& parameters) {
    std::unordered_map<ChainColumn, ColumnMetrics, ChainColumnHash> out;
    // The left edge of the current column; the inset keeps the first one clear of the sidebar.
    double x = parameters.leadingInset + parameters.margin;
    for (const auto& column : columns) {
        double width = 1;
        for (const auto& c : chains)
            if (const auto* node = nodeInColumn(c.view, column))
                width = std::max(width, chainsLayoutNodeSize(*node).width);
        // With a margin of 48 and no inset, a first column 204 wide is centred at 150. The next
        // starts at 48 + 204 + 44 = 296.
        out[column] = ColumnMetrics{column, width, x + width / 2};
        x += width + parameters.columnSpacing;
    }
    return out;
}

std::vector<LaneMetrics> laneMetrics(const std::vector<ResolvedChain>& chains,
                                     const ChainsLayoutParameters& parameters) {
    std::vector<LaneMetrics> out;
    out.reserve(chains.size());
    double y = parameters.margin;
    for (const auto& c : chains) {
        double height = 1;
        for (const auto& node : c.view.allNodes()) height = std::max(height, chainsLayoutNodeSize(node).height);
        // Lanes keep the order of the chains, because computeChainsLayout pairs the two by index.
        out.push_back({c.anchorID, height, y + height / 2});
        y += height + parameters.laneSpacing;
    }
    return out;
}

ChainsLayoutResult computeChainsLayout(const Modular& modular, const ChainsLayoutParameters& parameters) {
    if (modular.displayMode() != Modular::DisplayMode::chains) return {};
    // One snapshot serves the resolving and the bounds, so both see the same nodes and sizes.
    const ModularGraphSnapshot graph = graphSnapshot(modular);
    std::vector<ResolvedChain> chains;
    // Repeated and unresolvable anchors drop out before anything is measured, so they leave no
    // empty lanes.
    for (const auto& anchor : uniqueAnchorIDs(modular.chainOrder()))
        if (auto view = resolveChain(anchor, graph)) chains.push_back({anchor, std::move(*view)});
    if (chains.empty()) return {};

    const auto columns = chainColumns(chains);
    // Holds an entry for each of `columns`, so the at() lookups below cannot throw.
    const auto metrics = columnMetrics(columns, chains, parameters);
    const auto lanes = laneMetrics(chains, parameters);

    ChainsLayoutResult result;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const double y = lanes[i].centerY;
        // Later chains overwrite the nodes they share with earlier ones.
        for (const auto& column : columns)
            if (const auto* node = nodeInColumn(chains[i].view, column))
                result.nodePositions[node->id] = CanvasPoint{metrics.at(column).centerX, y};
    }
    // Must follow the loop above, since a shared node has its final lane only once the last chain
    // is placed.
    result.contentBounds = layoutContentBounds(result.nodePositions, graph, parameters.margin);
    recommendViewport(result, parameters);
    return result;
}

void applyChainsLayout(const ChainsLayoutResult& result, Modular& modular, bool applyViewport) {
    if (const auto& canvas = modular.canvasState())
        for (const auto& [id, position] : result.nodePositions) canvas->setNodePosition(id, position);
    if (!applyViewport) return;
    // The studio's observables notify only when the value changes.
    if (result.recommendedCanvasPan) modular.setCanvasPan(*result.recommendedCanvasPan);
    if (result.recommendedCanvasZoom) modular.setCanvasZoom(*result.recommendedCanvasZoom);
}

}  // namespace qv
