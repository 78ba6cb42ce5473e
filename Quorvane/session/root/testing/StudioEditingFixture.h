// A root model (not set up) for the studio-editing tests: studios in either
// display mode, an idle engine whose queue the test reads, usage events and
// engine commands by kind, and chains read back from the canvas.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/session/ChainSnapshotView.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioEngine.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv::testing {

class StudioEditingFixture : public RootSessionFixture {
protected:
    StudioEditingFixture() { make(services()); }

    // A selected studio tab in the given mode.
    std::shared_ptr<Modular> studio(ModularDisplayMode mode = ModularDisplayMode::chains) {
        const auto tab = model->createTab(true, mode == ModularDisplayMode::modular);
        tab->modular()->setDisplayMode(mode);
        return tab->modular();
    }
    // Replaces the studio's engine by one that never runs, so posted
    // commands stay queued for commands().
    std::shared_ptr<EngineThread> idle(Modular& m) {
        DocumentBridge::deactivateModular(m);
        auto canvas = CanvasState::create();
        canvas->setModularID(m.id());
        canvas->setName(m.name());
        auto engine = idleEngine();
        canvas->attach(engine);
        m.attach(canvas, std::make_shared<StudioEngine>(engine));
        model->watchCanvasEdits(m);
        return engine;
    }
    static std::vector<EngineCommand> commands(EngineThread& engine) { return engine.drainCommandQueueForTesting(); }
    template <typename Case>
    static std::vector<Case> only(const std::vector<EngineCommand>& all) {
        std::vector<Case> out;
        for (const auto& c : all)
            if (const auto* x = c.as<Case>()) out.push_back(*x);
        return out;
    }

    std::vector<RecordedUsageEvent> eventsNamed(const std::string& name) const {
        std::vector<RecordedUsageEvent> out;
        for (const auto& e : analytics.events())
            if (e.name == name) out.push_back(e);
        return out;
    }

    static std::shared_ptr<CanvasState> canvasOf(const Modular& m) { return DocumentBridge::canvasOf(m); }
    static CanvasNode& node(const Modular& m, const UUID& id) { return *canvasOf(m)->node(id); }
    // The chain's node ids in chain order; empty when it does not resolve.
    static std::vector<UUID> chainIDs(const Modular& m, const UUID& anchor) {
        std::vector<UUID> ids;
        if (const auto chain = resolveChain(anchor, graphSnapshot(m)))
            for (const auto& n : chain->allNodes()) ids.push_back(n.id);
        return ids;
    }
    static std::size_t undoDepth(const Modular& m) { return canvasOf(m)->undoManager().undoStack().size(); }
};

}  // namespace qv::testing
