// Shared set-up of the canvas editing and undo tests and benchmarks: a canvas
// attached to an engine whose thread never starts, so every command an edit
// or a replay posts can be read back in order, by case name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"

namespace qv::testing {

// The cases the canvas posts, by name; any other as "other".
inline std::string commandName(const EngineCommand& c) {
    using C = EngineCommand;
    if (c.as<C::AddNode>()) return "addNode";
    if (c.as<C::RemoveNode>()) return "removeNode";
    if (c.as<C::SetNodeEnabled>()) return "setNodeEnabled";
    if (c.as<C::AddConnection>()) return "addConnection";
    if (c.as<C::RemoveConnection>()) return "removeConnection";
    if (c.as<C::AddValueConnection>()) return "addValueConnection";
    if (c.as<C::RemoveValueConnection>()) return "removeValueConnection";
    if (c.as<C::ToolConfigChanged>()) return "toolConfigChanged";
    if (c.as<C::ApplyToolConfigData>()) return "applyToolConfigData";
    if (c.as<C::RebuildChains>()) return "rebuildChains";
    return "other";
}

inline std::vector<std::string> commandNames(const std::vector<EngineCommand>& commands) {
    std::vector<std::string> names;
    names.reserve(commands.size());
    for (const auto& c : commands) names.push_back(commandName(c));
    return names;
}

class CanvasEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        useScratchConfigHome();
        canvas->attach(engine);
    }
    void TearDown() override { canvas->detach(); }

    // What was posted since the last call, in order.
    std::vector<EngineCommand> posted() { return engine->drainCommandQueueForTesting(); }
    std::vector<std::string> postedNames() { return commandNames(posted()); }
    CanvasUndoManager& history() { return canvas->undoManager(); }
    void undo() { history().undo(*canvas, canvas->engine().get()); }
    void redo() { history().redo(*canvas, canvas->engine().get()); }
    std::vector<std::string> descriptions() const {
        std::vector<std::string> out;
        for (const auto& g : canvas->undoManager().undoStack()) out.push_back(g.description);
        return out;
    }
    // Nodes made, wired and the commands of it all drained.
    UUID node(ToolType type = ToolType::transpose, CanvasPoint at = {}) {
        const UUID id = canvas->addNode(type, at);
        (void)posted();
        return id;
    }

    std::shared_ptr<EngineThread> engine = idleEngine();
    std::shared_ptr<CanvasState> canvas = CanvasState::create();
};

}  // namespace qv::testing
