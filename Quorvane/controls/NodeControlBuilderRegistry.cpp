/*
 * Keeps one map from tool kind to builder function; installing writes it, the lookup reads it, and
 * making rows calls what the lookup found or returns an empty list.
 */
#include "Quorvane/controls/NodeControlBuilderRegistry.h"

#include <map>

namespace qv {

namespace {

std::map<ToolType, NodeControlBuilder>& installedBuilders() {
    // Built at the first call, so an install that runs during another unit's static initialisation
    // still finds a ready map.
    static std::map<ToolType, NodeControlBuilder> builders;
    return builders;
}

}  // namespace

void installNodeControlBuilder(ToolType type, NodeControlBuilder builder) {
    if (builder)
        installedBuilders()[type] = builder;
    else
        installedBuilders().erase(type);
}

NodeControlBuilder installedNodeControlBuilder(ToolType type) {
    const auto& builders = installedBuilders();
    const auto it = builders.find(type);
    return it == builders.end() ? nullptr : it->second;
}

NodeControlList makeInstalledNodeControls(ToolType type, const std::shared_ptr<ToolProcessor>& processor,
                                          const UUID& nodeID, const std::shared_ptr<EngineThread>& engine) {
    const auto builder = installedNodeControlBuilder(type);
    return builder ? builder(processor, nodeID, engine) : NodeControlList{};
}

}  // namespace qv
