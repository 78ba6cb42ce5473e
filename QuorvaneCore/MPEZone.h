// MPEZone: an MPE zone (lower or upper) with its member count and bend range.
// Channels here are 0-based: 0 is MIDI channel 1, 15 is MIDI channel 16.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace qv {

// Which zone; the raw value is what documents store.
enum class MPEZoneType : int {
    lower = 0,  // master channel 0
    upper = 1,  // master channel 15
};

// Both cases, in order.
inline constexpr std::array<MPEZoneType, 2> kAllMPEZoneTypes = {MPEZoneType::lower, MPEZoneType::upper};

// The case of a raw value; none for anything but 0 and 1.
constexpr std::optional<MPEZoneType> mpeZoneTypeFromRaw(std::int64_t raw) {
    if (raw == 0) return MPEZoneType::lower;
    if (raw == 1) return MPEZoneType::upper;
    return std::nullopt;
}

// A plain record: no defaults, no clamping.
struct MPEZone {
    MPEZoneType type = MPEZoneType::lower;  // which zone
    std::int64_t memberCount = 0;           // number of member channels
    std::int64_t bendRange = 0;             // member pitch-bend range in semitones

    // 0 for lower, 15 for upper.
    int masterChannel() const { return type == MPEZoneType::lower ? 0 : 15; }
    // Ascending: lower 1..memberCount, upper 15-memberCount..14; empty when memberCount <= 0.
    // Counts above 15 are not clamped and run past the channel range.
    std::vector<std::int64_t> memberChannels() const;
    // Whether channel lies in memberChannels(), tested by range.
    bool isMemberChannel(std::int64_t channel) const;
    // Whether channel is the master channel.
    bool isMasterChannel(std::int64_t channel) const { return channel == masterChannel(); }

    // JSON object with the keys "type" (0 or 1), "memberCount" and "bendRange".
    std::string encode() const;
    // Reads the form encode() writes; every key is required.
    static Result<MPEZone> decode(std::string_view json);

    bool operator==(const MPEZone&) const = default;
};

}  // namespace qv
