// Modular: one studio of the session. It carries the studio's identity, name,
// enabled flag and the view settings saved with it, and owns its canvas state
// and engine thread while it is activated.
//
// Each tracked field notifies its own observers, and only when a write
// changes its value.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/session/ModularDocument.h"
#include "platform/base/Observable.h"
#include "platform/base/Result.h"
#include "platform/base/UUID.h"

namespace qv {

class StudioCanvas;
class StudioEngine;

class Modular {
public:
    using DisplayMode = ModularDisplayMode;

    Modular(UUID id, std::string name);
    static std::shared_ptr<Modular> make(UUID id, std::string name) {
        return std::make_shared<Modular>(id, std::move(name));
    }
    Modular(const Modular&) = delete;
    Modular& operator=(const Modular&) = delete;

    const UUID& id() const { return id_; }

    const std::string& name() const { return name_.get(); }
    // Also renames the canvas state, even when the name is unchanged.
    void setName(const std::string& name);
    bool isEnabled() const { return isEnabled_.get(); }
    void setEnabled(bool enabled) { isEnabled_.set(enabled); }
    CanvasPoint canvasPan() const { return canvasPan_.get(); }
    void setCanvasPan(CanvasPoint pan) { canvasPan_.set(pan); }
    double canvasZoom() const { return canvasZoom_.get(); }
    void setCanvasZoom(double zoom) { canvasZoom_.set(zoom); }
    DisplayMode displayMode() const { return displayMode_.get(); }
    void setDisplayMode(DisplayMode mode) { displayMode_.set(mode); }
    const std::vector<UUID>& chainOrder() const { return chainOrder_.get(); }
    void setChainOrder(std::vector<UUID> order) { chainOrder_.set(std::move(order)); }
    const std::set<UUID>& expandedNodeIDs() const { return expandedNodeIDs_.get(); }
    void setExpandedNodeIDs(std::set<UUID> ids) { expandedNodeIDs_.set(std::move(ids)); }

    [[nodiscard]] Subscription observeName(std::function<void(const std::string&)> f) {
        return name_.subscribe(std::move(f));
    }
    [[nodiscard]] Subscription observeEnabled(std::function<void(const bool&)> f) {
        return isEnabled_.subscribe(std::move(f));
    }
    [[nodiscard]] Subscription observeCanvasPan(std::function<void(const CanvasPoint&)> f) {
        return canvasPan_.subscribe(std::move(f));
    }
    [[nodiscard]] Subscription observeCanvasZoom(std::function<void(const double&)> f) {
        return canvasZoom_.subscribe(std::move(f));
    }
    [[nodiscard]] Subscription observeDisplayMode(std::function<void(const DisplayMode&)> f) {
        return displayMode_.subscribe(std::move(f));
    }
    [[nodiscard]] Subscription observeChainOrder(std::function<void(const std::vector<UUID>&)> f) {
        return chainOrder_.subscribe(std::move(f));
    }
    [[nodiscard]] Subscription observeExpandedNodeIDs(std::function<void(const std::set<UUID>&)> f) {
        return expandedNodeIDs_.subscribe(std::move(f));
    }

    // Present together while the studio is activated.
    const std::shared_ptr<StudioCanvas>& canvasState() const { return canvasState_; }
    const std::shared_ptr<StudioEngine>& engineThread() const { return engineThread_; }
    bool isActivated() const { return canvasState_ != nullptr; }
    // Stores both live objects; does nothing when the studio is already activated.
    void attach(std::shared_ptr<StudioCanvas> canvas, std::shared_ptr<StudioEngine> engine);
    void detach();

    // Saved nodes of unknown tool kinds (and their wires), written back with
    // every snapshot so a document from a newer build loses nothing.
    const UnrecognisedStudioParts& unrecognisedParts() const { return unrecognised_; }
    void setUnrecognisedParts(UnrecognisedStudioParts parts) { unrecognised_ = std::move(parts); }

private:
    const UUID id_;
    Observable<std::string> name_;
    Observable<bool> isEnabled_{true};
    Observable<CanvasPoint> canvasPan_;
    Observable<double> canvasZoom_{1.0};
    Observable<DisplayMode> displayMode_{DisplayMode::modular};
    Observable<std::vector<UUID>> chainOrder_;
    Observable<std::set<UUID>> expandedNodeIDs_;
    std::shared_ptr<StudioCanvas> canvasState_;
    std::shared_ptr<StudioEngine> engineThread_;
    UnrecognisedStudioParts unrecognised_;
};

// The saved form of an activated studio: the canvas's snapshot with the
// studio's id, name and view settings. Fails for a studio without a canvas.
Result<ModularDocument::ModularSnapshot> modularSnapshot(const Modular& modular);

// The saved pan: each coordinate that is saved, 0 for one that is not (a
// document that names only one keeps that one).
CanvasPoint savedCanvasPan(const ModularDocument::ModularSnapshot& saved);

// A new studio from its saved form: saved id and name, the saved pan, zoom,
// display mode, chain order and expansion when present, and the saved nodes
// of unknown kinds kept aside.
std::shared_ptr<Modular> restoredModular(const ModularDocument::ModularSnapshot& saved);

}  // namespace qv
