// MPEVoice: bookkeeping for one sounding MPE voice.
#pragma once

#include <cstdint>

namespace qv {

struct MPEVoice {
    std::int64_t channel = 0;       // member channel, 0-based
    std::uint8_t note = 0;          // MIDI note number
    std::uint64_t lastUsedTick = 0;  // host time the voice was last used

    bool operator==(const MPEVoice&) const = default;
};

}  // namespace qv
