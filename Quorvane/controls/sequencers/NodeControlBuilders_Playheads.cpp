// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include "Quorvane/controls/sequencers/NodeControlBuilders_Playheads.h"

#include "Quorvane/controls/sequencers/PlayheadsControl.h"

namespace qv {

std::vector<std::shared_ptr<NodeControl>> makePlayheadsControls(const std::shared_ptr<ToolProcessor>& processor,
                                                                const UUID& nodeID,
                                                                const std::shared_ptr<EngineThread>& engine) {
    auto playheads = std::dynamic_pointer_cast<PlayheadsProcessor>(processor);
    if (!playheads) return {};
    return {PlayheadsControl::make(std::move(playheads), nodeID, engine)};
}

}  // namespace qv
