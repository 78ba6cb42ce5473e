// MIDIEndpointInfo: one endpoint as the last scan saw it. Two values describing
// the same endpoint (same unique ID) are equal whatever their names. Sources
// and destinations keep distinct types so an overload or a container cannot
// mix them up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv {

enum class MIDIEndpointDirection : std::uint8_t { source, destination };

template <MIDIEndpointDirection Direction>
struct MIDIEndpointInfo {
    std::int32_t uniqueID = 0;            // identifies the endpoint across runs
    std::string displayName = "Unknown";  // "Unknown" when unreadable
    std::string manufacturer;             // empty when unreadable
    std::string model;                    // empty when unreadable
    std::string driverOwner;              // empty when unreadable
    std::uint32_t endpointRef = 0;        // valid while the endpoint exists in this run

    friend bool operator==(const MIDIEndpointInfo& a, const MIDIEndpointInfo& b) { return a.uniqueID == b.uniqueID; }
};

using MIDISourceInfo = MIDIEndpointInfo<MIDIEndpointDirection::source>;
using MIDIDestinationInfo = MIDIEndpointInfo<MIDIEndpointDirection::destination>;

}  // namespace qv

template <qv::MIDIEndpointDirection Direction>
struct std::hash<qv::MIDIEndpointInfo<Direction>> {
    std::size_t operator()(const qv::MIDIEndpointInfo<Direction>& info) const noexcept {
        return std::hash<std::int32_t>{}(info.uniqueID);
    }
};
