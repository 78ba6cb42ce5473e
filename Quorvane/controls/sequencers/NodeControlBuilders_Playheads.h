// The multi-playhead sequencer's panel: one control that fills the node's
// body (PlayheadsControl), built for the node's processor and id.
#pragma once

#include <memory>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class NodeControl;
class ToolProcessor;

// One row, or none when the processor is not a playheads sequencer.
std::vector<std::shared_ptr<NodeControl>> makePlayheadsControls(const std::shared_ptr<ToolProcessor>& processor,
                                                                const UUID& nodeID,
                                                                const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
