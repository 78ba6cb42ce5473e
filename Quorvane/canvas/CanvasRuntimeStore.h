// CanvasRuntimeStore: a canvas's live state fed by its engine: per-node live
// values, display values and captured message lists, the particles waiting
// to fly along wires, and which nodes changed since the view last looked.
// A plain value of the main thread; the canvas state fills it from the
// engine's display ring (CanvasState), the view empties what it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "Quorvane/canvas/CanvasCapturedMessage.h"
#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/engine/DisplayEvent.h"
#include "platform/base/UUID.h"

namespace qv {

struct CanvasRuntimeStore {
    // Particles kept while nobody draws them: a studio that is active but not
    // shown would otherwise collect them without end. The newest are kept.
    static constexpr std::size_t kMaxPendingParticles = 256;

    struct NodeState {
        LiveDisplayValues liveValues;                         // last value per value port id (ccValue)
        LiveDisplayValues liveDisplayState;                   // display values the processor published per key
        std::vector<CanvasCapturedMessage> capturedMessages;  // by time stamp, oldest first
        std::int64_t totalCapturedCount = 0;                  // since the last clear, held or not
        bool operator==(const NodeState&) const = default;
    };

    struct PendingParticle {
        UUID connectionID;  // a MIDI wire
        DisplayEvent::ParticleKind kind = DisplayEvent::ParticleKind::system;
        bool operator==(const PendingParticle&) const = default;
    };

    // May hold entries for ids the canvas does not hold.
    std::unordered_map<UUID, NodeState> nodeStates;
    std::vector<PendingParticle> pendingParticles;  // oldest first
    std::set<UUID> dirtyVisualNodeIDs;
    std::set<UUID> dirtyMessageListNodeIDs;  // nodes that got a value update

    // A copy of the node's state, or the empty state; creates nothing.
    NodeState state(const UUID& node) const {
        const auto it = nodeStates.find(node);
        return it == nodeStates.end() ? NodeState{} : it->second;
    }
    bool operator==(const CanvasRuntimeStore&) const = default;
};

}  // namespace qv
