// Timer bodies of tools run on their studio's engine thread, the only thread
// that touches tool state: the timer thread merely hops. Without the hop a
// body would step state while the engine processes an event, and a note-off
// sent from a timer could overtake a note-on still queued for the engine.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "Quorvane/engine/ProcessorChain.h"

namespace qv {

// A timer handler that runs `body` on the chain's engine thread; nothing runs
// once the chain is gone.
template <typename Body>
std::function<void()> onChainEngine(std::weak_ptr<ProcessorChain> chain, Body body) {
    return [chain = std::move(chain), body = std::move(body)] {
        if (auto strong = chain.lock()) strong->runOnEngineThread(body);
    };
}

}  // namespace qv
