// Adding a tool picked in the sidebar at a free, visible spot near the node
// the user works on, on the side where that kind of tool belongs.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {
namespace {

constexpr double kLeftMargin = 40;
constexpr double kTopMargin = 96;
constexpr double kEdgeMargin = 40;
constexpr double kMinVisibleSize = 200;
constexpr double kGap = 72;
constexpr double kFirstNodeMargin = 48;
constexpr double kClearanceX = 36;
constexpr double kClearanceY = 30;
constexpr double kAnchorReach = 120;
constexpr double kNeighbourRadius = 420;
// -2^1023: a candidate scoring at or below it, or no number, is dropped.
constexpr double kKeepThreshold = -8.988465674311579e307;

double maxX(const CanvasRect& r) {
    return r.x + r.width;
}
double maxY(const CanvasRect& r) {
    return r.y + r.height;
}
CanvasPoint centre(const CanvasRect& r) {
    return {r.x + r.width * 0.5, r.y + r.height * 0.5};
}

CanvasRect rectAround(CanvasPoint c, double w, double h) {
    return {c.x - w * 0.5, c.y - h * 0.5, w, h};
}
CanvasRect rectOf(const ModularGraphNodeSnapshot& n) {
    return rectAround(n.position, n.size.width, n.size.height);
}

bool intersects(const CanvasRect& a, const CanvasRect& b) {
    return a.x < maxX(b) && b.x < maxX(a) && a.y < maxY(b) && b.y < maxY(a);
}

double overlapArea(const CanvasRect& a, const CanvasRect& b) {
    const double w = std::min(maxX(a), maxX(b)) - std::max(a.x, b.x);
    const double h = std::min(maxY(a), maxY(b)) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

bool contains(const CanvasRect& outer, const CanvasRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && maxX(inner) <= maxX(outer) && maxY(inner) <= maxY(outer);
}

double distance(CanvasPoint a, CanvasPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Sources take no MIDI in; value tools neither take nor give MIDI.
bool takesMidi(ToolType t) {
    switch (t) {
        case ToolType::midiIn:
        case ToolType::timingClock:
        case ToolType::midiGenerator:
        case ToolType::keyboard:
        case ToolType::keyboardInput:
        case ToolType::hid:
        case ToolType::constant:
        case ToolType::manipulator:
        case ToolType::logic:
            return false;
        default:
            return true;
    }
}

bool givesMidi(ToolType t) {
    switch (t) {
        case ToolType::midiOut:
        case ToolType::constant:
        case ToolType::manipulator:
        case ToolType::logic:
            return false;
        default:
            return true;
    }
}

// The canvas's smallest zoom: the view never zooms out further for a new node.
constexpr double kSmallestZoom = 0.25;

// The least pan that brings `shown` (view points) into `view`, added to `pan`.
CanvasPoint panToShow(CanvasPoint pan, const CanvasRect& shown, const CanvasRect& view) {
    if (shown.x < view.x)
        pan.x += view.x - shown.x;
    else if (maxX(shown) > maxX(view))
        pan.x -= maxX(shown) - maxX(view);
    if (shown.y < view.y)
        pan.y += view.y - shown.y;
    else if (maxY(shown) > maxY(view))
        pan.y -= maxY(shown) - maxY(view);
    return pan;
}

CanvasRect onScreen(const CanvasRect& r, CanvasPoint pan, double zoom) {
    return {r.x * zoom + pan.x, r.y * zoom + pan.y, r.width * zoom, r.height * zoom};
}

CanvasRect united(const CanvasRect& a, const CanvasRect& b) {
    const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(maxX(a), maxX(b)) - x, std::max(maxY(a), maxY(b)) - y};
}

// Where no free spot showed the new node whole, the view moves to it (the
// visible rectangle `view` is in view points). The nodes the user works on
// (`keep`, the most important first) stay in view with it: the view zooms out
// about the first of them as far as needed, and pans only by what is left.
// When even the smallest zoom cannot show them all, the last ones are let go;
// with none left, the new node is shown alone, zoomed out about it when it is
// larger than the view.
void revealNode(const Modular& modular, const CanvasRect& added, const std::vector<CanvasRect>& keep,
                const CanvasRect& view) {
    const auto canvas = DocumentBridge::canvasOf(modular);
    if (!canvas) return;
    const CanvasPoint pan = canvas->pan();
    const double zoom = canvas->zoom();
    if (!(zoom > 0)) return;
    const auto fitting = [&](const CanvasRect& r) {
        return std::min({zoom, view.width / std::max(1.0, r.width), view.height / std::max(1.0, r.height)});
    };
    // all[i]: the new node with the first i + 1 kept ones.
    std::vector<CanvasRect> all;
    all.reserve(keep.size());
    for (const auto& r : keep) all.push_back(united(all.empty() ? added : all.back(), r));
    for (std::size_t count = keep.size(); count > 0; --count) {
        const double z = fitting(all[count - 1]);
        if (z < std::min(zoom, kSmallestZoom)) continue;
        // The first kept node stays where it is on the screen while the view zooms out.
        const CanvasRect kept = onScreen(keep.front(), pan, zoom);
        const CanvasPoint about{kept.x - keep.front().x * z, kept.y - keep.front().y * z};
        canvas->setZoom(z);
        canvas->setPan(panToShow(about, onScreen(all[count - 1], about, z), view));
        return;
    }
    const double z = fitting(added);
    if (z < zoom) {
        const double small = std::max(0.01, z);
        const CanvasPoint at = centre(added);
        canvas->setZoom(small);
        canvas->setPan({view.x + view.width * 0.5 - at.x * small, view.y + view.height * 0.5 - at.y * small});
        return;
    }
    canvas->setPan(panToShow(pan, onScreen(added, pan, zoom), view));
}

enum class Flow { none, downstream, upstream };

Flow flowBetween(const ModularGraphNodeSnapshot& anchor, ToolType type) {
    const bool in = takesMidi(type);
    const bool out = givesMidi(type);
    if (!anchor.hasOutput) return anchor.hasInput && out ? Flow::upstream : Flow::none;
    if (!out) return in ? Flow::downstream : Flow::none;
    if (in) return anchor.hasInput ? Flow::none : Flow::downstream;
    return anchor.hasInput ? Flow::upstream : Flow::none;
}

}  // namespace

std::int8_t ActivityViewModel::placementSide(ToolType type) {
    switch (type) {
        case ToolType::midiIn:
        case ToolType::timingClock:
        case ToolType::midiGenerator:
        case ToolType::keyboard:
        case ToolType::keyboardInput:
        case ToolType::hid:
            return 0;
        case ToolType::midiOut:
        case ToolType::messageList:
            return 1;
        case ToolType::constant:
        case ToolType::manipulator:
        case ToolType::logic:
            return 2;
        case ToolType::auv3Host:
            return 4;
        default:
            return 3;
    }
}

double ActivityViewModel::sidebarInset(const Modular& modular) const {
    const auto tab = tabShowing(modular);
    return tab && !tab->sidebarCollapsed() ? tab->sidebarWidth() + 12 : 0;
}

std::optional<ModularGraphNodeSnapshot> ActivityViewModel::fallbackAnchor(const Modular& modular,
                                                                          const CanvasRect& visible) const {
    const auto graph = graphSnapshot(modular);
    const CanvasRect reach{visible.x - kAnchorReach, visible.y - kAnchorReach, visible.width + 2 * kAnchorReach,
                           visible.height + 2 * kAnchorReach};
    std::vector<const ModularGraphNodeSnapshot*> pool;
    for (const auto& n : graph.nodes())
        if (intersects(rectOf(n), reach)) pool.push_back(&n);
    if (pool.empty())
        for (const auto& n : graph.nodes()) pool.push_back(&n);
    if (pool.empty()) return std::nullopt;

    const auto neighbours = [&](const ModularGraphNodeSnapshot& n) {
        return std::count_if(pool.begin(), pool.end(),
                             [&](const auto* o) { return distance(o->position, n.position) <= kNeighbourRadius; });
    };
    const CanvasPoint middle = centre(visible);
    const auto* best = pool.front();
    auto bestCount = neighbours(*best);
    for (std::size_t i = 1; i < pool.size(); ++i) {
        const auto count = neighbours(*pool[i]);
        if (count > bestCount ||
            (count == bestCount && distance(pool[i]->position, middle) < distance(best->position, middle))) {
            best = pool[i];
            bestCount = count;
        }
    }
    return *best;
}

std::optional<double> ActivityViewModel::scoreCandidate(CanvasPoint candidate, ToolType type, std::int8_t side,
                                                        const std::optional<ModularGraphNodeSnapshot>& anchor,
                                                        const std::vector<CanvasRect>& nodeRects, double width,
                                                        double height, const CanvasRect& visible) {
    const CanvasRect spot = rectAround(candidate, width, height);
    for (const auto& r : nodeRects) {
        const CanvasRect grown{r.x - kClearanceX, r.y - kClearanceY, r.width + 2 * kClearanceX,
                               r.height + 2 * kClearanceY};
        if (intersects(spot, grown)) return std::nullopt;
    }
    double score = overlapArea(spot, visible) / std::max(1.0, width * height) * 600;
    score -= 0.12 * distance(candidate, centre(visible));
    if (anchor) {
        const double dx = candidate.x - anchor->position.x;
        const double dy = candidate.y - anchor->position.y;
        score -= 0.18 * std::hypot(dx, dy);
        switch (flowBetween(*anchor, type)) {
            case Flow::downstream:
                score += (dx > 0 ? 160 : -120) - 0.15 * std::abs(dy);
                break;
            case Flow::upstream:
                score += (dx < 0 ? 160 : -120) - 0.15 * std::abs(dy);
                break;
            case Flow::none:
                break;
        }
        switch (side) {
            case 0:
                score += (dx < 0 ? 90 : -40) - 0.08 * std::abs(dy);
                break;
            case 1:
                score += (dx > 0 ? 100 : -50) - 0.08 * std::abs(dy);
                break;
            case 2:
                score +=
                    (dy > 0 ? 120 : 20) + (!anchor->valueInputPorts.empty() && dx < 0 ? 50 : 0) - 0.08 * std::abs(dx);
                break;
            case 3:
                score += (dx > 0 ? 80 : -30) - 0.1 * std::abs(dy);
                break;
            default:
                break;
        }
    }
    // NaN fails the comparison too.
    if (!(score > kKeepThreshold)) return std::nullopt;
    return score;
}

void ActivityViewModel::addToolAtFreeSpot(ToolType type, const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    const CanvasSize size = cachedNodeSize(type);
    const double w = size.width;
    const double h = size.height;
    const CanvasSize viewport = usableViewportSize({1200, 800}, windowMetrics_.get());
    const auto [panX, panY, zoom] = canvasTransform(*modular);
    const double inset = sidebarInset(*modular);

    const double left = inset + kLeftMargin;
    const double top = kTopMargin;
    const double right = std::max(viewport.width - kEdgeMargin, left + kMinVisibleSize);
    const double bottom = std::max(viewport.height - kEdgeMargin, top + kMinVisibleSize);
    const CanvasPoint minCorner{(left - panX) / zoom, (top - panY) / zoom};
    const CanvasPoint maxCorner{(right - panX) / zoom, (bottom - panY) / zoom};
    const CanvasRect visible{minCorner.x, minCorner.y, maxCorner.x - minCorner.x, maxCorner.y - minCorner.y};
    const double firstX = visible.x + kFirstNodeMargin + w * 0.5;
    const double firstY = visible.y + kFirstNodeMargin + h * 0.5;

    const auto graph = graphSnapshot(*modular);
    const CanvasRect view{left, top, right - left, bottom - top};
    if (graph.nodes().empty()) {
        addNode(type, modular, true, firstX, firstY);
        if (!contains(visible, rectAround({firstX, firstY}, w, h)))
            revealNode(*modular, rectAround({firstX, firstY}, w, h), {}, view);
        return;
    }
    std::vector<CanvasRect> rects;
    rects.reserve(graph.nodes().size());
    for (const auto& n : graph.nodes()) rects.push_back(rectOf(n));

    std::optional<ModularGraphNodeSnapshot> anchor;
    if (const auto& selected = primarySelectedModularNodeID())
        if (const auto* n = graph.node(*selected)) anchor = *n;
    if (!anchor) anchor = fallbackAnchor(*modular, visible);

    const std::int8_t side = placementSide(type);
    std::vector<CanvasPoint> candidates;
    if (anchor) candidates = candidateSpotsAround(*anchor, side, w, h, kGap);
    const auto grid = gridSpots(visible, w, h, kGap);
    candidates.insert(candidates.end(), grid.begin(), grid.end());

    // A spot that shows the whole node beats any that shows only a share of
    // it, however near the anchor: the pull towards the anchor's side can
    // otherwise outweigh a node half past the canvas's edge. Only when no
    // free spot shows it whole does the best share win.
    std::optional<CanvasPoint> best;
    double bestScore = -std::numeric_limits<double>::infinity();
    bool bestWhole = false;
    for (const auto& c : candidates) {
        const auto score = scoreCandidate(c, type, side, anchor, rects, w, h, visible);
        if (!score) continue;
        const bool whole = contains(visible, rectAround(c, w, h));
        // Strictly greater: the earliest of equal scores wins.
        if (!best || (whole && !bestWhole) || (whole == bestWhole && *score > bestScore)) {
            best = c;
            bestScore = *score;
            bestWhole = whole;
        }
    }
    if (!best) {
        double lowest = -std::numeric_limits<double>::infinity();
        for (const auto& r : rects) lowest = std::max(lowest, maxY(r));
        best = CanvasPoint{firstX, std::max(firstY, lowest + kGap + h * 0.5)};
    }
    // The nodes worked on stay in view with the new one: the one placed
    // near, the one whose settings were last changed, the rest of the
    // selection; then every other node in view, the nearest to the new one
    // first, so that the studio built so far stays in sight while the
    // smallest zoom has room for it.
    std::vector<CanvasRect> keep;
    std::set<UUID> kept;
    const auto keepNode = [&](const UUID& id) {
        if (const auto* n = graph.node(id); n && kept.insert(id).second) keep.push_back(rectOf(*n));
    };
    if (anchor) keepNode(anchor->id);
    if (const auto canvas = DocumentBridge::canvasOf(*modular))
        if (const auto& edited = canvas->lastEditedNodeID()) keepNode(*edited);
    for (const UUID& id : selectedNodeIDs()) keepNode(id);
    std::vector<const ModularGraphNodeSnapshot*> shown;
    for (const auto& n : graph.nodes())
        if (!kept.contains(n.id) && intersects(rectOf(n), visible)) shown.push_back(&n);
    std::stable_sort(shown.begin(), shown.end(), [&](const auto* a, const auto* b) {
        return distance(a->position, *best) < distance(b->position, *best);
    });
    for (const auto* n : shown) keepNode(n->id);
    addNode(type, modular, true, best->x, best->y);
    if (!bestWhole) revealNode(*modular, rectAround(*best, w, h), keep, view);
}

}  // namespace qv
