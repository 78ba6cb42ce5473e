// The size a new node of a kind takes once its controls are laid out (a node
// that is not resizable grows or shrinks to its controls' height). The canvas
// installs the measure, as only the view knows its controls; placement's
// cachedNodeSize asks it once per kind. Nothing, or a measure that gives
// nothing, leaves defaultNodeSize. Main thread only.
#pragma once

#include <optional>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ToolType.h"

namespace qv {

using NodeSizeMeasure = std::optional<CanvasSize> (*)(ToolType);
void setNodeSizeMeasure(NodeSizeMeasure measure);

}  // namespace qv
