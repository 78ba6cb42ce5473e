// ModularGraphSnapshot: a read-only copy of a studio's graph (nodes with their
// ports and configuration, MIDI wires, value wires, nodes by id), taken from
// the canvas on demand. It refers to nothing live and never changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/engine/ValuePort.h"
#include "platform/base/UUID.h"

namespace qv {

class Modular;

struct ModularGraphNodeSnapshot {
    UUID id;
    ToolType toolType = ToolType::midiIn;
    std::string name;
    bool isEnabled = true;
    CanvasPoint position;
    CanvasSize size;
    bool hasInput = false;
    bool hasOutput = false;
    bool hasValueOutput = false;
    std::vector<ValuePort> valueInputPorts;
    // The processor's configuration export when the snapshot was taken; none
    // without a processor or when the export failed.
    std::optional<std::vector<std::uint8_t>> configData;

    bool operator==(const ModularGraphNodeSnapshot&) const = default;
};

struct ModularGraphConnectionSnapshot {
    UUID id;
    UUID sourceNodeID;
    UUID targetNodeID;
    bool operator==(const ModularGraphConnectionSnapshot&) const = default;
};

struct ModularGraphValueConnectionSnapshot {
    UUID id;
    UUID sourceNodeID;
    UUID targetNodeID;
    std::string targetPortID;
    bool operator==(const ModularGraphValueConnectionSnapshot&) const = default;
};

class ModularGraphSnapshot {
public:
    ModularGraphSnapshot() = default;
    // Indexes the nodes by id; should an id repeat, the first node keeps it.
    ModularGraphSnapshot(std::vector<ModularGraphNodeSnapshot> nodes,
                         std::vector<ModularGraphConnectionSnapshot> connections,
                         std::vector<ModularGraphValueConnectionSnapshot> valueConnections);

    const std::vector<ModularGraphNodeSnapshot>& nodes() const { return nodes_; }
    const std::vector<ModularGraphConnectionSnapshot>& connections() const { return connections_; }
    const std::vector<ModularGraphValueConnectionSnapshot>& valueConnections() const { return valueConnections_; }
    const std::unordered_map<UUID, ModularGraphNodeSnapshot>& nodesByID() const { return nodesByID_; }

    // Null when no node has this id.
    const ModularGraphNodeSnapshot* node(const UUID& id) const;
    // The first value wire feeding this port of this node; null when none does.
    const ModularGraphValueConnectionSnapshot* valueConnection(const UUID& into, std::string_view port) const;

private:
    std::vector<ModularGraphNodeSnapshot> nodes_;
    std::vector<ModularGraphConnectionSnapshot> connections_;
    std::vector<ModularGraphValueConnectionSnapshot> valueConnections_;
    std::unordered_map<UUID, ModularGraphNodeSnapshot> nodesByID_;
};

// The studio's graph as its canvas holds it now: nodes in the canvas's node
// order (ids without a node and repeated ids skipped). A studio without a
// canvas gives the empty snapshot.
ModularGraphSnapshot graphSnapshot(const Modular& modular);

}  // namespace qv
