// AppStartup: what the application decides before and right after its first
// window: the version line, whether a display exists, and which MIDI back end
// and audio output this machine offers. A missing sound card or MIDI device
// never stops the start: the back end that exists is used and the log says
// which. Free of Qt, so it runs in headless tests.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/audio/AudioSystem.h"
#include "platform/midi/MidiSystem.h"

namespace qv::app {

// The project's version ("0.1.0") and "Quorvane <version>", as
// `quorvane --version` prints it.
std::string versionNumber();
std::string versionLine();

// Reads an environment variable; null when unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The one line to print when no display can be reached (no DISPLAY, no
// WAYLAND_DISPLAY and no QT_QPA_PLATFORM); nullopt when one may be there.
// Asked before Qt starts, since Qt aborts without a display.
std::optional<std::string> missingDisplayMessage(const EnvironmentLookup& lookup);

struct ChosenBackends {
    midi::BackendKind midi = midi::BackendKind::builtin;
    audio::OutputKind audio = audio::OutputKind::null;
    std::string audioFallbackReason;  // why no device was taken; empty when one was
};

// The log lines that say which back ends were chosen.
std::string describeMidiBackend(const ChosenBackends& chosen);
std::string describeAudioOutput(const ChosenBackends& chosen);

class AppStartup {
public:
    AppStartup() = default;
    // Releases whatever start() took, as shutdown() does.
    ~AppStartup();
    AppStartup(const AppStartup&) = delete;
    AppStartup& operator=(const AppStartup&) = delete;

    // Chooses the MIDI back end (the ALSA sequencer when /dev/snd/seq opens,
    // else the built-in server) and the click player's audio output (the null
    // output when no device opens), and logs both.
    ChosenBackends start();
    // Stops the audio output and releases the MIDI back end, so their threads
    // end before the process does. Safe to call twice.
    void shutdown();

private:
    bool started_ = false;
};

}  // namespace qv::app
