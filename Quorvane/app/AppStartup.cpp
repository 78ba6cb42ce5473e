/*
 * Turns what the machine offers into the back ends the program runs on and the log lines and
 * messages that say so. AppStartup::start() picks the MIDI and audio back ends, installs the audio
 * output in the shared click engine and logs both choices; shutdown() undoes it, and the
 * destructor calls it too. The back ends are shared by the whole process, so an AppStartup holds
 * only a flag saying whether there is something to release.
 */
#include "Quorvane/app/AppStartup.h"

#include "Quorvane/audio/ClickAudioEngine.h"
#include "platform/log/SystemLog.h"

namespace qv::app {
namespace {

const SystemLog& startupLog() {
    static const SystemLog log("com.quorvane.app", "startup");
    return log;
}

// A variable set to the empty string counts as unset, so DISPLAY="" alone still leads to the
// missing display message. The null test has to come first, since the lookup gives null for an
// unset variable.
bool isSet(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::string versionNumber() {
    return QUORVANE_VERSION;
}

std::string versionLine() {
    return "Quorvane " + versionNumber();
}

std::optional<std::string> missingDisplayMessage(const EnvironmentLookup& lookup) {
    if (isSet(lookup, "DISPLAY") || isSet(lookup, "WAYLAND_DISPLAY") || isSet(lookup, "QT_QPA_PLATFORM")) {
        return std::nullopt;
    }
    return "quorvane: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
           "QT_QPA_PLATFORM=offscreen runs it without one";
}

std::string describeMidiBackend(const ChosenBackends& chosen) {
    switch (chosen.midi) {
        case midi::BackendKind::alsa:
            return "MIDI back end: the ALSA sequencer";
        case midi::BackendKind::shared:
            return "MIDI back end: the built-in MIDI server, shared by this user's programs (no ALSA sequencer)";
        case midi::BackendKind::builtin:
            break;
    }
    // Reached by the builtin case through its break.
    return "MIDI back end: the built-in MIDI server (no ALSA sequencer)";
}

std::string describeAudioOutput(const ChosenBackends& chosen) {
    if (chosen.audio == audio::OutputKind::alsa) return "Audio output: the default ALSA device";
    std::string line = "Audio output: the null output (no sound device)";
    if (!chosen.audioFallbackReason.empty()) line += ": " + chosen.audioFallbackReason;
    return line;
}

AppStartup::~AppStartup() {
    shutdown();
}

ChosenBackends AppStartup::start() {
    ChosenBackends chosen;
    chosen.midi = midi::MidiSystem::sharedKind();
    audio::ChosenOutput output = audio::chooseAudioOutput();
    chosen.audio = output.kind;
    chosen.audioFallbackReason = output.fallbackReason;
    ClickAudioEngine::installShared(std::move(output.output));
    started_ = true;
    startupLog().notice(describeMidiBackend(chosen));
    startupLog().notice(describeAudioOutput(chosen));
    return chosen;
}

void AppStartup::shutdown() {
    // Without a start() to undo, or on a second call, the shared engine and the MIDI system are
    // left untouched.
    if (!started_) return;
    started_ = false;
    ClickAudioEngine::shared().stop();
    // Dropping the shared back end ends its threads now rather than during static destruction.
    midi::MidiSystem::install(nullptr);
    startupLog().info("back ends released");
}

}  // namespace qv::app
