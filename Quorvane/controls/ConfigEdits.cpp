#include "Quorvane/controls/ConfigEdits.h"

namespace qv {

void postEngineCommand(EngineCommand command, EngineCommandSink* engine) {
    if (!engine) return;
    engine->push(std::move(command));
    engine->wake();
}

void forgetPendingConfigEdits(const UUID& nodeID) {
    detail::pendingConfigs().erase(nodeID);
}

namespace detail {
std::unordered_map<UUID, std::unique_ptr<PendingConfigsBase>>& pendingConfigs() {
    static std::unordered_map<UUID, std::unique_ptr<PendingConfigsBase>> map;
    return map;
}
}  // namespace detail

}  // namespace qv
