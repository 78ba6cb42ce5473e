#include "Quorvane/session/ChainSnapshotView.h"

#include <algorithm>
#include <string_view>

#include "Quorvane/engine/ToolType.h"

namespace qv {
namespace {

// Kinds are matched by their stored ids, as documents name them.
bool isKind(const ModularGraphNodeSnapshot& node, std::string_view rawID) {
    return rawValue(node.toolType) == rawID;
}

}  // namespace

std::vector<ModularGraphNodeSnapshot> ChainSnapshotView::allNodes() const {
    std::vector<ModularGraphNodeSnapshot> out;
    out.reserve(userToolNodes.size() + 4);
    out.push_back(midiInNode);
    if (channelFilterNode) out.push_back(*channelFilterNode);
    out.insert(out.end(), userToolNodes.begin(), userToolNodes.end());
    if (channelRouterNode) out.push_back(*channelRouterNode);
    out.push_back(midiOutNode);
    return out;
}

std::vector<ModularGraphConnectionSnapshot> outgoingConnections(
    const UUID& node, const std::vector<ModularGraphConnectionSnapshot>& connections) {
    std::vector<ModularGraphConnectionSnapshot> out;
    for (const auto& c : connections)
        if (c.sourceNodeID == node) out.push_back(c);
    return out;
}

std::optional<ChainSnapshotView> resolveChain(const UUID& anchor, const ModularGraphSnapshot& graph) {
    const ModularGraphNodeSnapshot* start = graph.node(anchor);
    if (!start || !isKind(*start, "MidiIn")) return std::nullopt;

    // The walk only needs to know whether a node has exactly one outgoing
    // wire, so it counts in place rather than collecting the wires.
    std::vector<const ModularGraphNodeSnapshot*> path{start};
    const auto& wires = graph.connections();
    for (;;) {
        const UUID& current = path.back()->id;
        const ModularGraphConnectionSnapshot* single = nullptr;
        bool fork = false;
        for (const auto& c : wires) {
            if (c.sourceNodeID != current) continue;
            if (single) {
                fork = true;
                break;
            }
            single = &c;
        }
        if (!single || fork) break;
        const ModularGraphNodeSnapshot* next = graph.node(single->targetNodeID);
        if (!next) break;
        // A saved or proposed graph may hold a cycle of single wires; coming
        // back to a visited node would otherwise never end.
        if (std::any_of(path.begin(), path.end(), [&](const auto* n) { return n->id == next->id; }))
            return std::nullopt;
        path.push_back(next);
    }

    if (path.size() < 2 || !isKind(*path.back(), "MidiOut")) return std::nullopt;

    ChainSnapshotView view{*path.front(), std::nullopt, {}, std::nullopt, *path.back()};
    auto first = path.begin() + 1;
    auto last = path.end() - 1;
    if (first != last && isKind(**first, "ChannelFilter")) view.channelFilterNode = **first++;
    if (first != last && isKind(**(last - 1), "ChannelRouter")) view.channelRouterNode = **--last;
    view.userToolNodes.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) view.userToolNodes.push_back(**it);
    return view;
}

}  // namespace qv
