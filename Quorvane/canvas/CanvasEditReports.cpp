#include "Quorvane/canvas/CanvasEditReports.h"

#include <algorithm>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"

namespace qv {
namespace {

struct EngineLink {
    const EngineCommandSink* engine = nullptr;
    const CanvasState* canvas = nullptr;
    std::weak_ptr<CanvasState> weakCanvas;
};

// A handful of studios at most: a list is enough.
std::vector<EngineLink>& engineLinks() {
    static std::vector<EngineLink> links;
    return links;
}

}  // namespace

void linkCanvasToEngine(const EngineCommandSink* engine, const CanvasState* canvas, std::weak_ptr<CanvasState> weak) {
    unlinkCanvasFromEngines(canvas);
    // A canvas no shared pointer owns cannot be told later.
    if (!engine || weak.expired()) return;
    auto& links = engineLinks();
    std::erase_if(links, [engine](const EngineLink& l) { return l.engine == engine; });
    links.push_back({engine, canvas, std::move(weak)});
}

void unlinkCanvasFromEngines(const CanvasState* canvas) {
    std::erase_if(engineLinks(), [canvas](const EngineLink& l) { return l.canvas == canvas; });
}

void noteCanvasEditedThrough(const EngineCommandSink* engine, const std::optional<UUID>& node) {
    if (!engine) return;
    std::shared_ptr<CanvasState> canvas;
    for (const auto& l : engineLinks())
        if (l.engine == engine) canvas = l.weakCanvas.lock();
    // Outside the loop: the session's reaction may attach or detach canvases.
    if (!canvas) return;
    if (node)
        canvas->noteNodeEdited(*node);
    else
        canvas->noteEdited();
}

}  // namespace qv
