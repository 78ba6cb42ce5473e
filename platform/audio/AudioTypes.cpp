/*
 * Hashes a uid into a device id, byte by byte.
 */
#include "platform/audio/AudioTypes.h"

namespace qv::audio {

std::uint32_t deviceIDForUID(const std::string& uid) {
    std::uint32_t hash = 2166136261u;
    // unsigned char stops bytes above 127 from being sign-extended into the hash.
    for (unsigned char c : uid) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace qv::audio
