// CommandExecutor: carries out engine commands on a studio's engine thread.
// It has no state of its own; it works on the engine's graph, registry and
// MIDI binding. Commands for absent nodes, or for nodes of another kind, do
// nothing, and nothing is reported back.
#pragma once

#include "Quorvane/engine/EngineCommand.h"

namespace qv {

class EngineThread;
class ProcessorGraph;

class CommandExecutor {
public:
    explicit CommandExecutor(EngineThread& engine);

    void execute(const EngineCommand& command);
    // Replaces the whole graph with the snapshot's nodes and wires.
    void loadGraph(const EngineCommand::GraphSnapshot& snapshot);
    // Binds a MIDI-in or MIDI-out node again from its configuration.
    void bindMidiPorts(const UUID& nodeID);

private:
    template <typename Case>
    void run(const Case& command);

    // The node's processor as the interface of kind K; null when absent or of another kind.
    template <typename K>
    K* toolOf(const UUID& nodeID) const;
    // Rebuilds the chains when the tool has no output chain yet.
    template <typename K>
    K* emittingToolOf(const UUID& nodeID);

    void setNodeEnabled(const UUID& nodeID, bool enabled);
    void valueAnnounce(const UUID& nodeID, bool asEnabled = true);
    void rebuildAndResume();
    void rebuildChains();
    // Tells the MIDI binding the nodes changed, unless a held rebuild will.
    void nodesChanged();
    void teardownMidiInput(const UUID& nodeID);

    EngineThread& engine_;
    ProcessorGraph& graph_;
};

}  // namespace qv
