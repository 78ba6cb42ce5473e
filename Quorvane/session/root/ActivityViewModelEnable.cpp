// Tab enabled switches turned into effects: a studio's nodes switched off and
// back to their own choices, an activity tab's monitoring paused.
#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {

void ActivityViewModel::applyTabEnabledChanges() {
    std::set<UUID> seen;
    for (const auto& tab : tabs()) {
        seen.insert(tab->id());
        const bool enabled = tab->isEnabled();
        // Every tab starts enabled and the flag is not saved: an unseen tab
        // counts as last seen enabled.
        const auto last = lastKnownTabEnabled.find(tab->id());
        const bool changed = enabled != (last == lastKnownTabEnabled.end() ? true : last->second);
        if (const auto& modular = tab->modular()) {
            if (changed) {
                activateModular(*modular);
                if (const auto canvas = DocumentBridge::canvasOf(*modular))
                    setStudioEnabled(modular->isEnabled(), *modular, *canvas);
            }
        } else {
            if (selectedTabID() == tab->id()) isPaused = !enabled;
            if (const auto& state = tab->activityState()) state->setIsPaused(!enabled);
        }
        lastKnownTabEnabled[tab->id()] = enabled;
    }
    std::erase_if(lastKnownTabEnabled, [&](const auto& entry) { return !seen.contains(entry.first); });
    refreshTabRuntimes();
}

void ActivityViewModel::setStudioEnabled(bool enabled, Modular& modular, CanvasState& canvas) {
    modular.setEnabled(enabled);
    // Disabling twice keeps the first record: the user's own choices.
    if (!enabled && !preDisableCanvasNodeEnabledState.contains(modular.id())) {
        std::map<UUID, bool> record;
        for (const auto& [id, node] : canvas.nodes()) record[id] = node->isEnabled();
        preDisableCanvasNodeEnabledState[modular.id()] = std::move(record);
    }
    const auto found = preDisableCanvasNodeEnabledState.find(modular.id());
    const std::map<UUID, bool> record =
        found == preDisableCanvasNodeEnabledState.end() ? std::map<UUID, bool>{} : found->second;
    EngineThread* engine = canvas.engine().get();
    for (const auto& id : canvas.nodeOrderRef()) {
        const auto node = canvas.node(id);
        if (!node) continue;
        bool flag = false;
        if (enabled) {
            // A node added while disabled has no record and comes back on.
            const auto r = record.find(id);
            flag = r == record.end() ? true : r->second;
        }
        node->setEnabled(flag);
        qv::postToEngine(engine, EngineCommand::SetNodeEnabled{id, flag});
    }
    qv::postToEngine(engine, EngineCommand::SetModularEnabled{enabled});
    if (enabled) preDisableCanvasNodeEnabledState.erase(modular.id());
}

}  // namespace qv
