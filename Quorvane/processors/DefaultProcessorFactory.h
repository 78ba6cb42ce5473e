// DefaultProcessorFactory: the one place where tool kinds and processor
// classes meet. Every kind maps to a constructor in one table.
#pragma once

#include "Quorvane/engine/ProcessorFactory.h"

namespace qv {

class DefaultProcessorFactory final : public ProcessorFactory {
public:
    // A new processor: fresh id, the kind, enabled, the kind's defaults.
    std::shared_ptr<ToolProcessor> makeProcessor(ToolType type) const override;
};

}  // namespace qv
