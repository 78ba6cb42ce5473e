// MidiSystem: picks the process's MIDI back end at start-up. The ALSA
// sequencer when /dev/snd/seq exists and opens; otherwise the shared
// per-user MIDI server (started on demand); when that cannot be reached in
// time, the built-in server in this process. The choice is logged.
#pragma once

#include <memory>
#include <string>

#include "platform/midi/MidiBackend.h"

namespace qv::midi {

// builtin: the server in this process; shared: the per-user daemon's.
enum class BackendKind { builtin, alsa, shared };

class MidiSystem {
public:
    // The process's back end, chosen on first use.
    static std::shared_ptr<MidiBackend> shared();
    static BackendKind sharedKind();
    // Replaces the shared back end (tests install a MidiServer of their own,
    // so no test reaches a daemon).
    static void install(std::shared_ptr<MidiBackend> backend, BackendKind kind = BackendKind::builtin);
    static bool sequencerDevicePresent();
    // The name other programs see for this process's sequencer client
    // ("Quorvane" unless set); takes effect when the back end is chosen, so
    // call it before the first use.
    static void setClientName(std::string name);
};

}  // namespace qv::midi
