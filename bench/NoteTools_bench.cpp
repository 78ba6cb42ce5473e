// The immediate note tools on the engine's per-event path: time per event and
// heap allocations per event, through each tool alone and through a chain of
// all seven. Goal: no allocation per event. The global allocator is replaced
// here to count every allocation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "bench/support/CountingAllocator.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/notes/ChordProcessor.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/notes/LatchProcessor.h"
#include "Quorvane/processors/notes/ScaleProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

using qv::bench::gAllocations;

namespace {

using qv::ConfigData;
using qv::MIDIEvent;
using qv::ProcessorChain;
using qv::ToolProcessor;

void configure(ToolProcessor& tool, std::string_view json) {
    tool.importConfig(ConfigData(json.begin(), json.end()));
}

// Each tool set up so that its busy path runs: overrides present, notes moved.
std::shared_ptr<ToolProcessor> makeTool(int which) {
    // The case numbers are shared with kNames and with the benchmark ranges below. The default
    // takes 6, but also any number out of range, so a wrong index builds a chord tool instead of
    // failing.
    switch (which) {
        case 0: {
            auto t = std::make_shared<qv::TransposeProcessor>();
            configure(*t, R"({"semitones":7,"fromChannelOnly":false,"fromChannel":0})");
            // The live value is set after the import, so that it lies over a configuration already
            // in place. The split, velocity and scale tools follow the same order.
            t->setValue(1.0, "octaves");
            return t;
        }
        case 1: {
            auto t = std::make_shared<qv::SplitProcessor>();
            // Every played note, 60 to 71, lies above both the imported split key of 48 and the 50
            // set after it.
            configure(*t, R"({"isHigh":true,"splitKey":48,"outputChannel":3,"fromChannelOnly":false,"fromChannel":0,"transposeMoved":true,"transposeSteps":-12})");
            t->setValue(50.0, "splitKey");
            return t;
        }
        case 2: {
            auto t = std::make_shared<qv::KeyMapperProcessor>();
            // Key 64 has two routes, to 65 and 69, and 60 has one, while 61, 66, 67 and 71 have
            // none, so the played notes cover the fan-out, single and unrouted cases.
            configure(*t, R"({"routes":[{"from":60,"to":62},{"from":64,"to":65},{"from":64,"to":69}],"octaveShift":0})");
            return t;
        }
        case 3: {
            auto t = std::make_shared<qv::VelocityProcessor>();
            // With affectOffVelocity on, the note-offs, which are played with velocity 40, are
            // worked on as well as the note-ons.
            configure(*t, R"({"scalePercent":80,"shiftValue":5,"clipMode":1,"minValue":20,"maxValue":120,"affectOffVelocity":true})");
            t->setValue(90.0, "scalePercent");
            return t;
        }
        case 4:
            return std::make_shared<qv::LatchProcessor>();
        case 5: {
            auto t = std::make_shared<qv::ScaleProcessor>();
            configure(*t, R"({"rootKey":2,"scaleType":4,"direction":0,"customMask":2773})");
            t->setValue(1.0, "scaleType");
            return t;
        }
        default: {
            auto t = std::make_shared<qv::ChordProcessor>();
            configure(*t, R"({"preset":19,"suppressRoot":false,"customIntervals":[4,7]})");
            return t;
        }
    }
}

// Indexed by the same number as makeTool. A new tool needs a case there, a name here in the same
// position, a higher DenseRange bound and a higher loop limit in BM_NoteToolChain.
const char* const kNames[] = {"Transpose", "Split", "KeyMapper", "Velocity", "Latch", "Scale", "Chord"};

std::shared_ptr<ProcessorChain> makeChain(std::shared_ptr<ToolProcessor> tool) {
    // No display buffer is passed here, so the figures leave out the cost of filling one.
    return ProcessorChain::create(
        qv::UUID::random(), std::move(tool), nullptr, [] { return true; }, [](std::function<void()>) {});
}

// Note-ons and note-offs over a few keys and channels, as a player sends them.
std::vector<MIDIEvent> playedNotes() {
    // Four rounds of six keys on two channels, each with a note-on and a note-off, make 96 events.
    // Each note-off directly follows its note-on, so the player never holds two keys at once.
    std::vector<MIDIEvent> events;
    for (int round = 0; round < 4; ++round)
        for (std::uint8_t note : {60, 61, 64, 66, 67, 71})
            for (std::uint8_t channel : {0, 1}) {
                // The low four bits of the status byte carry the channel: 0x90 | 1 is 0x91, a
                // note-on for the second channel.
                events.push_back(MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x90 | channel), note, 100, 3, 1, true));
                events.push_back(MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | channel), note, 40, 3, 1, true));
            }
    return events;
}

// Feeds one event per iteration, so the benchmark's own time column already reads as time per
// event and the iteration count is the divisor. The caller must have set an exit callback that
// increments the same delivered variable.
void run(benchmark::State& state, ProcessorChain& entry, std::int64_t& delivered) {
    const auto events = playedNotes();
    for (const auto& e : events) entry.receive(e);  // warm up every key
    const auto allocations = gAllocations.load();
    std::size_t i = 0;
    for (auto _ : state) {
        entry.receive(events[i]);
        // Wraps by comparison, from index 95 back to 0, which keeps a division out of the timed
        // loop.
        i = i + 1 == events.size() ? 0 : i + 1;
        benchmark::DoNotOptimize(delivered);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/event"] = static_cast<double>(gAllocations.load() - allocations) / n;
    state.counters["out/event"] = static_cast<double>(delivered) / n;
}

void BM_NoteTool(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    // The label names the tool in the output, where the benchmark's name shows just its number.
    state.SetLabel(kNames[which]);
    auto chain = makeChain(makeTool(which));
    std::int64_t delivered = 0;
    chain->setMessageDidExit([&](const MIDIEvent&) { ++delivered; });
    run(state, *chain, delivered);
}
BENCHMARK(BM_NoteTool)->DenseRange(0, 6);

// Transpose → split → key mapper → velocity → latch → scale → chord.
void BM_NoteToolChain(benchmark::State& state) {
    std::vector<std::shared_ptr<ProcessorChain>> chains;
    for (int which = 0; which < 7; ++which) chains.push_back(makeChain(makeTool(which)));
    std::int64_t delivered = 0;
    // The bound stops one short of the end, since the last chain has no successor and gets the
    // counting callback instead.
    for (std::size_t k = 0; k + 1 < chains.size(); ++k) {
        // A raw pointer is enough because the vector owns every chain until the function returns,
        // after run is done.
        ProcessorChain* next = chains[k + 1].get();
        chains[k]->setMessageDidExit([next](const MIDIEvent& e) { next->receive(e); });
    }
    // Deliveries are counted at the last chain alone, so out/event describes the seven tools
    // together and not the traffic between them.
    chains.back()->setMessageDidExit([&](const MIDIEvent&) { ++delivered; });
    run(state, *chains.front(), delivered);
}
BENCHMARK(BM_NoteToolChain);

}  // namespace
