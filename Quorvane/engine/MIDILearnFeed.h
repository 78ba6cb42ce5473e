// MIDILearnFeed: the graph's link to the MIDI-learn coordinator, which lives
// with the user interface. Without one, no learning is ever active.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/base/UUID.h"

namespace qv {

struct MIDILearnFeed {
    // The node whose control is being learned, if known; read per event.
    std::function<std::optional<UUID>()> learnTargetNodeID;
    // Offers one message to the coordinator; must return at once.
    std::function<void(std::span<const std::uint8_t>)> observeMessage;
    // Whether a learn may be in progress: one cheap look per event, so the
    // two calls above are skipped while nothing learns. Unset means "maybe".
    bool (*mayBeLearning)() = nullptr;
};

}  // namespace qv
