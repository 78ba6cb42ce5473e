// MIDIDestinationInfo: one destination endpoint as the last scan saw it. Two values
// describing the same endpoint (same unique ID) are equal whatever their names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv {

struct MIDIDestinationInfo {
    std::int32_t uniqueID = 0;            // identifies the endpoint across runs
    std::string displayName = "Unknown";  // "Unknown" when unreadable
    std::string manufacturer;             // empty when unreadable
    std::string model;                    // empty when unreadable
    std::string driverOwner;              // empty when unreadable
    std::uint32_t endpointRef = 0;        // valid while the endpoint exists in this run

    friend bool operator==(const MIDIDestinationInfo& a, const MIDIDestinationInfo& b) {
        return a.uniqueID == b.uniqueID;
    }
};

}  // namespace qv

template <>
struct std::hash<qv::MIDIDestinationInfo> {
    std::size_t operator()(const qv::MIDIDestinationInfo& info) const noexcept {
        return std::hash<std::int32_t>{}(info.uniqueID);
    }
};
