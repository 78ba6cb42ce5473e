// The pattern records of the sequencer tools, carried by engine commands and
// passed on to the tool unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

// One note of a pattern.
struct PlayheadsNoteData {
    UUID id;
    std::uint8_t pitch = 60;
    std::uint8_t velocity = 100;
    std::int64_t startStep = 0;
    std::int64_t durationSteps = 1;
    bool operator==(const PlayheadsNoteData&) const = default;
};

struct PlayheadsSequenceData {
    std::vector<PlayheadsNoteData> notes;
    std::int64_t lengthBars = 1;
    bool operator==(const PlayheadsSequenceData&) const = default;
};

}  // namespace qv
