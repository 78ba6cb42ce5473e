// The small value types the endpoint picker of MIDI in and out nodes shares
// with its popover and the popover's rows: the picker's direction, the result
// of a pick and the model of one row. Qt-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qv {

// input: the picker chooses a MIDI source (MIDI-in nodes); output: a
// destination (MIDI-out nodes).
enum class EndpointPickerMode { input, output };

// What a pick reports. An IAC bus is reported as an endpoint; disconnect is
// only ever reported, never stored as the current choice.
struct EndpointSelection {
    struct Endpoint {
        std::int32_t uid = 0;
        std::string name;
        bool operator==(const Endpoint&) const = default;
    };
    struct Virtual {  // one of the application's own virtual ports
        std::int32_t uid = 0;
        std::string name;
        bool operator==(const Virtual&) const = default;
    };
    struct Disconnect {
        bool operator==(const Disconnect&) const = default;
    };
};
using SelectionResult =
    std::variant<EndpointSelection::Endpoint, EndpointSelection::Virtual, EndpointSelection::Disconnect>;

// Every case carries the unique ID of the row's endpoint or port.
struct EndpointRowKind {
    enum class Case { endpoint, virtualPort, iac };
    Case kind = Case::endpoint;
    std::int32_t uid = 0;
    bool operator==(const EndpointRowKind&) const = default;

    static EndpointRowKind endpoint(std::int32_t uid) { return {Case::endpoint, uid}; }
    static EndpointRowKind virtualPort(std::int32_t uid) { return {Case::virtualPort, uid}; }
    static EndpointRowKind iac(std::int32_t uid) { return {Case::iac, uid}; }
};

// One row of the popover's lists. The id is a prefix ("src-", "dst-", "vin-",
// "vout-") and the unique ID in decimal, so the same ID in two lists differs.
struct EndpointRowModel {
    std::string id;
    std::string title;
    std::optional<std::string> subtitle;
    EndpointRowKind kind;
    bool operator==(const EndpointRowModel&) const = default;
};

}  // namespace qv
