// CanvasValueConnection: a value wire from one node's value output to one
// named value input of another. Immutable; compared by id.
#pragma once

#include <string>

#include "platform/base/UUID.h"

namespace qv {

struct CanvasValueConnection {
    UUID id;
    UUID sourceNodeID;         // produces the value
    UUID targetNodeID;         // receives it
    std::string targetPortID;  // one of the target's value input ports

    bool touches(const UUID& node) const { return sourceNodeID == node || targetNodeID == node; }
};

}  // namespace qv
