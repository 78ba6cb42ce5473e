#include "Quorvane/processors/InterimProcessor.h"

namespace qv {

InterimProcessor::InterimProcessor(ToolType type, std::optional<ConfigData> defaults)
    : ToolProcessor(type), configData_(std::move(defaults)) {}

std::string InterimProcessor::intendedClassName() const { return processorClassName(toolType()); }

std::string processorClassName(ToolType type) {
    switch (type) {
        // A kind needs a case only where its class name departs from the raw id rule in the
        // default.
        case ToolType::velocityModifier: return "VelocityProcessor";
        case ToolType::curveTransformer: return "CurveTransformerProcessor";
        default: return std::string(rawValue(type)) + "Processor";
    }
}

}  // namespace qv
