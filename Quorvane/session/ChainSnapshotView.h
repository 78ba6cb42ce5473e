// Chains of a studio graph: MIDI In, an optional channel filter, the user's
// tools, an optional channel router and MIDI Out, read from a graph snapshot
// on demand. Nothing here is stored; the studio's chain order names the
// anchors (MIDI In node ids) of the rows.
#pragma once

#include <optional>
#include <vector>

#include "Quorvane/session/ModularGraphSnapshot.h"
#include "platform/base/UUID.h"

namespace qv {

// One chain, copied out of a snapshot; stale after any edit of the graph.
struct ChainSnapshotView {
    ModularGraphNodeSnapshot midiInNode;  // the anchor
    // Right after the anchor, when of kind ChannelFilter.
    std::optional<ModularGraphNodeSnapshot> channelFilterNode;
    // Between the slots, in wire order.
    std::vector<ModularGraphNodeSnapshot> userToolNodes;
    // Right before MIDI Out, when of kind ChannelRouter.
    std::optional<ModularGraphNodeSnapshot> channelRouterNode;
    ModularGraphNodeSnapshot midiOutNode;

    // Every node in chain order: In, filter, tools, router, Out.
    std::vector<ModularGraphNodeSnapshot> allNodes() const;

    bool operator==(const ChainSnapshotView&) const = default;
};

// An anchor with its chain.
struct ResolvedChain {
    UUID anchorID;
    ChainSnapshotView view;
    bool operator==(const ResolvedChain&) const = default;
};

// The MIDI wires leaving `node`, in array order.
std::vector<ModularGraphConnectionSnapshot> outgoingConnections(
    const UUID& node, const std::vector<ModularGraphConnectionSnapshot>& connections);

// The chain that starts at the MIDI In node `anchor`, following single MIDI
// wires to a MIDI Out node. None when the anchor is missing or no MIDI In,
// when the walk meets a fork, a dead end, a wire to a missing node or a node
// it already visited (a cycle), or ends anywhere but at MIDI Out. Value wires
// play no part. Pure; costs the chain's length times the number of wires.
std::optional<ChainSnapshotView> resolveChain(const UUID& anchor, const ModularGraphSnapshot& graph);

}  // namespace qv
