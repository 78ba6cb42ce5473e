// Fresh identities for a patch's nodes and wires as it is imported, so that a
// patch imported twice gives two studios that share no id.
#pragma once

#include <map>
#include <vector>

#include "Quorvane/session/ModularDocument.h"
#include "platform/base/UUID.h"

namespace qv {

// From the ids found in the patch to the fresh ids of the copies.
using NodeIDMap = std::map<UUID, UUID>;

// Copies of the nodes with fresh ids, in order; a node of a tool kind this
// build does not know is dropped and gets no entry. A repeated old id maps to
// the last copy made for it.
std::vector<ModularDocument::NodeSnapshot> remapNodeSnapshots(const std::vector<ModularDocument::NodeSnapshot>& nodes,
                                                              NodeIDMap& ids);
// The wires whose two ends both have entries, each with a fresh id.
std::vector<ModularDocument::ConnectionSnapshot> remapConnectionSnapshots(
    const std::vector<ModularDocument::ConnectionSnapshot>& connections, const NodeIDMap& ids);
std::vector<ModularDocument::ValueConnectionSnapshot> remapValueConnectionSnapshots(
    const std::vector<ModularDocument::ValueConnectionSnapshot>& connections, const NodeIDMap& ids);
// The ids that have entries, mapped, in order.
std::vector<UUID> remapNodeIDs(const std::vector<UUID>& nodeIDs, const NodeIDMap& ids);

}  // namespace qv
