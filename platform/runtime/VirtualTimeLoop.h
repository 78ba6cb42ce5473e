// VirtualTimeLoop: for tests. Installs a TestClock and drives the calling
// thread's run loop in virtual time: advance() moves the clock deadline by
// deadline and fires each due timer and posted block in order, so a test of a
// 10 s behaviour takes no time and never sleeps.
#pragma once

#include <memory>

#include "platform/clock/HostClock.h"
#include "platform/runtime/RunLoop.h"

namespace qv::runtime {

class VirtualTimeLoop {
public:
    explicit VirtualTimeLoop(clock::HostTime start = 1'000'000'000ULL);

    clock::TestClock& clock() { return clock_; }
    RunLoop& loop() { return *loop_; }

    // Moves virtual time forward by `seconds`, stopping at every timer deadline
    // on the way to run what is due.
    void advance(double seconds);
    // Runs everything that is due now, including blocks posted while running.
    void drain();

private:
    clock::TestClock clock_;
    std::shared_ptr<RunLoop> loop_;
};

}  // namespace qv::runtime
