// Test helper for "engine commands reach the tool on its thread": a running
// engine whose graph holds one tool the test keeps a handle on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ProcessorFactory.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/midi/DiagnosticLog.h"

namespace qv::testing {

template <typename Tool>
class EngineToolHarness {
public:
    // Starts the engine and adds `tool` as `node`; false if the engine did not start.
    bool start(ToolType type) {
        if (!engine->start()) return false;
        run(EngineCommand::AddNode{
            type, node, {}, std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{tool})});
        return true;
    }
    // Executes a command on the engine thread and waits for it.
    void run(const EngineCommand& command) {
        runOnEngine(*engine, [&] { engine->execute(command); });
    }

private:
    struct Factory final : ProcessorFactory {
        std::shared_ptr<ToolProcessor> makeProcessor(ToolType) const override { return std::make_shared<Tool>(); }
    };
    DiagnosticLog log_{std::nullopt};

public:
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<Factory>(), &log_);
    std::shared_ptr<Tool> tool = std::make_shared<Tool>();
    const UUID node = UUID::random();
};

}  // namespace qv::testing
