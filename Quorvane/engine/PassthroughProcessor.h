// PassthroughProcessor: the smallest processor. It keeps every default of the
// interface: events pass unchanged, no ports, no configuration. No tool kind
// maps to it; tests and benchmarks use it as a neutral node.
#pragma once

#include "Quorvane/engine/ToolProcessor.h"

namespace qv {

class PassthroughProcessor final : public ToolProcessor {
public:
    explicit PassthroughProcessor(ToolType type = ToolType::midiIn) : ToolProcessor(type) {}
};

}  // namespace qv
