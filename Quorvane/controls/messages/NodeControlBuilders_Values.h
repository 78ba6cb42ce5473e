// Panel builders of the input tools (keyboard, computer-keyboard input,
// HID), the micro-tuner, chord-detector and script tools, the value tools
// (constant, manipulator, logic, counter, data reader), the randomizer,
// round robin, duplicate and panic tools, and the three MPE tools. Each
// reads the configuration once and returns its rows top to bottom, or none
// when the processor is not exactly the tool's class. Every edit posts with
// needsRebuild false.
//
// "Edit Script" reaches the script editor window through a seam the
// application fills at launch (the window lives in a library above this one).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class NodeControl;
class PanicProcessor;
class ScriptProcessor;
class ToolProcessor;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;

#define QV_VALUE_PANEL_BUILDER(name)                                                          \
    NodeControlList name(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID, \
                         const std::shared_ptr<EngineThread>& engine)

// Post-only edits: the engine's import stores them.
QV_VALUE_PANEL_BUILDER(makeKeyboardControls);
QV_VALUE_PANEL_BUILDER(makeKeyboardInputControls);
QV_VALUE_PANEL_BUILDER(makeHIDControls);
// Twelve cent sliders, C first; a shorter stored table is edited as if
// padded with 0 to twelve entries.
QV_VALUE_PANEL_BUILDER(makeMicroTunerControls);
// "Language" stores the record itself before posting; "Edit Script" opens the editor.
QV_VALUE_PANEL_BUILDER(makeScriptControls);
// Write-back edits, except the counter's, which its own import stores.
QV_VALUE_PANEL_BUILDER(makeConstantControls);
QV_VALUE_PANEL_BUILDER(makeManipulatorControls);
QV_VALUE_PANEL_BUILDER(makeLogicControls);
QV_VALUE_PANEL_BUILDER(makeCounterControls);
QV_VALUE_PANEL_BUILDER(makeDataReaderControls);
QV_VALUE_PANEL_BUILDER(makeRandomizerControls);
QV_VALUE_PANEL_BUILDER(makeRoundRobinControls);
QV_VALUE_PANEL_BUILDER(makeDuplicateControls);
// "Send Panic Now" sends the sweep straight through the processor's chain.
QV_VALUE_PANEL_BUILDER(makePanicControls);
QV_VALUE_PANEL_BUILDER(makeMPEDistributorControls);
QV_VALUE_PANEL_BUILDER(makeMPEMergeControls);
// "Send MPE Config Now" posts sendMPEZoneConfig and no configuration.
QV_VALUE_PANEL_BUILDER(makeMPEZoneSetupControls);

#undef QV_VALUE_PANEL_BUILDER

// One "Clear" button that clears the detector's held notes and match; it
// does not look at the processor.
// The panic button's action: the sweep through the processor's current
// output chain; nothing without one. Posts no command.
void sendPanicNow(const std::shared_ptr<PanicProcessor>& processor);

NodeControlList makeChordDetectorControls(const UUID& nodeID, const std::shared_ptr<EngineThread>& engine);

// Opens the one script editor window for a node (engine null: none).
using ScriptEditorOpener = std::function<void(const std::shared_ptr<ScriptProcessor>& processor, const UUID& nodeID,
                                              const std::shared_ptr<EngineThread>& engine)>;
// Installed by the application before any panel is built (main thread);
// none installed: "Edit Script" does nothing. Answers the one it replaces.
ScriptEditorOpener setScriptEditorOpener(ScriptEditorOpener opener);

}  // namespace qv
