// ProcessorFactory: turns a tool kind into a new processor. The engine holds
// one given by its creator; the default one lives with the tools.
#pragma once

#include <memory>

#include "Quorvane/engine/ToolType.h"

namespace qv {

class ToolProcessor;

class ProcessorFactory {
public:
    virtual ~ProcessorFactory() = default;
    // A new processor of that kind: fresh id, enabled, default configuration.
    // Never fails; any thread.
    virtual std::shared_ptr<ToolProcessor> makeProcessor(ToolType type) const = 0;
};

}  // namespace qv
