// Panel builders of the sequencing and timing tools: arpeggiator, LFO,
// delay, strum, humanize and quantize. Each reads the configuration once and
// returns its rows top to bottom, or none when the processor is not exactly
// the tool's class. Every change is one configuration edit of one field
// (needsRebuild false); a stored value the rows cannot show (a rate outside
// their table, a non-finite number) is shown at the nearest sensible entry
// and left as stored until the user changes that row.
#pragma once

#include <memory>
#include <vector>

#include "Quorvane/controls/messages/NodeControlBuilders_CC.h"

namespace qv {

NodeControlList makeArpControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                const std::shared_ptr<EngineThread>& engine);
NodeControlList makeLFOControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                const std::shared_ptr<EngineThread>& engine);
NodeControlList makeDelayControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine);
NodeControlList makeStrumControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine);
NodeControlList makeHumanizeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine);
NodeControlList makeQuantizeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
