// ClipboardData: what a canvas copy holds, independent of node ids: the
// copied nodes in node order and the wires among them by index. In memory
// only; never saved or shared between studios.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/engine/ToolType.h"

namespace qv {

struct ClipboardNodeSnapshot {
    ToolType toolType = ToolType::midiIn;
    std::string name;
    CanvasPoint position;
    CanvasSize size;
    bool isEnabled = true;
    bool processorIsEnabled = true;  // the node's own flag when it has no processor
    bool hasInput = false;
    bool hasOutput = false;
    std::optional<ConfigData> configData;
    bool operator==(const ClipboardNodeSnapshot&) const = default;
};

struct ClipboardData {
    struct Connection {
        std::int64_t sourceIndex = 0;
        std::int64_t targetIndex = 0;
        bool operator==(const Connection&) const = default;
    };
    struct ValueConnection {
        std::int64_t sourceIndex = 0;
        std::int64_t targetIndex = 0;
        std::string portID;  // the target's value port
        bool operator==(const ValueConnection&) const = default;
    };

    std::vector<ClipboardNodeSnapshot> nodes;
    std::vector<Connection> connections;  // indexes into nodes
    std::vector<ValueConnection> valueConnections;
    bool operator==(const ClipboardData&) const = default;
};

}  // namespace qv
