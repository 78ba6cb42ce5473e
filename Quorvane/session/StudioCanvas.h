// StudioCanvas: what the session needs of a studio's editable canvas state.
// The canvas model implements it; the session stays free of its details.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quorvane/session/ModularDocument.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "platform/base/UUID.h"

namespace qv {

class StudioCanvas {
public:
    virtual ~StudioCanvas() = default;

    virtual std::string name() const = 0;
    virtual void setName(const std::string& name) = 0;

    // Node ids, newest last. May list an id whose node is gone.
    virtual std::vector<UUID> nodeOrder() const = 0;
    // The node's current record, its configuration exported now; none when
    // the canvas holds no node with this id.
    virtual std::optional<ModularGraphNodeSnapshot> nodeSnapshot(const UUID& id) const = 0;
    virtual std::vector<ModularGraphConnectionSnapshot> connectionSnapshots() const = 0;
    virtual std::vector<ModularGraphValueConnectionSnapshot> valueConnectionSnapshots() const = 0;
    // Moves a node's centre as a plain write: no undo step, no engine command,
    // no dirty mark. An id without a node is ignored.
    virtual void setNodePosition(const UUID& id, CanvasPoint position) = 0;

    // The canvas's own saved form: nodes in node order with configuration and
    // bindings, wires, pan and zoom; no display mode, chain order or expansion.
    virtual ModularDocument::ModularSnapshot save() const = 0;
};

}  // namespace qv
