// MidiEndpointNode: what the graph needs of the nodes where MIDI enters and
// leaves a studio, without the engine depending on the tools themselves.
#pragma once

#include <cstdint>

namespace qv {

class MidiEndpointNode {
public:
    virtual ~MidiEndpointNode() = default;

    // The node's position in the graph (capped at 255) for diagnostic
    // records; written on the engine thread, read on MIDI threads.
    virtual void setDiagnosticNodeIndex(std::uint8_t index) = 0;
    virtual std::uint8_t diagnosticNodeIndex() const = 0;

    // Detaches the node from its source or destination, so a processor the
    // graph no longer holds receives and sends nothing. Engine thread.
    virtual void unbindEndpoint() = 0;
};

}  // namespace qv
