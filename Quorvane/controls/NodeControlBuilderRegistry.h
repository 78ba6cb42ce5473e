// Panel builders installed from above: a tool kind whose panel stands on a
// library that itself depends on the node controls (the MIDI in and out
// panels place the endpoint picker) cannot be called from the dispatcher
// directly, so that library installs its builder here where the application
// starts. Until one is installed the kind gives no rows. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "Quorvane/engine/ToolType.h"
#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class NodeControl;
class ToolProcessor;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;
using NodeControlBuilder = NodeControlList (*)(const std::shared_ptr<ToolProcessor>&, const UUID&,
                                               const std::shared_ptr<EngineThread>&);

// Null removes the kind's builder again.
void installNodeControlBuilder(ToolType type, NodeControlBuilder builder);
NodeControlBuilder installedNodeControlBuilder(ToolType type);

// The rows of the builder installed for `type`, or none.
NodeControlList makeInstalledNodeControls(ToolType type, const std::shared_ptr<ToolProcessor>& processor,
                                          const UUID& nodeID, const std::shared_ptr<EngineThread>& engine);

// The dispatcher's table entry for a kind built by an installed builder.
template <ToolType Type>
NodeControlList installedNodeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine) {
    return makeInstalledNodeControls(Type, processor, nodeID, engine);
}

}  // namespace qv
