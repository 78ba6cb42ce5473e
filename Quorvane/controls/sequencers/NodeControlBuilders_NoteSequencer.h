// The note sequencer's panel: its piano roll, then a row of Play/Stop,
// Reset and Clear, and the channel, division and length settings. Each
// setting is one configuration edit of one field (needsRebuild false); the
// run button asks for a rebuild, since its title follows the armed flag.
#pragma once

#include <memory>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class NodeControl;
class ToolProcessor;

// Five rows, or none when the processor is not a note sequencer.
std::vector<std::shared_ptr<NodeControl>> makeNoteSequencerControls(const std::shared_ptr<ToolProcessor>& processor,
                                                                    const UUID& nodeID,
                                                                    const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
