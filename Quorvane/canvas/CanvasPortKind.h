// CanvasPortKind: one port of one node, as hit testing and hover name it.
// Two values are equal when they are the same case with equal payloads.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/base/UUID.h"

namespace qv {

struct CanvasPortKind {
    struct Output {  // the node's MIDI output
        UUID nodeID;
        bool operator==(const Output&) const = default;
    };
    struct Input {  // the node's MIDI input
        UUID nodeID;
        bool operator==(const Input&) const = default;
    };
    struct ValueOutput {  // the node's value output
        UUID nodeID;
        bool operator==(const ValueOutput&) const = default;
    };
    struct ValueInput {  // one named value input; port ids compare exactly
        UUID nodeID;
        std::string portID;
        bool operator==(const ValueInput&) const = default;
    };

    using Payload = std::variant<Output, Input, ValueOutput, ValueInput>;
    Payload payload;

    template <typename Case>
    requires std::is_constructible_v<Payload, Case&&> &&
        (!std::is_same_v<std::remove_cvref_t<Case>, CanvasPortKind>)CanvasPortKind(Case&& c)
        : payload(std::forward<Case>(c)) {}  // NOLINT: implicit by design

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&payload);
    }
    // The node the port belongs to, whatever the case.
    const UUID& nodeID() const {
        return std::visit([](const auto& c) -> const UUID& { return c.nodeID; }, payload);
    }

    bool operator==(const CanvasPortKind&) const = default;
};

}  // namespace qv
