// RunningStateReporting: a tool that starts and stops on its own (timing
// clock, MIDI generator) and reports it, so the canvas can show it.
#pragma once

#include <functional>

namespace qv {

class RunningStateReporting {
public:
    using RunningStateChanged = std::function<void(bool isRunning)>;
    virtual ~RunningStateReporting() = default;
    // Called from whatever thread the tool starts or stops on.
    virtual void setOnRunningStateChanged(RunningStateChanged handler) = 0;
};

}  // namespace qv
