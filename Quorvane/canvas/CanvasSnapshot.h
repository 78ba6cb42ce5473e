// CanvasSnapshot: a whole canvas as a compound edit's before and after
// states keep it: its name, its nodes in drawing order and every wire. Pan,
// zoom, selection, hover, the studio id, the runtime store and the clipboard
// are not part of it. A plain value; see CanvasUndoManager::captureSnapshot.
#pragma once

#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasConnection.h"
#include "Quorvane/canvas/CanvasNodeSnapshot.h"
#include "Quorvane/canvas/CanvasValueConnection.h"

namespace qv {

struct CanvasSnapshot {
    std::string name;
    std::vector<CanvasNodeSnapshot> nodes;                // in the canvas's node order
    std::vector<CanvasConnection> connections;            // in no particular order
    std::vector<CanvasValueConnection> valueConnections;  // in no particular order
};

}  // namespace qv
