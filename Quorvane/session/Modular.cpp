/*
 * Moves a studio between its saved form and its live state. restoredModular builds a studio with
 * no canvas or engine, attach supplies both, and modularSnapshot needs that canvas to save from.
 */
#include "Quorvane/session/Modular.h"

#include "Quorvane/session/StudioCanvas.h"
#include "Quorvane/session/StudioEngine.h"

namespace qv {

Modular::Modular(UUID id, std::string name) : id_(id), name_(std::move(name)) {}

void Modular::setName(const std::string& name) {
    name_.set(name);
    // Passes on the stored name, read back after the set; without a canvas there is nothing more
    // to rename.
    if (canvasState_) canvasState_->setName(name_.get());
}

void Modular::attach(std::shared_ptr<StudioCanvas> canvas, std::shared_ptr<StudioEngine> engine) {
    if (isActivated()) return;
    canvasState_ = std::move(canvas);
    engineThread_ = std::move(engine);
}

void Modular::detach() {
    canvasState_.reset();
    engineThread_.reset();
}

Result<ModularDocument::ModularSnapshot> modularSnapshot(const Modular& modular) {
    if (!modular.canvasState())
        return Result<ModularDocument::ModularSnapshot>::failure("studio \"" + modular.name() + "\" has no canvas");
    // Pan and zoom are not overwritten below, so they stay as the canvas saved them.
    ModularDocument::ModularSnapshot s = modular.canvasState()->save();
    s.id = modular.id();
    s.name = modular.name();
    s.displayMode = modular.displayMode();
    s.chainOrder = modular.chainOrder();
    s.expandedNodeIDs.assign(modular.expandedNodeIDs().begin(), modular.expandedNodeIDs().end());
    // Runs after the canvas has supplied its nodes, because merging skips ids already in the
    // snapshot.
    modular.unrecognisedParts().mergeInto(s);
    return s;
}

CanvasPoint savedCanvasPan(const ModularDocument::ModularSnapshot& saved) {
    return {saved.canvasPanX.value_or(0.0), saved.canvasPanY.value_or(0.0)};
}

std::shared_ptr<Modular> restoredModular(const ModularDocument::ModularSnapshot& saved) {
    auto m = Modular::make(saved.id, saved.name);
    m->setCanvasPan(savedCanvasPan(saved));
    if (saved.canvasZoom) m->setCanvasZoom(*saved.canvasZoom);
    m->setDisplayMode(saved.displayMode);
    m->setChainOrder(saved.chainOrder);
    // Going through a set drops duplicate ids and the saved order.
    m->setExpandedNodeIDs({saved.expandedNodeIDs.begin(), saved.expandedNodeIDs.end()});
    m->setUnrecognisedParts(UnrecognisedStudioParts::of(saved));
    return m;
}

}  // namespace qv
