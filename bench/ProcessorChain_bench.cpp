// ProcessorChain.receive through a pass-through processor: time per event and
// heap traffic per event. Messages of three bytes or fewer must not allocate,
// so the global allocator is replaced here to count every allocation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/support/CountingAllocator.h"
#include "Quorvane/engine/PassthroughProcessor.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"

using qv::bench::gAllocations;
using qv::bench::gAllocatedBytes;

namespace {

// Each run builds its own chain under a random node ID, so a binding set for one benchmark cannot
// match the chain of another. The exit callback bumps delivered, which gives the timed loop a
// visible result.
struct Fixture {
    qv::UUID node = qv::UUID::random();
    std::shared_ptr<qv::ProcessorChain> chain;
    std::int64_t delivered = 0;

    explicit Fixture(bool withBinding) {
        // The thread check answers true every time and the scheduler drops the function it is
        // given, so work handed to that scheduler would never run.
        chain = qv::ProcessorChain::create(
            node, std::make_shared<qv::PassthroughProcessor>(), qv::DisplayBuffer::create(qv::kDisplayBufferCapacity),
            [] { return true; }, [](std::function<void()>) {});
        // The callback keeps a pointer to this fixture, so the fixture must stay where it was
        // built and not be copied or moved.
        chain->setMessageDidExit([this](const qv::MIDIEvent&) { ++delivered; });
        // A binding on another controller: the control change pays for the
        // binding lookup but triggers nothing.
        if (withBinding) qv::setMIDILearnBinding({1, "rate", 0, 1, qv::MIDILearnTriggerMode::continuous}, node);
    }
    // Bindings are stored by node outside the fixture and would otherwise outlast it.
    ~Fixture() { qv::removeAllMIDILearnBindings(node); }
};

void runReceive(benchmark::State& state, const qv::MIDIEvent& event, bool withBinding) {
    Fixture f(withBinding);
    f.chain->receive(event);  // warm up
    // Both counters are read after the warm-up event, which keeps chain construction and first-use
    // allocations out of the differences below.
    const auto allocations = gAllocations.load();
    const auto bytes = gAllocatedBytes.load();
    for (auto _ : state) {
        f.chain->receive(event);
        benchmark::DoNotOptimize(f.delivered);
    }
    const double events = static_cast<double>(state.iterations());
    // The counters run for the whole process, so only the growth since the snapshot is divided:
    // 2,000 new allocations over 1,000 events give 2.
    state.counters["allocs/event"] = static_cast<double>(gAllocations.load() - allocations) / events;
    state.counters["bytes/event"] = static_cast<double>(gAllocatedBytes.load() - bytes) / events;
    state.SetItemsProcessed(state.iterations());
}

void BM_ReceiveNoteOn(benchmark::State& state) {
    runReceive(state, qv::MIDIEvent::shortMessage(0x90, 60, 100, 3, 0, true), false);
}
void BM_ReceiveClock(benchmark::State& state) {
    runReceive(state, qv::MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true), false);
}
void BM_ReceiveControlChangeNoBindings(benchmark::State& state) {
    runReceive(state, qv::MIDIEvent::shortMessage(0xB0, 74, 64, 3, 0, true), false);
}
void BM_ReceiveControlChangeUnmatchedBinding(benchmark::State& state) {
    runReceive(state, qv::MIDIEvent::shortMessage(0xB0, 74, 64, 3, 0, true), true);
}
// Six bytes put this message above the three-byte limit, so the rule against allocating does not
// cover it. The event is built before runReceive starts, and its vector is not counted.
void BM_ReceiveSysEx(benchmark::State& state) {
    runReceive(state, qv::MIDIEvent::fromBytes(std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 0, true),
               false);
}

BENCHMARK(BM_ReceiveNoteOn);
BENCHMARK(BM_ReceiveClock);
BENCHMARK(BM_ReceiveControlChangeNoBindings);
BENCHMARK(BM_ReceiveControlChangeUnmatchedBinding);
BENCHMARK(BM_ReceiveSysEx);

}  // namespace
