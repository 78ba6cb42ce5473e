// GeneratorProcessor: a tool that emits on its own (timers, devices,
// commands), through the chain the graph gives it at every rebuild.
//
// The chain is held weakly: the chain owns its processor, so a strong
// reference back would keep a removed node alive forever.
#pragma once

#include <memory>
#include <mutex>

#include "Quorvane/engine/ToolProcessor.h"

namespace qv {

class GeneratorProcessor : public ToolProcessor {
public:
    // The chain to emit through; null when none was given or it is gone.
    std::shared_ptr<ProcessorChain> engineChain() const {
        std::lock_guard lock(chainLock_);
        return engineChain_.lock();
    }
    void setEngineChain(const std::shared_ptr<ProcessorChain>& chain) {
        std::lock_guard lock(chainLock_);
        engineChain_ = chain;
    }

    GeneratorProcessor* asGenerator() override { return this; }

protected:
    using ToolProcessor::ToolProcessor;

private:
    mutable std::mutex chainLock_;
    std::weak_ptr<ProcessorChain> engineChain_;
};

}  // namespace qv
