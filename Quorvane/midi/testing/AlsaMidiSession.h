// Tests in the ALSA rig only: the ALSA sequencer back end with a MIDI manager
// and a virtual-port manager over it, made as the program makes them.
#pragma once

#include <memory>
#include <string>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/runtime/RunLoop.h"

namespace qv::testing {

struct AlsaMidiSession {
    std::shared_ptr<midi::MidiBackend> backend;
    std::shared_ptr<MIDIManager> manager;
    std::shared_ptr<VirtualPortManager> ports;

    // Opens the back end as client "Quorvane test"; the ports keep their
    // settings in `settingsDirectory`. An error text, empty when it opened.
    std::string open(const std::string& settingsDirectory, DiagnosticLog& diag) {
        auto opened = midi::AlsaMidiBackend::open("Quorvane test");
        if (!opened.ok()) return opened.error().message;
        backend = opened.value();
        manager = MIDIManager::create(backend, &diag);
        VirtualPortManager::Services s;
        s.backend = backend;
        s.standardDefaults = std::make_shared<Defaults>(settingsDirectory, "standard.json");
        s.sharedSuite = [d = s.standardDefaults] { return d; };
        s.postSettingsChanged = [] {};
        s.mainLoop = runtime::RunLoop::create();
        s.diagnosticLog = &diag;
        ports = VirtualPortManager::create(std::move(s));
        return {};
    }
};

}  // namespace qv::testing
