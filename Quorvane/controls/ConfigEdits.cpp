#include "Quorvane/controls/ConfigEdits.h"

#include "Quorvane/canvas/CanvasEditReports.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>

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

// The node a command works on, when it names one.
std::optional<UUID> nodeOf(const EngineCommand& command) {
    return std::visit(
        [](const auto& payload) -> std::optional<UUID> {
            if constexpr (requires { payload.nodeID; })
                return payload.nodeID;
            else
                return std::nullopt;
        },
        command.payload);
}

}  // namespace

void postEngineCommand(EngineCommand command, EngineCommandSink* engine) {
    if (!engine) return;
    const bool edit = changesTheDocument(command);
    const std::optional<UUID> node = edit ? nodeOf(command) : std::nullopt;
    engine->push(std::move(command));
    engine->wake();
    if (edit) noteCanvasEditedThrough(engine, node);
}

namespace {

// Per node, the hashes of the newest records its panels posted.
std::unordered_map<UUID, std::deque<std::size_t>>& ownEdits() {
    static std::unordered_map<UUID, std::deque<std::size_t>> map;
    return map;
}

std::size_t bytesHash(const ConfigData& bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

void forgetPendingConfigEdits(const UUID& nodeID) {
    // The own records stay: a write-back edit drops the pending ones at once,
    // yet the record it stored is still the panel's own.
    detail::pendingConfigs().erase(nodeID);
}

void noteOwnConfigEdit(const UUID& nodeID, const ConfigData& encoded) {
    auto& hashes = ownEdits()[nodeID];
    if (hashes.size() >= kMaxPendingConfigEdits) hashes.pop_front();
    hashes.push_back(bytesHash(encoded));
}

bool takeOwnConfigEdit(const UUID& nodeID, const ConfigData& encoded) {
    const auto it = ownEdits().find(nodeID);
    if (it == ownEdits().end()) return false;
    auto& hashes = it->second;
    const auto found = std::find(hashes.begin(), hashes.end(), bytesHash(encoded));
    if (found == hashes.end()) return false;
    // Older records were overtaken by this one: an undo back to one of them is news.
    hashes.erase(hashes.begin(), found + 1);
    if (hashes.empty()) ownEdits().erase(it);
    return true;
}

void forgetOwnConfigEdits(const UUID& nodeID) {
    ownEdits().erase(nodeID);
}

namespace detail {
std::unordered_map<UUID, std::unique_ptr<PendingConfigsBase>>& pendingConfigs() {
    static std::unordered_map<UUID, std::unique_ptr<PendingConfigsBase>> map;
    return map;
}
}  // namespace detail

}  // namespace qv
