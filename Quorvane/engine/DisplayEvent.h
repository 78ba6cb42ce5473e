// DisplayEvent: what an engine reports back to its canvas through the display
// ring. A tagged union of eight cases, in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Quorvane/engine/DisplayText.h"
#include "Quorvane/engine/SPSCRingBuffer.h"
#include "platform/base/UUID.h"

namespace qv {

struct DisplayEvent {
    // The kind of particle the canvas animates along a wire; stored as a byte.
    enum class ParticleKind : std::uint8_t {
        noteOn = 0,
        noteOff,
        cc,
        programChange,
        pitchBend,
        aftertouch,
        clock,
        system,
    };
    // None for a raw value of 8 or more.
    static std::optional<ParticleKind> particleKindFromRawValue(std::uint8_t raw);
    // The kind of a message by its status byte.
    static ParticleKind particleKindFromStatusByte(std::uint8_t status);

    // A message left a node along this MIDI wire.
    struct ParticleSpawn {
        UUID connectionID;
        ParticleKind kind = ParticleKind::system;
        bool operator==(const ParticleSpawn&) const = default;
    };
    // A tool reports a value for display under a key of its own ("isRunning").
    struct ToolDisplayUpdate {
        UUID nodeID;
        DisplayText key;
        double value = 0.0;
        bool operator==(const ToolDisplayUpdate&) const = default;
    };
    // The node's runtime state changed; refresh its view.
    struct RuntimeRefresh {
        UUID nodeID;
        bool operator==(const RuntimeRefresh&) const = default;
    };
    // The engine switched the node on or off on its own (MIDI learn).
    struct NodeEnabledChanged {
        UUID nodeID;
        bool isEnabled = false;
        bool operator==(const NodeEnabledChanged&) const = default;
    };
    // A value port received a live value, from MIDI learn or a value wire.
    struct CCValue {
        UUID nodeID;
        DisplayText portID;
        double value = 0.0;
        std::optional<DisplayText> sourceName;
        bool operator==(const CCValue&) const = default;
    };
    // A value port's live value was withdrawn.
    struct ClearCCValue {
        UUID nodeID;
        DisplayText portID;
        bool operator==(const ClearCCValue&) const = default;
    };
    // A message-list node captured new messages.
    struct MessageListUpdated {
        UUID nodeID;
        bool operator==(const MessageListUpdated&) const = default;
    };
    // Nodes or MIDI wires changed and chains were rebuilt.
    struct TopologyChanged {
        bool operator==(const TopologyChanged&) const = default;
    };

    using Payload = std::variant<ParticleSpawn, ToolDisplayUpdate, RuntimeRefresh, NodeEnabledChanged, CCValue,
                                 ClearCCValue, MessageListUpdated, TopologyChanged>;
    Payload payload;

    template <typename Case>
    requires std::is_constructible_v<Payload, Case&&> &&
        (!std::is_same_v<std::remove_cvref_t<Case>, DisplayEvent>)DisplayEvent(Case&& c)
        : payload(std::forward<Case>(c)) {}  // NOLINT: implicit by design

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&payload);
    }

    bool operator==(const DisplayEvent&) const = default;
};

static_assert(std::variant_size_v<DisplayEvent::Payload> == 8);

// The studio's display ring.
using DisplayBuffer = SPSCRingBuffer<DisplayEvent>;
inline constexpr std::int64_t kDisplayBufferCapacity = 4096;

}  // namespace qv
