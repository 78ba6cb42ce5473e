// EngineCommandSink: how a component outside the engine hands a studio's
// engine thread a command. The engine thread implements it; others hold it
// weakly, since a studio's engine may go away at any time.
#pragma once

namespace qv {

struct EngineCommand;

class EngineCommandSink {
public:
    virtual ~EngineCommandSink() = default;
    // Appends to the engine's command queue; never drops. Any thread.
    virtual void push(EngineCommand command) = 0;
    // Signals the engine's wake source and wakes its run loop, so queued
    // commands run in order. Any thread.
    virtual void wake() = 0;
};

}  // namespace qv
