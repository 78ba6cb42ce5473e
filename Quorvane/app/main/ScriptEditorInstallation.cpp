// The processor headers come first: they name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/scripting/ScriptProcessor.h"

#include "Quorvane/app/main/ScriptEditorInstallation.h"

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/controls/messages/NodeControlBuilders_Values.h"
#include "Quorvane/scripteditor/ScriptEditorWindowController.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/AppTab.h"

namespace qv::app {

void noteScriptEdited(const ActivityViewModel& model, const UUID& nodeID) {
    for (const auto& tab : model.tabs()) {
        // A null tab, or one without a modular, is passed over and the search goes on.
        const auto& modular = tab ? tab->modular() : nullptr;
        if (!modular) continue;
        // The cast gives null for a missing state or one of another type, so such a studio counts
        // as not holding the node.
        const auto canvas = std::dynamic_pointer_cast<CanvasState>(modular->canvasState());
        if (canvas && canvas->node(nodeID)) {
            canvas->noteEdited();
            // The first studio that holds the node is the only one marked.
            return;
        }
    }
}

void installScriptEditor(const std::shared_ptr<ActivityViewModel>& model, ShowScriptEditor show) {
    if (!show) {
        show = [](std::weak_ptr<ScriptProcessor> processor, std::optional<UUID> nodeID,
                  std::weak_ptr<EngineCommandSink> engine, std::function<void()> onEdited) {
            ScriptEditorWindowController::shared().show(std::move(processor), nodeID, std::move(engine),
                                                        std::move(onEdited));
        };
    }
    // The opener stays installed after this function returns; a strong pointer in it would keep
    // the model alive until it is replaced.
    std::weak_ptr<ActivityViewModel> weakModel = model;
    setScriptEditorOpener([weakModel, show = std::move(show)](const std::shared_ptr<ScriptProcessor>& processor,
                                                              const UUID& nodeID,
                                                              const std::shared_ptr<EngineThread>& engine) {
        // The edit callback copies nodeID, because edits arrive after the opener's reference has
        // ended. A null engine passes through the cast as null, so a panel without an engine can
        // open the editor too. Edits made once the model is gone are ignored.
        show(processor, nodeID, std::static_pointer_cast<EngineCommandSink>(engine), [weakModel, nodeID] {
            if (const auto model = weakModel.lock()) noteScriptEdited(*model, nodeID);
        });
    });
}

void uninstallScriptEditor() {
    setScriptEditorOpener(nullptr);
}

}  // namespace qv::app
