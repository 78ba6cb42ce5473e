#include "platform/midi/MidiSystem.h"

#include <unistd.h>

#include <mutex>

#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/MidiServer.h"

namespace qv::midi {
namespace {

std::mutex gMutex;
std::shared_ptr<MidiBackend> gBackend;
BackendKind gKind = BackendKind::builtin;

void chooseLocked() {
    if (gBackend) return;
    if (MidiSystem::sequencerDevicePresent()) {
        if (auto alsa = AlsaMidiBackend::open("Quorvane")) {
            gBackend = std::move(alsa.value());
            gKind = BackendKind::alsa;
            return;
        }
    }
    // A missing or unusable sequencer never stops the program: use our own server.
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
    gBackend = std::move(backend);
    gKind = kind;
}

bool MidiSystem::sequencerDevicePresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

}  // namespace qv::midi
