/*
 * Copies a studio's canvas into a value that stands on its own and answers lookups on it. Data
 * runs one way: the canvas supplies node order, nodes and wires, the copies move into the
 * snapshot, and the constructor builds the id index from them.
 */
#include "Quorvane/session/ModularGraphSnapshot.h"

#include <unordered_set>

#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioCanvas.h"

namespace qv {

ModularGraphSnapshot::ModularGraphSnapshot(std::vector<ModularGraphNodeSnapshot> nodes,
                                           std::vector<ModularGraphConnectionSnapshot> connections,
                                           std::vector<ModularGraphValueConnectionSnapshot> valueConnections)
    : nodes_(std::move(nodes)), connections_(std::move(connections)), valueConnections_(std::move(valueConnections)) {
    nodesByID_.reserve(nodes_.size());
    // The index holds its own copies, so its entries stay valid when the snapshot is copied or
    // moved, where pointers into nodes_ could dangle.
    for (const auto& n : nodes_) nodesByID_.try_emplace(n.id, n);
}

const ModularGraphNodeSnapshot* ModularGraphSnapshot::node(const UUID& id) const {
    auto it = nodesByID_.find(id);
    return it == nodesByID_.end() ? nullptr : &it->second;
}

const ModularGraphValueConnectionSnapshot* ModularGraphSnapshot::valueConnection(const UUID& into,
                                                                                 std::string_view port) const {
    for (const auto& c : valueConnections_)
        if (c.targetNodeID == into && c.targetPortID == port) return &c;
    return nullptr;
}

ModularGraphSnapshot graphSnapshot(const Modular& modular) {
    const auto& canvas = modular.canvasState();
    if (!canvas) return {};
    std::vector<ModularGraphNodeSnapshot> nodes;
    std::unordered_set<UUID> seen;
    for (const auto& id : canvas->nodeOrder()) {
        // An id is marked as seen before its node is looked up, so a repeat costs no second
        // lookup.
        if (!seen.insert(id).second) continue;
        if (auto node = canvas->nodeSnapshot(id)) nodes.push_back(std::move(*node));
    }
    return ModularGraphSnapshot(std::move(nodes), canvas->connectionSnapshots(), canvas->valueConnectionSnapshots());
}

}  // namespace qv
