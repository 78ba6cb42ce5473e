// Panel builders of the CC and value tools: CC map, threshold, smooth, curve
// transformer ("Shape"), event converter ("Convert") and control split ("CC
// Split"). Each reads the configuration once and returns its rows top to
// bottom, or none when the processor is not exactly the tool's class. Every
// change is one configuration edit of one field (needsRebuild false).
#pragma once

#include <memory>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class NodeControl;
class ToolProcessor;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;

NodeControlList makeCCMapControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine);
NodeControlList makeThresholdControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine);
NodeControlList makeSmoothControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine);
NodeControlList makeCurveTransformerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                             const std::shared_ptr<EngineThread>& engine);
NodeControlList makeEventConverterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                           const std::shared_ptr<EngineThread>& engine);
NodeControlList makeControlSplitControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                         const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
