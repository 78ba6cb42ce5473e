// The MIDI generator's panel: Start/Stop, Panic and the source in a head
// row; the step editor or the file section; the repeat and trigger settings.
// Every edit stores the changed configuration at once (also without an
// engine) and then posts it; the dispatcher rebuilds the rows when their
// shape changes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/UUID.h"

namespace qv::ui {
class FilePanels;
}

namespace qv {

class EngineThread;
class MidiGeneratorProcessor;
class NodeControl;
class ToolProcessor;
struct GeneratorStepConfig;
struct MidiGeneratorProcessorConfig;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;

using MidiGeneratorMutation = std::function<void(MidiGeneratorProcessorConfig&)>;
// An edit bound to one node: runs the mutation and posts the result.
using MidiGeneratorEdit = std::function<void(bool needsRebuild, const MidiGeneratorMutation& mutation)>;

// Empty for a processor of another class.
NodeControlList makeMidiGeneratorControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine);

// The heading, the file name, "Choose File" and "Reload".
NodeControlList makeMidiGeneratorFileSection(const MidiGeneratorProcessorConfig& config, const UUID& nodeID,
                                             const std::shared_ptr<EngineThread>& engine);

// The step list, its buttons and the selected step's rows, kept at one
// height whatever the step's kind.
NodeControlList makeMidiGeneratorStepSection(const MidiGeneratorProcessorConfig& config, const MidiGeneratorEdit& edit);
// The rows of the step's data bytes for its kind.
NodeControlList makeMidiGeneratorStepFields(const GeneratorStepConfig& step, int kind, const MidiGeneratorEdit& edit);

// Copies the configuration, runs the mutation, applies the selection rule,
// stores the copy, then encodes it and posts it when there is an engine. A
// copy that does not encode stays stored and posts nothing.
void applyMidiGeneratorEdit(bool needsRebuild, const MidiGeneratorMutation& mutation,
                            const std::shared_ptr<MidiGeneratorProcessor>& processor,
                            const std::shared_ptr<EngineThread>& engine, const UUID& nodeID);

// The open panel "Choose File" runs; null: the system's. For tests. Not owned.
void setMidiGeneratorFilePanels(ui::FilePanels* panels);

}  // namespace qv
