// CanvasConnection: a MIDI wire from one node's output to another's input.
// Immutable: a wire is replaced, never edited. Wires are compared by id.
#pragma once

#include "platform/base/UUID.h"

namespace qv {

struct CanvasConnection {
    UUID id;
    UUID sourceNodeID;  // whose MIDI output feeds the wire
    UUID targetNodeID;  // whose MIDI input receives it

    // Whether the wire starts or ends at the node.
    bool touches(const UUID& node) const { return sourceNodeID == node || targetNodeID == node; }
};

}  // namespace qv
