// The single-row panels the dispatcher builds itself: the monophonic tool's
// note priority, the assemblers' "Pass Original CCs", the channel filter's
// channel grid with its edit and the disassemblers' captions. Each gives no rows when
// the processor is not of the kind's class.
#pragma once

#include <memory>

#include "Quorvane/controls/NodeControlDispatcher.h"
#include "platform/base/UUID.h"

namespace qv {

class ChannelFilterProcessor;
class ToolProcessor;

NodeControlList makeMonophonicControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine);
NodeControlList makeNRPNAssemblerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine);
NodeControlList makeRPNAssemblerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                         const std::shared_ptr<EngineThread>& engine);
NodeControlList makeChannelFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine);

// The grid's edit: sets (on) or clears bit `channelIndex` of the channel
// mask, keeping the others; an index outside 0...15 changes nothing.
// Answers whether a command was posted.
bool postChannelFilterChannelEdit(const std::shared_ptr<ChannelFilterProcessor>& processor,
                                  const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, int channelIndex,
                                  bool on);

}  // namespace qv
