// WireSnapshot: a wire between two nodes as a graph load carries it and as a
// saved studio keeps it. One record for both, so what a document holds is
// exactly what the engine receives.
#pragma once

#include <string>

#include "platform/base/UUID.h"

namespace qv {

// A MIDI wire.
struct WireSnapshot {
    UUID id;
    UUID sourceNodeID;
    UUID targetNodeID;
    bool operator==(const WireSnapshot&) const = default;
};

// A value wire into a value port of the target.
struct ValueWireSnapshot {
    UUID id;
    UUID sourceNodeID;
    UUID targetNodeID;
    std::string targetPortID;
    bool operator==(const ValueWireSnapshot&) const = default;
};

}  // namespace qv
