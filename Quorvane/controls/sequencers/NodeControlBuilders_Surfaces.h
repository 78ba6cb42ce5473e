// Panel builders of the bounce arpeggiator, the CC sequencer and the clock:
// the tool's own surface or transport row first, then a button row and the
// settings. Each reads the configuration once and returns its rows top to
// bottom, or none when the processor is not exactly the tool's class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class NodeControl;
class ToolProcessor;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;

// Surface, Play/Reset/Clear, Channel, Root, Scale, Velocity, Gate %.
NodeControlList makeBounceArpControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine);
// Step bars, Play/Step/Random/Reset, Send Changes, CC, Channel, Division, Length.
NodeControlList makeCCSequencerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                        const std::shared_ptr<EngineThread>& engine);
// BPM, then the transport row.
NodeControlList makeTimingClockControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                        const std::shared_ptr<EngineThread>& engine);

// The 128 root names, "C-1" to "G9".
std::vector<std::string> bounceArpRootOptions();

}  // namespace qv
