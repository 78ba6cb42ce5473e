// The studio's pan and zoom as the views show them, and keeping restored
// nodes clear of the sidebar.
#include <algorithm>
#include <limits>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {

ActivityViewModel::CanvasTransform ActivityViewModel::canvasTransform(const Modular& modular) {
    // std::max keeps the floor for NaN too: the comparison fails and the floor stays.
    if (const auto canvas = DocumentBridge::canvasOf(modular)) {
        const auto pan = canvas->pan();
        return {pan.x, pan.y, std::max(kMinCanvasZoom, canvas->zoom())};
    }
    const auto pan = modular.canvasPan();
    return {pan.x, pan.y, std::max(kMinCanvasZoom, modular.canvasZoom())};
}

void ActivityViewModel::clearSidebarOverlap(Modular& modular, const AppTab& tab) {
    if (tab.sidebarCollapsed()) return;
    const auto graph = graphSnapshot(modular);
    if (graph.nodes().empty()) return;
    const auto t = canvasTransform(modular);
    double minLeft = std::numeric_limits<double>::infinity();
    for (const auto& node : graph.nodes()) minLeft = std::min(minLeft, node.position.x - node.size.width * 0.5);
    const double limit = tab.sidebarWidth() + kSidebarClearance;
    if (!(minLeft * t.zoom + t.panX < limit)) return;
    const double newPanX = limit - minLeft * t.zoom;
    auto stored = modular.canvasPan();
    stored.x = newPanX;
    modular.setCanvasPan(stored);
    if (const auto canvas = DocumentBridge::canvasOf(modular)) {
        auto pan = canvas->pan();
        pan.x = newPanX;
        canvas->setPan(pan);
    }
}

}  // namespace qv
