#include "Quorvane/controls/ConfigEdits.h"

#include "Quorvane/canvas/CanvasEditReports.h"

namespace qv {
namespace {

// The commands that change what the studio's document holds: a node's
// settings, its endpoint, a stored pattern. Previews, played notes, resets
// and transport starts change nothing a save would write.
template <typename... Cases>
bool holdsOneOf(const EngineCommand& command) {
    return (std::holds_alternative<Cases>(command.payload) || ...);
}

bool changesTheDocument(const EngineCommand& command) {
    using C = EngineCommand;
    return holdsOneOf<C::ToolConfigChanged, C::ApplyToolConfigData, C::ConfigureMidiEndpoint, C::ConfigureVirtualPort,
                      C::ClearPlayheadsSequence, C::SetPlayheadsSequence, C::SetNoteSequencerSequence,
                      C::ClearNoteSequencerSequence, C::AddBounceArpBall, C::RemoveBounceArpBall,
                      C::ClearBounceArpColumn, C::ClearBounceArpBalls, C::RandomizeCCSequencerSteps,
                      C::SetPlayheadsGlobalTranspose, C::SetPlayheadsLengthBars, C::SetPlayheadsBPM,
                      C::SetPlayheadsUseInternalClock, C::LoadMidiGeneratorFile>(command);
}

}  // namespace

void postEngineCommand(EngineCommand command, EngineCommandSink* engine) {
    if (!engine) return;
    const bool edit = changesTheDocument(command);
    engine->push(std::move(command));
    engine->wake();
    if (edit) noteCanvasEditedThrough(engine);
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
