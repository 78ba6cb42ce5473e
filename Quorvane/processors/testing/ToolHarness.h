// Test helpers for tools: a chain whose output is recorded, driven by a
// manual engine scheduler, with the tool timers in virtual time.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/engine/testing/FakeEngineThread.h"
#include "platform/clock/HostClock.h"

namespace qv::testing {

struct Out {
    std::vector<std::uint8_t> bytes;
    bool isLast = false;
    bool operator==(const Out&) const = default;
};
inline void PrintTo(const Out& o, std::ostream* os) {
    *os << "{";
    for (auto b : o.bytes) *os << std::hex << int(b) << " ";
    *os << std::dec << (o.isLast ? "last}" : "}");
}

inline MIDIEvent msg(std::uint8_t s, std::uint8_t d1, std::uint8_t d2, bool isLast = true, std::uint64_t t = 0) {
    return MIDIEvent::shortMessage(s, d1, d2, 3, t, isLast);
}

// The test thread is the engine thread; timer handlers hop, and their blocks
// run at pump().
template <typename Processor>
class ToolHarness {
public:
    template <typename... Args>
    explicit ToolHarness(Args&&... args)
        : processor(std::make_shared<Processor>(std::forward<Args>(args)...)),
          chain(ProcessorChain::create(UUID::random(), processor, nullptr, scheduler.isOnEngineThread(),
                                       scheduler.scheduler())) {
        scheduler.becomeEngineThread();
        chain->setMessageDidExit([this](const MIDIEvent& e) { events.push_back(e); });
        if constexpr (std::is_base_of_v<GeneratorProcessor, Processor>) processor->setEngineChain(chain);
    }
    ~ToolHarness() {
        // Drop the tool (and its timers) before the scheduler it hops to. A
        // timer may still hand over a block holding the chain while we do:
        // keep dropping them until the tool is gone and its timers cancelled.
        std::weak_ptr<Processor> tool = processor;
        chain.reset();
        processor.reset();
        for (int i = 0; i < 100'000 && !tool.expired(); ++i) {
            scheduler.dropPending();
            std::this_thread::yield();
        }
        scheduler.dropPending();
    }

    void send(const MIDIEvent& e) { chain->receive(e); }
    // Runs the blocks handed to the engine so far.
    void pump() {
        scheduler.runPending();
        scheduler.becomeEngineThread();
    }
    // Output so far as bytes and flags, placeholders included; clears it.
    std::vector<Out> take() {
        std::vector<Out> r;
        for (auto& e : events) r.push_back({e.allBytes(), e.isLast});
        events.clear();
        return r;
    }

    ManualScheduler scheduler;
    std::shared_ptr<Processor> processor;
    std::shared_ptr<ProcessorChain> chain;
    std::vector<MIDIEvent> events;
};

// Virtual time for tools on their own timer thread.
class VirtualTimers {
public:
    // Advances step by step, letting every due handler run at each step.
    void advance(std::uint64_t nanos, std::uint64_t step = 1'000'000) {
        for (std::uint64_t done = 0; done < nanos; done += step) {
            clock.advance(std::min(step, nanos - done));
            timers.flush();
        }
    }

    clock::TestClock clock;
    ToolTimers timers{"test.tooltimers"};
};

}  // namespace qv::testing
