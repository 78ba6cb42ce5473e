// Fills the Script panel's "Edit Script" seam: the shared script editor
// window, bound to the node, and every edit the editor makes marks the
// studio that holds the node as changed (the editor writes no file itself).
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/base/UUID.h"

namespace qv {

class ActivityViewModel;
class EngineCommandSink;
class ScriptProcessor;

namespace app {

// How the editor is shown; null: ScriptEditorWindowController::shared().
using ShowScriptEditor = std::function<void(std::weak_ptr<ScriptProcessor>, std::optional<UUID>,
                                            std::weak_ptr<EngineCommandSink>, std::function<void()> onEdited)>;

// Installs the opener for the panels; the model is held weakly. Undone by
// uninstallScriptEditor before the model goes.
void installScriptEditor(const std::shared_ptr<ActivityViewModel>& model, ShowScriptEditor show = {});
void uninstallScriptEditor();

// Marks the studio whose canvas holds the node as changed; nothing when no
// studio holds it.
void noteScriptEdited(const ActivityViewModel& model, const UUID& nodeID);

}  // namespace app
}  // namespace qv
