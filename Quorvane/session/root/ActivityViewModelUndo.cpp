// The Edit menu's Undo and Redo on the current studio.
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {

void ActivityViewModel::undo() {
    performUndoRedo("undo_triggered",
                    [](CanvasState& canvas, EngineThread* engine) { canvas.undoManager().undo(canvas, engine); });
}

void ActivityViewModel::redo() {
    performUndoRedo("redo_triggered",
                    [](CanvasState& canvas, EngineThread* engine) { canvas.undoManager().redo(canvas, engine); });
}

void ActivityViewModel::performUndoRedo(
    const std::string& eventName, const std::function<void(CanvasState& canvas, EngineThread* engine)>& operation) {
    trackUsageEvent(eventName);
    const auto modular = currentModular();
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    if (!canvas) return;
    auto& history = canvas->undoManager();
    // Settle edits not yet recorded before the history moves: in modular
    // mode they become their own step, so Undo first reverts them.
    if (modular->displayMode() == ModularDisplayMode::modular)
        history.recordConfigEdits(*canvas);
    else
        history.captureEditingSnapshots(*canvas);
    operation(*canvas, canvas->engine().get());
    normalizeChainState(modular);
    history.captureEditingSnapshots(*canvas);
    // Also with an empty stack: the session counts as changed either way.
    isDirty_.set(true);
    if (const auto tab = selectedTab()) tab->setIsDirty(true);
    markDirty();
}

}  // namespace qv
