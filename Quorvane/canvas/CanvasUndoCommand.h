// CanvasUndoCommand: one undoable edit of a canvas, with everything needed to
// take it back and to do it again, also after the node it names was deleted.
// A tagged union of 11 cases in a fixed order; plain values only.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Quorvane/canvas/CanvasConnection.h"
#include "Quorvane/canvas/CanvasNodeSnapshot.h"
#include "Quorvane/canvas/CanvasSnapshot.h"
#include "Quorvane/canvas/CanvasValueConnection.h"
#include "Quorvane/engine/CanvasGeometry.h"
#include "platform/base/UUID.h"

namespace qv {

struct CanvasUndoCommand {
    // 0: a node was added (or pasted).
    struct NodeAdd {
        CanvasNodeSnapshot snapshot;
    };
    // 1: a node was removed with the wires that touched it.
    struct NodeDelete {
        CanvasNodeSnapshot snapshot;  // taken before the removal
        std::vector<CanvasConnection> connections;
        std::vector<CanvasValueConnection> valueConnections;
    };
    // 2: a node moved. Nothing records it; it can still be replayed.
    struct NodeMove {
        UUID nodeID;
        CanvasPoint oldPosition;
        CanvasPoint newPosition;
    };
    // 3 to 6: wires repeat their ends, so a deleted one comes back under its id.
    struct ConnectionAdd {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
    };
    struct ConnectionDelete {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
    };
    struct ValueConnectionAdd {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
        std::string portID;  // the target's value port
    };
    struct ValueConnectionDelete {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
        std::string portID;
    };
    // 7: an inline rename.
    struct Rename {
        UUID nodeID;
        std::string oldName;
        std::string newName;
    };
    // 8: the node's flag changed; the new flag is always the negation.
    struct ToggleEnabled {
        UUID nodeID;
        bool oldValue = true;
    };
    // 9: a configuration edit found against its baseline.
    struct ToolConfig {
        UUID nodeID;
        CanvasNodeSnapshot oldSnapshot;
        CanvasNodeSnapshot newSnapshot;
    };
    // 10: a compound edit, as the whole canvas before and after.
    struct BulkReplace {
        CanvasSnapshot before;
        CanvasSnapshot after;
    };

    using Payload = std::variant<NodeAdd, NodeDelete, NodeMove, ConnectionAdd, ConnectionDelete, ValueConnectionAdd,
                                 ValueConnectionDelete, Rename, ToggleEnabled, ToolConfig, BulkReplace>;
    Payload payload;

    template <typename Case>
    requires std::is_constructible_v<Payload, Case&&> &&
        (!std::is_same_v<std::remove_cvref_t<Case>, CanvasUndoCommand>)CanvasUndoCommand(Case&& c)
        : payload(std::forward<Case>(c)) {}  // NOLINT: implicit by design

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&payload);
    }
};

static_assert(std::variant_size_v<CanvasUndoCommand::Payload> == 11);

}  // namespace qv
