/*
 * Writes the option set as a bare number and reads it back, refusing text that is not JSON or not
 * an integer from 0 to 255.
 */
#include "Quorvane/midi/MPEZoneFilter.h"

#include "platform/json/Json.h"

namespace qv {

std::string MPEZoneFilter::encode() const {
    return std::to_string(raw_);
}

Result<MPEZoneFilter> MPEZoneFilter::decode(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return parsed.error();
    const auto raw = json::as<std::uint8_t>(*parsed);
    if (!raw) return Result<MPEZoneFilter>::failure("MPE zone filter must be an integer from 0 to 255");
    return MPEZoneFilter(*raw);
}

}  // namespace qv
