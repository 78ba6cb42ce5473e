// Applying a proposed document to one studio: its graph replaced, its
// identity, name, view settings and tab kept.
#include <set>

#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {

void ActivityViewModel::applyDocument(const ModularDocument& document, const std::shared_ptr<Modular>& modular) {
    if (!modular || document.modulars.empty()) return;
    const auto& source = document.modulars.front();

    ModularDocument::ModularSnapshot snapshot;
    std::set<UUID> kept;
    for (const auto& node : source.nodes) {
        if (!toolTypeFromRawValue(node.toolType)) continue;
        kept.insert(node.id);
        snapshot.nodes.push_back(node);
    }
    const auto bothKept = [&](const auto& wire) {
        return kept.contains(wire.sourceNodeID) && kept.contains(wire.targetNodeID);
    };
    for (const auto& wire : source.connections)
        if (bothKept(wire)) snapshot.connections.push_back(wire);
    for (const auto& wire : source.valueConnections)
        if (bothKept(wire)) snapshot.valueConnections.push_back(wire);

    snapshot.id = modular->id();
    snapshot.name = modular->name();
    const auto [panX, panY, zoom] = canvasTransform(*modular);
    snapshot.canvasPanX = panX;
    snapshot.canvasPanY = panY;
    snapshot.canvasZoom = zoom;
    snapshot.displayMode = modular->displayMode();
    snapshot.chainOrder = modular->chainOrder();
    snapshot.expandedNodeIDs.assign(modular->expandedNodeIDs().begin(), modular->expandedNodeIDs().end());

    // The old graph goes whole, including the nodes of unknown kinds kept
    // aside from it, which would otherwise come back on the next save.
    modular->setUnrecognisedParts({});
    DocumentBridge::deactivateModular(*modular);
    DocumentBridge::activateModular(*modular, snapshot);
    watchCanvasEdits(*modular);

    const auto tab = tabShowing(*modular);
    if (tab) clearSidebarOverlap(*modular, *tab);
    primarySelectedNodeID_.set(std::nullopt);
    selectedConnectionID_.set(std::nullopt);
    selectedNodeIDs_.set({});
    isDirty_.set(true);
    if (tab) tab->setIsDirty(true);
    markDirty();
}

}  // namespace qv
