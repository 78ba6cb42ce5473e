// Panel builders of the note tools (transpose, split, velocity, gate,
// override, toggle, chord, scale, latch, note map), the keystroke tool and
// the program map. Each reads the configuration once and returns its rows
// top to bottom, or none when the processor is not exactly the tool's class;
// conditional rows follow the configuration the panel was built from. The
// edits are those of NoteToolEdits, the note map editor, the keystroke row
// and the program map's rows.
#pragma once

#include <memory>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class NodeControl;
class ToolProcessor;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;

NodeControlList makeTransposeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine);
NodeControlList makeSplitControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine);
NodeControlList makeVelocityControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine);
NodeControlList makeDurationControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine);
NodeControlList makeSetControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                const std::shared_ptr<EngineThread>& engine);
NodeControlList makeToggleControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine);
NodeControlList makeChordControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine);
NodeControlList makeScaleControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine);
NodeControlList makeLatchControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine);
NodeControlList makeKeyMapperControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine);
NodeControlList makeKeystrokeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine);
NodeControlList makeProgramMapControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
