// MidiSystem: picks the process's MIDI back end at start-up. The ALSA
// sequencer when /dev/snd/seq exists and opens; otherwise the built-in server.
#pragma once

#include <memory>

#include "platform/midi/MidiBackend.h"

namespace qv::midi {

enum class BackendKind { builtin, alsa };

class MidiSystem {
public:
    // The process's back end, chosen on first use.
    static std::shared_ptr<MidiBackend> shared();
    static BackendKind sharedKind();
    // Replaces the shared back end (tests install a MidiServer of their own).
    static void install(std::shared_ptr<MidiBackend> backend, BackendKind kind = BackendKind::builtin);
    static bool sequencerDevicePresent();
};

}  // namespace qv::midi
