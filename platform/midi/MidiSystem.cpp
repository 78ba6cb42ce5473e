/*
 * Holds the process-wide MIDI back end behind one mutex and settles on it lazily. shared and
 * sharedKind both run the same selection, so whichever is called first triggers it, and later
 * calls reuse the result. install fills the same slot directly, so calling it before first use
 * skips the search.
 */
#include "platform/midi/MidiSystem.h"

#include <unistd.h>

#include <mutex>

#include "platform/log/SystemLog.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiServerLauncher.h"

namespace qv::midi {
namespace {

std::mutex gMutex;
std::shared_ptr<MidiBackend> gBackend;
BackendKind gKind = BackendKind::builtin;
std::string gClientName = "Quorvane";

const SystemLog& midiLog() {
    static const SystemLog log("com.velmorra.quorvane", "MIDI");
    return log;
}

// The caller must hold gMutex. It stays locked while a server is contacted, so other threads wait
// for this choice instead of starting a second one.
void chooseLocked() {
    if (gBackend) return;
    if (MidiSystem::sequencerDevicePresent()) {
        // A device that is present can still fail to open; control then falls through to the
        // shared server.
        if (auto alsa = AlsaMidiBackend::open(gClientName)) {
            gBackend = std::move(alsa.value());
            gKind = BackendKind::alsa;
            midiLog().notice("MIDI back end: the ALSA sequencer");
            return;
        }
    }
    // Without a sequencer, every program of the user shares one built-in server.
    auto shared = connectToMidiServer();
    if (shared) {
        midiLog().notice("MIDI back end: the shared MIDI server (process " + std::to_string((*shared)->serverPid()) +
                         ")");
        gBackend = std::move(shared.value());
        gKind = BackendKind::shared;
        return;
    }
    // A daemon that cannot be reached never stops the program: use a server of our own.
    midiLog().notice("MIDI back end: the built-in server in this process (" + shared.error().message + ")");
    gBackend = MidiServer::create();
    gKind = BackendKind::builtin;
}

}  // namespace

std::shared_ptr<MidiBackend> MidiSystem::shared() {
    std::lock_guard lock(gMutex);
    chooseLocked();
    return gBackend;
}

BackendKind MidiSystem::sharedKind() {
    std::lock_guard lock(gMutex);
    chooseLocked();
    return gKind;
}

void MidiSystem::install(std::shared_ptr<MidiBackend> backend, BackendKind kind) {
    std::lock_guard lock(gMutex);
    // After a null pointer is installed, the next shared or sharedKind call chooses afresh.
    gBackend = std::move(backend);
    gKind = kind;
}

void MidiSystem::setClientName(std::string name) {
    std::lock_guard lock(gMutex);
    gClientName = std::move(name);
}

bool MidiSystem::sequencerDevicePresent() {
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

}  // namespace qv::midi
