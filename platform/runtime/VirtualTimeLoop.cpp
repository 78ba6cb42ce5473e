#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::runtime {

VirtualTimeLoop::VirtualTimeLoop(clock::HostTime start) : clock_(start), loop_(RunLoop::current()) {}

void VirtualTimeLoop::drain() {
    // Bounded, so a block that re-posts itself forever cannot hang a test.
    for (int i = 0; i < 10'000 && loop_->performDue(); ++i) {
    }
}

void VirtualTimeLoop::advance(double seconds) {
    const clock::HostTime target = clock_.hostTime() + clock::secondsToHostTime(seconds);
    drain();
    for (;;) {
        auto next = loop_->nextDeadline();
        if (!next || *next > target) break;
        if (*next > clock_.hostTime()) clock_.set(*next);
        drain();
    }
    if (clock_.hostTime() < target) clock_.set(target);
    drain();
}

}  // namespace qv::runtime
