// ProcessorGraph: the engine-side model of one studio. Nodes, the MIDI wires
// between them, the value wires into named value ports, and the order the
// nodes were added in. Every edit is checked (no dangling wire, duplicate or
// cycle); every change of nodes or MIDI wires rebuilds the nodes' chains and
// exit handlers, through which emitted events travel depth-first.
//
// All operations run on the studio's engine thread; the graph has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/DisplayEvent.h"
#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/MIDILearnFeed.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SoundingNotes.h"
#include "Quorvane/engine/ToolType.h"
#include "platform/base/UUID.h"

namespace qv {

class DiagnosticLog;
class ToolProcessor;

class ProcessorGraph {
public:
    struct ProcessorNode {
        UUID id;
        ToolType toolType = ToolType::midiIn;
        std::shared_ptr<ToolProcessor> processor;
        CanvasPoint position;  // stored only
        CanvasSize size;       // the kind's default size; stored only
        // Absent until the first rebuild; afterwards kept for the node's life.
        std::shared_ptr<ProcessorChain> chain;
        bool operator==(const ProcessorNode&) const = default;
    };
    struct Connection {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
        bool operator==(const Connection&) const = default;
    };
    struct ValueConnection {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
        std::string targetPortID;
        bool operator==(const ValueConnection&) const = default;
    };

    // `log` null: the shared diagnostic log.
    ProcessorGraph(std::shared_ptr<DisplayBuffer> displayBuffer,
                   ProcessorChain::ScheduleOnEngineThread scheduleOnEngineThread,
                   ProcessorChain::IsOnEngineThread isOnEngineThread, DiagnosticLog* log = nullptr);
    ~ProcessorGraph();
    ProcessorGraph(const ProcessorGraph&) = delete;
    ProcessorGraph& operator=(const ProcessorGraph&) = delete;

    // Set by the engine before the first node: chains made afterwards hop
    // events onto the engine thread as tasks (see ProcessorChain).
    void setPostTaskOnEngineThread(ProcessorChain::PostTaskOnEngineThread post) { postTask_ = std::move(post); }

    // Node edits; each ends in a rebuild (see holdRebuilds).
    void addNode(const UUID& id, ToolType kind, std::shared_ptr<ToolProcessor> processor, CanvasPoint position);
    void removeNode(const UUID& id);

    // MIDI wires. A refused wire returns false and changes nothing.
    bool addConnection(const UUID& id, const UUID& sourceID, const UUID& targetID);
    void removeConnection(const UUID& id);

    // Value wires; each change refreshes the value routing, no rebuild.
    bool addValueConnection(const UUID& id, const UUID& sourceID, const UUID& targetID, std::string_view targetPortID);
    void removeValueConnection(const UUID& id);

    void rebuildChains();
    void refreshValueRouting();

    // While rebuilds are held, node and wire edits leave the chains and the
    // value routing as they are and note that a rebuild is due; an explicit
    // rebuildChains still runs at once. A load of thousands of nodes would
    // otherwise rebuild every chain once per node. Holds nest.
    void holdRebuilds() { ++rebuildHolds_; }
    // Ends one hold; the last one rebuilds when an edit is waiting. Answers
    // whether it rebuilt.
    bool releaseRebuilds();
    bool rebuildsHeld() const { return rebuildHolds_ > 0; }
    bool rebuildDue() const { return rebuildDue_; }
    // Resets every node's processor, in node order, then ends every note the
    // wires still hold.
    void resetAll();
    // Resets one node's processor and ends the notes that left it.
    void resetNode(const UUID& id);
    // Switches a node on or off; a change ends the notes that left it, which
    // its new way of handling their note-offs would not end.
    void setNodeEnabled(const UUID& id, bool enabled);
    // Sends a note-off down every wire out of the node for each note that
    // went down it and has not ended: its source, its processing or its
    // destination changed, and the upstream note-off may never come or may
    // come changed.
    void endNotesLeaving(const UUID& id);
    // What a wire has let through and not ended; null for an unknown wire.
    const SoundingNotes* wireNotes(const UUID& wireID) const;

    // Position of the node in the order of adding, capped at 255; 0 when absent.
    std::uint8_t nodeOrderIndex(const UUID& id) const;
    // Whether `target` can be reached from `start` (itself included).
    bool isReachable(const UUID& target, const UUID& start) const;
    bool isValueReachable(const UUID& target, const UUID& start) const;
    std::optional<UUID> connectionID(const UUID& sourceID, const UUID& targetID) const;
    std::vector<UUID> successors(const UUID& id) const;
    std::vector<UUID> predecessors(const UUID& id) const;

    // The MIDI-learn work for an event arriving at a disabled MIDI-in node,
    // which passes nothing on itself.
    void observeInput(const MIDIEvent& event, const UUID& inputNodeID);
    // Applies a control change emitted by a source node to every node's
    // learned bindings that will not see it downstream.
    void broadcastControlChange(const MIDIEvent& event, const UUID& nodeID);
    // Whether a message leaving the node feeds the MIDI-learn coordinator.
    bool shouldFeedMIDILearn(const UUID& nodeID) const;

    void setMIDILearnFeed(MIDILearnFeed feed) { learnFeed_ = std::move(feed); }

    const std::unordered_map<UUID, ProcessorNode>& nodes() const { return nodes_; }
    const ProcessorNode* node(const UUID& id) const;
    // Wires in table order, which is the order of adding.
    const std::vector<Connection>& connections() const { return connections_; }
    const std::vector<ValueConnection>& valueConnections() const { return valueConnections_; }
    const std::vector<UUID>& nodeOrder() const { return nodeOrder_; }
    const std::shared_ptr<DisplayBuffer>& displayBuffer() const { return displayBuffer_; }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // Written by the studio's on/off command; routing does not read it.
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled) { isEnabled_ = enabled; }

private:
    struct ExitContext;
    class DeliverToDownstream;
    class FinishAtSink;

    // After an edit of nodes or MIDI wires: rebuild now, or later when held.
    void rebuildOrNoteDue();
    void endNotesOnWire(const Connection& wire);
    std::shared_ptr<SoundingNotes> notesOf(const UUID& wireID);
    void logTopology();
    void installExitHandlers();
    void applyBindingsIfNotBelow(const MIDIEvent& event, const UUID& from, bool includeSelfWhenGenerator);
    void feedMIDILearn(const MIDIEvent& event, bool feeds) const;
    std::optional<UUID> learnTarget() const;
    bool mayBeLearning() const;

    const ProcessorChain::ScheduleOnEngineThread scheduleOnEngineThread_;
    const ProcessorChain::IsOnEngineThread isOnEngineThread_;
    ProcessorChain::PostTaskOnEngineThread postTask_;
    std::unordered_map<UUID, ProcessorNode> nodes_;
    std::vector<Connection> connections_;
    std::vector<ValueConnection> valueConnections_;
    // Per MIDI wire, by wire id: kept across rebuilds, shared with the
    // handler that delivers along the wire.
    std::unordered_map<UUID, std::shared_ptr<SoundingNotes>> wireNotes_;
    std::vector<UUID> nodeOrder_;
    const std::shared_ptr<DisplayBuffer> displayBuffer_;
    std::string name_ = "Studio";
    bool isEnabled_ = true;
    DiagnosticLog* log_;
    MIDILearnFeed learnFeed_;
    int rebuildHolds_ = 0;
    bool rebuildDue_ = false;
};

}  // namespace qv
