/*
 * Works out which channels belong to an MPE zone and turns the zone into JSON text and back. A
 * lower zone grows upwards from channel 1 and an upper zone downwards from channel 14, next to
 * their master channels 0 and 15. decode reads the keys that encode writes and returns the first
 * error it meets.
 */
#include "QuorvaneCore/MPEZone.h"

#include <algorithm>

#include "platform/json/Json.h"

namespace qv {

std::vector<std::int64_t> MPEZone::memberChannels() const {
    std::vector<std::int64_t> channels;
    if (memberCount <= 0) return channels;
    // MIDI can only carry counts up to 127; a decoded document can carry any.
    // Listing past that would let a hostile file allocate without bound.
    const std::int64_t count = std::min<std::int64_t>(memberCount, 127);
    // An upper zone with 3 members runs from 15 - 3 = 12 to 14; a lower one from 1 to 3.
    const std::int64_t first = type == MPEZoneType::lower ? 1 : 15 - count;
    const std::int64_t last = type == MPEZoneType::lower ? count : 14;
    for (std::int64_t c = first; c <= last; ++c) channels.push_back(c);
    return channels;
}

bool MPEZone::isMemberChannel(std::int64_t channel) const {
    if (memberCount <= 0) return false;
    if (type == MPEZoneType::lower) return channel >= 1 && channel <= memberCount;
    return channel >= 15 - memberCount && channel <= 14;
}

std::string MPEZone::encode() const {
    json::Json object = json::Json::object();
    object["type"] = static_cast<int>(type);
    object["memberCount"] = memberCount;
    object["bendRange"] = bendRange;
    return json::dump(object);
}

Result<MPEZone> MPEZone::decode(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return parsed.error();
    auto rawType = json::require<std::int64_t>(*parsed, "type");
    if (!rawType) return rawType.error();
    // Checked before the other keys are read, so an unknown type is reported even if those are
    // missing.
    auto type = mpeZoneTypeFromRaw(*rawType);
    if (!type) return Result<MPEZone>::failure("unknown MPE zone type " + std::to_string(*rawType));
    auto memberCount = json::require<std::int64_t>(*parsed, "memberCount");
    if (!memberCount) return memberCount.error();
    auto bendRange = json::require<std::int64_t>(*parsed, "bendRange");
    if (!bendRange) return bendRange.error();
    return MPEZone{*type, *memberCount, *bendRange};
}

}  // namespace qv
