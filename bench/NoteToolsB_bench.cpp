// Time and heap traffic per event through the chord detector, randomizer,
// monophonic, round robin, MPE and micro-tuner tools, driven through a real
// chain. None may allocate per event, so the global allocator is replaced
// here to count every allocation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "bench/support/CountingAllocator.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"
#include "Quorvane/processors/notes/MPEDistributorProcessor.h"
#include "Quorvane/processors/notes/MPEMergeProcessor.h"
#include "Quorvane/processors/notes/MPEZoneSetupProcessor.h"
#include "Quorvane/processors/notes/MicroTunerProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/notes/RandomizerProcessor.h"
#include "Quorvane/processors/notes/RoundRobinProcessor.h"

using qv::bench::gAllocations;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds one tool in a real chain and counts what comes out of it. The exit callback captures this,
// so a Harness must stay at the address where it was built: a copied or moved one would leave the
// chain counting into the old object.
struct Harness {
    std::shared_ptr<qv::ProcessorChain> chain;
    std::int64_t delivered = 0;

    explicit Harness(std::shared_ptr<qv::ToolProcessor> tool, std::string_view config = {}) {
        // An empty config skips the import, which leaves the tool with its default settings. The
        // import has to come before the create call below, which moves the tool away.
        if (!config.empty()) tool->importConfig(qv::ConfigData(config.begin(), config.end()));
        chain = qv::ProcessorChain::create(
            qv::UUID::random(), std::move(tool), qv::DisplayBuffer::create(qv::kDisplayBufferCapacity),
            [] { return true; }, [](std::function<void()>) {});
        chain->setMessageDidExit([this](const qv::MIDIEvent&) { ++delivered; });
    }
};

qv::MIDIEvent event(Bytes b) {
    return qv::MIDIEvent::fromBytes(std::move(b), 1, true);
}

// Sends the cycle of events over and over; reports ns and allocations per event.
void runCycle(benchmark::State& state, Harness& h, const std::vector<qv::MIDIEvent>& cycle) {
    for (int i = 0; i < 4; ++i)
        for (const auto& e : cycle) h.chain->receive(e);  // warm up: first-use tables, auto-sent configuration
    // The baseline is read after the warm-up, so allocations made while building the chain or on
    // first use stay out of the figure.
    const auto before = gAllocations.load();
    for (auto _ : state) {
        // One iteration plays the whole cycle, so a cycle should end in the state it began in, or
        // the iterations would not measure the same work.
        for (const auto& e : cycle) h.chain->receive(e);
        benchmark::DoNotOptimize(h.delivered);
    }
    // Iterations times cycle length gives the divisor: 1,000 iterations of a six-event cycle are
    // 6,000 events.
    const double events = static_cast<double>(state.iterations()) * static_cast<double>(cycle.size());
    state.counters["allocs/event"] = static_cast<double>(gAllocations.load() - before) / events;
    // Rate and invert together give seconds per event, which the console prints with an SI suffix:
    // 6,000 events in 1.5 ms come out as 250n.
    state.counters["ns/event"] = benchmark::Counter(events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Built once at namespace scope, so making the events costs nothing inside a timed loop. The
// note-off leaves no key held for the next cycle.
const std::vector<qv::MIDIEvent> kNotePair{event({0x90, 60, 100}), event({0x80, 60, 0})};

// The held set grows to three notes and shrinks back to none in each cycle, so detection runs at
// every size in between.
void BM_ChordDetector(benchmark::State& state) {
    Harness h(std::make_shared<qv::ChordDetectorProcessor>());
    runCycle(state, h,
             {event({0x90, 60, 100}), event({0x90, 64, 100}), event({0x90, 67, 100}), event({0x80, 60, 0}),
              event({0x80, 64, 0}), event({0x80, 67, 0})});
}
BENCHMARK(BM_ChordDetector);

// One note message re-detected with 1 to 12 distinct pitch classes held.
void BM_ChordDetectorHeldNotes(benchmark::State& state) {
    Harness h(std::make_shared<qv::ChordDetectorProcessor>());
    const int held = static_cast<int>(state.range(0));
    // Steps of 7 semitones visit all twelve pitch classes before one repeats (36, 43, 50 are
    // classes 0, 7, 2). With 12 held, the highest key is 36 + 77 = 113, still a valid note number.
    for (int i = 0; i < held; ++i) h.chain->receive(event({0x90, static_cast<std::uint8_t>(36 + 7 * i), 100}));
    runCycle(state, h, {event({0x90, 36, 100})});  // already held: the set stays as it is
}
BENCHMARK(BM_ChordDetectorHeldNotes)->DenseRange(1, 12);

void BM_Randomizer(benchmark::State& state) {
    Harness h(std::make_shared<qv::RandomizerProcessor>(qv::RandomSource(1)),
              R"({"randomizeNote":true,"noteMin":40,"noteMax":80,"randomizeVelocity":true,"velocityMin":1,)"
              R"("velocityMax":127,"randomizeCCValue":true,"ccValueMin":0,"ccValueMax":127,"randomizePressure":true,)"
              R"("pressureMin":0,"pressureMax":127})");
    // Set after the import, so the tool runs with a live value of 50 over the imported 40.
    h.chain->processor()->setValue(50.0, "noteMin");
    // A note pair, a control change and channel pressure give each randomize switch enabled above
    // an event to act on.
    runCycle(state, h, {event({0x90, 60, 100}), event({0x80, 60, 0}), event({0xB0, 1, 5}), event({0xD0, 9})});
}
BENCHMARK(BM_Randomizer);

void BM_Monophonic(benchmark::State& state) {
    Harness h(std::make_shared<qv::MonophonicProcessor>(), R"({"mode":1})");
    // The notes overlap: 64 starts while 60 is held, and 60 is released while 64 still sounds.
    runCycle(state, h, {event({0x90, 60, 100}), event({0x90, 64, 100}), event({0x80, 60, 0}), event({0x80, 64, 0})});
}
BENCHMARK(BM_Monophonic);

void BM_RoundRobin(benchmark::State& state) {
    // The benchmark argument picks the allocation mode: 1 selects mode 1 with an imported pool of
    // 16, and 0 selects mode 0 with a pool of 4.
    Harness h(std::make_shared<qv::RoundRobinProcessor>(),
              state.range(0) ? R"({"poolSize":16,"startChannel":1,"allocationMode":1})"
                             : R"({"poolSize":4,"startChannel":1,"allocationMode":0})");
    h.chain->processor()->setValue(8.0, "poolSize");
    runCycle(state, h, kNotePair);
}
BENCHMARK(BM_RoundRobin)->Arg(0)->Arg(1);

void BM_MPEDistributor(benchmark::State& state) {
    Harness h(std::make_shared<qv::MPEDistributorProcessor>());
    // Three held notes on two members force a steal every note-on.
    h.chain->processor()->importConfig([] {
        // The view points at a string literal, and its characters are copied into the ConfigData,
        // so nothing refers to the local once the lambda returns.
        std::string_view t = R"({"zoneType":0,"memberCount":2,"bendRange":48,"autoSendConfig":true})";
        return qv::ConfigData(t.begin(), t.end());
    }());
    // The pitch bend arrives while all three keys are down, and the releases then empty the set
    // for the next cycle.
    runCycle(state, h,
             {event({0x90, 60, 100}), event({0x90, 62, 100}), event({0x90, 64, 100}), event({0xE0, 0, 64}),
              event({0x80, 60, 0}), event({0x80, 62, 0}), event({0x80, 64, 0})});
}
BENCHMARK(BM_MPEDistributor);

void BM_MPEMerge(benchmark::State& state) {
    Harness h(std::make_shared<qv::MPEMergeProcessor>());
    // All four messages carry channel nibble 3, so the bend and the pressure belong to the channel
    // of the sounding note.
    runCycle(state, h, {event({0x93, 60, 100}), event({0xE3, 0, 64}), event({0xD3, 9}), event({0x83, 60, 0})});
}
BENCHMARK(BM_MPEMerge);

void BM_MPEZoneSetupSend(benchmark::State& state) {
    auto setup = std::make_shared<qv::MPEZoneSetupProcessor>();
    Harness h(setup);
    // The tool is given its chain before the first send. No event is received in this benchmark:
    // the tool itself starts the traffic.
    setup->setEngineChain(h.chain);
    // One send ahead of the baseline keeps first-use allocations out of the count.
    setup->sendZoneConfiguration();
    const auto before = gAllocations.load();
    for (auto _ : state) {
        setup->sendZoneConfiguration();
        benchmark::DoNotOptimize(h.delivered);
    }
    state.counters["allocs/send"] =
        static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MPEZoneSetupSend);

void BM_MicroTuner(benchmark::State& state) {
    // Counting the twelve entries from C, note 64 falls on index 4 with -14 cents and note 60 on
    // index 0 with 0, so the cycle pairs a detuned note with an unchanged one.
    Harness h(std::make_shared<qv::MicroTunerProcessor>(),
              R"({"tuningCents":[0,0,0,0,-14,0,0,2,0,0,-31,0],"bendRange":2})");
    h.chain->processor()->setValue(12.0, "bendRange");
    runCycle(state, h, {event({0x90, 64, 100}), event({0x80, 64, 0}), event({0x90, 60, 100}), event({0x80, 60, 0})});
}
BENCHMARK(BM_MicroTuner);

}  // namespace
