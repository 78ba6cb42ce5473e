// StudioEngine: the studio's engine thread as the studio holds it. The
// studio only owns it; commands reach it through the engine's own queue.
#pragma once

#include <memory>

namespace qv {

class EngineThread;

class StudioEngine {
public:
    StudioEngine() = default;
    explicit StudioEngine(std::shared_ptr<EngineThread> thread) : thread_(std::move(thread)) {}
    // Stops a thread its owner left running, so no engine outlives its studio.
    virtual ~StudioEngine();
    StudioEngine(const StudioEngine&) = delete;
    StudioEngine& operator=(const StudioEngine&) = delete;

    // The owned engine thread; null for a studio engine made without one.
    const std::shared_ptr<EngineThread>& thread() const { return thread_; }

private:
    std::shared_ptr<EngineThread> thread_;
};

}  // namespace qv
