/*
 * Hashes a port's names and kind into one 32-bit value, then moves equal values in a list apart.
 * Identical ports hash alike, so the second step needs the whole list.
 */
#include "platform/midi/AlsaUniqueID.h"

#include <cstdint>
#include <set>

namespace qv::midi {
namespace {

void mix(std::uint32_t& hash, std::string_view text) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    hash *= 16777619u;  // a separator round, so ("ab","c") and ("a","bc") differ
}

UniqueID next(UniqueID id) {
    // Counts unsigned so that 0xFFFFFFFF wraps to 0, which is then replaced by 1.
    const auto u = static_cast<std::uint32_t>(id) + 1u;
    return static_cast<UniqueID>(u == 0 ? 1u : u);
}

}  // namespace

UniqueID deriveAlsaUniqueID(std::string_view clientName, std::string_view portName, EndpointKind kind) {
    std::uint32_t hash = 2166136261u;
    mix(hash, clientName);
    mix(hash, portName);
    mix(hash, kind == EndpointKind::source ? "source" : "destination");
    const auto id = static_cast<UniqueID>(hash);
    return id == 0 ? 1 : id;
}

void resolveUniqueIDCollisions(std::vector<UniqueID>& ids, const std::vector<bool>& fixed) {
    std::set<UniqueID> used;
    // Fixed IDs are claimed before anything moves, so an earlier entry avoids a later fixed one:
    // {5, 5} with the second fixed becomes {6, 5}.
    for (std::size_t i = 0; i < ids.size() && i < fixed.size(); ++i)
        if (fixed[i]) used.insert(ids[i]);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i < fixed.size() && fixed[i]) continue;
        UniqueID& id = ids[i];
        if (id == 0) id = 1;
        while (used.count(id)) id = next(id);
        used.insert(id);
    }
}

}  // namespace qv::midi
