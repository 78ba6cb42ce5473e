// The panels of the MIDI in and MIDI out nodes: one endpoint picker each,
// whose pick becomes a configuration edit of the endpoint fields followed by
// the engine command that connects the node. The node control dispatcher
// cannot reach this library (it stands on the node controls), so the
// application installs these builders where it starts.
#pragma once

#include <memory>
#include <vector>

#include "Quorvane/endpoints/EndpointPickerTypes.h"
#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class MidiInProcessor;
class MidiOutProcessor;
class NodeControl;
class ToolProcessor;
template <typename Processor>
struct NodeEditContext;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;

NodeControlList makeMidiInControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine);
NodeControlList makeMidiOutControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                    const std::shared_ptr<EngineThread>& engine);

// Stores the pick as a group (endpoint ID, name, virtual port), then posts
// configureMidiEndpoint or configureVirtualPort, also when the configuration
// could not be encoded. Nothing without an engine.
void applyEndpointSelection(const SelectionResult& selection, const NodeEditContext<MidiInProcessor>& context);
void applyEndpointSelection(const SelectionResult& selection, const NodeEditContext<MidiOutProcessor>& context);

// Gives the dispatcher the two builders above; called once at start.
void installMidiEndpointPanels();

}  // namespace qv
