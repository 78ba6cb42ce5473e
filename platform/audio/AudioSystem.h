// Picks the process's audio output at start-up: ALSA when its default device
// opens, otherwise the null output, so a machine without sound still runs.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/AudioOutput.h"

namespace qv::audio {

enum class OutputKind { alsa, null };

struct ChosenOutput {
    std::shared_ptr<AudioOutput> output;
    OutputKind kind = OutputKind::null;
    std::string fallbackReason;  // why ALSA was not taken; empty when it was
};

ChosenOutput chooseAudioOutput();

}  // namespace qv::audio
