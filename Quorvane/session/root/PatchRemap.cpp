/*
 * Copies the nodes, wires and node lists of a patch under fresh ids. The node pass comes first,
 * because it fills the id map that the other passes only read. An id absent from that map drops
 * whatever refers to it.
 */
#include "Quorvane/session/root/PatchRemap.h"

#include "Quorvane/engine/ToolType.h"

namespace qv {

std::vector<ModularDocument::NodeSnapshot> remapNodeSnapshots(const std::vector<ModularDocument::NodeSnapshot>& nodes,
                                                              NodeIDMap& ids) {
    std::vector<ModularDocument::NodeSnapshot> out;
    for (const auto& node : nodes) {
        // Skipping before the map is written is what later removes the wires to this node.
        if (!toolTypeFromRawValue(node.toolType)) continue;
        auto copy = node;
        copy.id = UUID::random();
        // Assignment overwrites: two nodes with id A become X and Y, both are kept, but wires
        // naming A all lead to Y.
        ids[node.id] = copy.id;
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<ModularDocument::ConnectionSnapshot> remapConnectionSnapshots(
    const std::vector<ModularDocument::ConnectionSnapshot>& connections, const NodeIDMap& ids) {
    std::vector<ModularDocument::ConnectionSnapshot> out;
    for (const auto& c : connections) {
        const auto from = ids.find(c.sourceNodeID);
        const auto to = ids.find(c.targetNodeID);
        if (from == ids.end() || to == ids.end()) continue;
        out.push_back({UUID::random(), from->second, to->second});
    }
    return out;
}

std::vector<ModularDocument::ValueConnectionSnapshot> remapValueConnectionSnapshots(
    const std::vector<ModularDocument::ValueConnectionSnapshot>& connections, const NodeIDMap& ids) {
    std::vector<ModularDocument::ValueConnectionSnapshot> out;
    for (const auto& c : connections) {
        const auto from = ids.find(c.sourceNodeID);
        const auto to = ids.find(c.targetNodeID);
        if (from == ids.end() || to == ids.end()) continue;
        // Only node ids go through the map; the port id is carried over unchanged.
        out.push_back({UUID::random(), from->second, to->second, c.targetPortID});
    }
    return out;
}

// Repeats stay repeated and unmapped ids leave no gap, so positions may differ from the input.
std::vector<UUID> remapNodeIDs(const std::vector<UUID>& nodeIDs, const NodeIDMap& ids) {
    std::vector<UUID> out;
    for (const auto& id : nodeIDs)
        if (const auto at = ids.find(id); at != ids.end()) out.push_back(at->second);
    return out;
}

}  // namespace qv
