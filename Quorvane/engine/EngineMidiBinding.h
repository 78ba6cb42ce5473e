// EngineMidiBinding: a studio engine's side of the MIDI layer. It binds
// MIDI-in nodes to sources or virtual inputs and MIDI-out nodes to
// destinations or virtual outputs, and brings packets to the MIDI-in tools.
// The engine calls it from the command executor; the implementation lives
// with the MIDI tools, which the engine does not know.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class ProcessorGraph;

class EngineMidiBinding {
public:
    virtual ~EngineMidiBinding() = default;

    // Given once, when the engine takes the binding. Any thread.
    virtual void attach(std::weak_ptr<EngineThread> engine) = 0;

    // The rest runs on the engine thread.
    // Binds a MIDI-in or MIDI-out node again from its stored configuration.
    virtual void bindMidiPorts(ProcessorGraph& graph, const UUID& nodeID) = 0;
    virtual void teardownMidiInput(ProcessorGraph& graph, const UUID& nodeID) = 0;
    // Stores an endpoint choice in a MIDI-in or MIDI-out node, then binds it.
    virtual void configureMidiEndpoint(ProcessorGraph& graph, const UUID& nodeID, std::int32_t uniqueID) = 0;
    virtual void configureVirtualPort(ProcessorGraph& graph, const UUID& nodeID,
                                      const std::optional<std::string>& text) = 0;
    // The graph's nodes or chains changed: MIDI threads must see the new table.
    virtual void nodesChanged(const ProcessorGraph& graph) = 0;
};

}  // namespace qv
