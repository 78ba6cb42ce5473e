// RPNDetector: follows one channel's control changes and recognises the MPE
// configuration message, registered parameter 0/6:
// 101=0, 100=6, 6=n, 38=0, 101=127, 100=127.
#pragma once

#include <cstdint>
#include <optional>

#include "QuorvaneCore/MPEZone.h"

namespace qv {

// A completed configuration message: the zone of the channel it came on and
// the member count as received (0..127, not clamped).
struct RPNDetection {
    MPEZoneType zoneType = MPEZoneType::lower;
    std::int64_t memberCount = 0;
    bool operator==(const RPNDetection&) const = default;
};

struct RPNDetector {
    // How far the configuration sequence has got.
    enum class Step { idle, rpnMSB, rpnLSB, dataMSB, dataLSB, nullMSB };

    Step step = Step::idle;        // current position in the sequence
    std::int64_t pendingCount = 0;  // last data-entry value seen; not cleared on reset

    // Feeds one control change that came on channel (0-based); returns the
    // detection on the sequence's last message: lower for channel 0, upper otherwise.
    std::optional<RPNDetection> process(std::uint8_t cc, std::uint8_t value, std::int64_t channel);

    bool operator==(const RPNDetector&) const = default;
};

}  // namespace qv
