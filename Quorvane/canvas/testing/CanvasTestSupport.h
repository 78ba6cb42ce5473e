// Shared set-up of the canvas tests and benchmarks: a private config folder
// for the user defaults, an engine that never starts (its queue and display
// ring are read directly), and small builders.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "platform/defaults/Defaults.h"

namespace qv::testing {

// Points $XDG_CONFIG_HOME at a fresh folder once per process, before the
// standard defaults are first made, so no test reads the user's settings.
inline void useScratchConfigHome() {
    static const bool done = [] {
        char tmpl[] = "/tmp/qv-canvas-XXXXXX";
        if (::mkdtemp(tmpl)) ::setenv("XDG_CONFIG_HOME", tmpl, 1);
        return true;
    }();
    (void)done;
}

inline void setRefreshPreset(std::int64_t preset) {
    useScratchConfigHome();
    (void)Defaults::standard()->setInteger("modularMonitorRefreshPreset", preset);
}

// An engine whose thread is never started: posts stay in its queue.
inline std::shared_ptr<EngineThread> idleEngine() {
    return EngineThread::create(std::make_shared<DefaultProcessorFactory>());
}

}  // namespace qv::testing
