// Reaching the per-user MIDI server daemon, starting it on demand: a program
// that finds no daemon takes a lock beside its port, looks again, and starts
// the daemon program itself, then waits for the port. The port name is
// exclusive, so of two daemons racing one serves and the other exits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/midi/MidiWire.h"
#include "platform/midi/SharedMidiBackend.h"

namespace qv::midi {

inline constexpr const char* kMidiServerProgramName = "quorvane-midi-server";

struct MidiServerLaunch {
    std::string portName = wire::kServerPortName;
    // Tried in order; the default is beside this program, then the install's libexec folder.
    std::vector<std::string> programs;
    // Passed after the fixed arguments (tests: a short grace, driver roots).
    std::vector<std::string> extraArguments;
    // The whole wait, from the first look to a served port.
    double timeout = 2.0;
};

// midiServerProgramsBeside for this program (/proc/self/exe).
std::vector<std::string> defaultMidiServerPrograms();
// Where the daemon is for the program at `executable`: beside it (the build
// folder's bundle; the tray helper installed in libexec/quorvane), then
// <prefix>/libexec/quorvane for a program installed in <prefix>/bin.
std::vector<std::string> midiServerProgramsBeside(const std::string& executable);

// A session with the daemon, started when none serves the port. Fails when no
// program is found, it cannot be started, or the port is not served in time.
Result<std::shared_ptr<SharedMidiBackend>> connectToMidiServer(const MidiServerLaunch& launch = {});

}  // namespace qv::midi
