// Cost of the system map's traffic handlers per message, with each side's
// per-second budget of 500 messages spent in one batch: source batches of
// five sources, destination batches that correlate with nothing (plain
// traffic), with normal MIDI thru, and with a feedback loop (every copy
// matched against rapidly fired source entries, each logging its lines).
// Reported as ns_per_msg. Logs go to a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/systemmap/SystemMapLog.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "bench/support/CountingAllocator.h"
#include "platform/clock/HostClock.h"
#include "platform/midi/MidiServer.h"

namespace {

using namespace qv;
using Batch = std::vector<MessagePtr>;
constexpr int kBudget = 500;

struct Harness {
    Harness() {
        char pattern[] = "/tmp/qv-systemmap-bench-XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        manager->setUp();
        state = SystemMapState::create(manager, nullptr, MIDIGateway::create({server, nullptr, &diag}),
                                       {dir + "/loop.log", dir + "/radar.log"});
        state->startSession();
    }
    ~Harness() {
        state->stopSession();
        SystemMapLog::flush();
        std::filesystem::remove_all(dir);
    }
    // A new second: budgets reset, old entries aged out (not timed).
    void nextSecond() {
        clock.advanceSeconds(1.0);
        state->rateTick();
        state->decayTick();
        SystemMapLog::flush();
    }

    clock::TestClock clock;
    std::string dir;
    DiagnosticLog diag{std::nullopt};
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::shared_ptr<MIDIManager> manager = MIDIManager::create(server, &diag);
    std::shared_ptr<SystemMapState> state;
};

MessagePtr note(const std::string& from, std::uint8_t key) {
    return VoiceMessage::create(1, 0x90, key, 100, EndpointName(from));
}

void report(benchmark::State& s) {
    s.SetItemsProcessed(s.iterations() * kBudget);
    // The inverse of a rate is seconds per message; scaled to nanoseconds.
    s.counters["ns_per_msg"] = benchmark::Counter(static_cast<double>(s.iterations()) * kBudget * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SourceBatch(benchmark::State& s) {
    Harness h;
    Batch batch;
    const char* sources[] = {"Keys", "Pads", "Drums", "Bass", "Clock Box"};
    for (int i = 0; i < kBudget; ++i) batch.push_back(note(sources[i % 5], static_cast<std::uint8_t>(i / 5 % 128)));
    for (auto _ : s) {
        s.PauseTiming();
        h.nextSecond();
        s.ResumeTiming();
        h.state->handleSourceMessage(batch);
    }
    report(s);
}
BENCHMARK(BM_SourceBatch)->Unit(benchmark::kMicrosecond);

// kind 0: nothing recent to match; 1: thru (one match per source message); 2: a loop.
void BM_DestinationBatch(benchmark::State& s) {
    const int kind = static_cast<int>(s.range(0));
    Harness h;
    Batch sourceBatch, destBatch;
    for (int i = 0; i < kBudget; ++i) {
        const auto key = static_cast<std::uint8_t>(kind == 2 ? 60 : i % 128);
        destBatch.push_back(note("Synth \u2192", key));
        if (kind == 1) sourceBatch.push_back(note("Keys", key));
    }
    if (kind == 2) sourceBatch = Batch(5, note("Loop Bus", 60));  // rapid fire: five recent entries
    for (auto _ : s) {
        s.PauseTiming();
        h.nextSecond();
        h.state->resumeTracking();  // a loop is confirmed afresh each time
        if (!sourceBatch.empty()) h.state->handleSourceMessage(sourceBatch);
        s.ResumeTiming();
        h.state->handleDestinationMessage(destBatch);
    }
    report(s);
}
BENCHMARK(BM_DestinationBatch)->Arg(0)->Arg(1)->Arg(2)->ArgName("plain0_thru1_loop2")->Unit(benchmark::kMicrosecond);

// A loop watch behind a studio at 1,000 messages a second, one second of it,
// as the rig plays it: 30 drains of a melody from "Midi Through Port-0", each
// with the flush of what reached destinations in that pass: the same melody
// at "Midi Through Port-0" (the player's sends, which Midi Through echoes:
// plain thru) and what the studio makes of it (transposed) at "Rig Probe
// Studio"; the decay tick with each pass. Past 500 a second each side only
// folds its repeats. allocs_per_msg counts the heap allocations of the
// passes (the rate tick's, between seconds, left out). Melody 0 steps through four octaves
// and repeats no note within a pass; melody 1 is the rig's (seeded, no note
// again within eight), so a pass of 16 notes repeats some: the source fires
// them rapidly and their copies open fast-loop windows, as plain traffic does.
void BM_WatchBehindAStudio(benchmark::State& s) {
    Harness h;
    std::vector<Batch> sources(30), dests(30), studio(30);
    std::mt19937 pick(105);
    std::vector<std::uint8_t> recent;
    std::uint8_t note = 36;
    for (int i = 0; i < 1000; ++i) {
        if (i % 2 == 0 && s.range(0) == 1) {
            std::vector<std::uint8_t> free;
            for (std::uint8_t n = 36; n < 84; ++n)
                if (std::find(recent.begin(), recent.end(), n) == recent.end()) free.push_back(n);
            note = free[pick() % free.size()];
            recent.push_back(note);
            if (recent.size() > 8) recent.erase(recent.begin());
        } else if (i % 2 == 0) {
            note = static_cast<std::uint8_t>(36 + (i / 2 * 7) % 48);
        }
        const std::uint8_t key = note;
        const std::uint8_t status = i % 2 == 0 ? 0x90 : 0x80;
        const std::uint8_t velocity = i % 2 == 0 ? 100 : 0;
        const auto pass = static_cast<std::size_t>(i) * 30 / 1000;
        sources[pass].push_back(VoiceMessage::create(1, status, key, velocity, EndpointName("Midi Through Port-0")));
        dests[pass].push_back(
            VoiceMessage::create(1, status, key, velocity, EndpointName("Midi Through Port-0 \u2192")));
        studio[pass].push_back(VoiceMessage::create(1, status, static_cast<std::uint8_t>(key + 12), velocity,
                                                    EndpointName("Rig Probe Studio \u2192")));
    }
    // The listener drains destination by destination.
    for (std::size_t pass = 0; pass < 30; ++pass)
        dests[pass].insert(dests[pass].end(), studio[pass].begin(), studio[pass].end());
    std::size_t allocations = 0;
    for (auto _ : s) {
        s.PauseTiming();
        h.nextSecond();
        s.ResumeTiming();
        for (std::size_t pass = 0; pass < 30; ++pass) {
            // Neither timed nor counted: the test clock wakes every run loop as it moves.
            s.PauseTiming();
            h.clock.advanceSeconds(1.0 / 30);
            s.ResumeTiming();
            const bench::AllocationMark mark;
            h.state->handleSourceMessage(sources[pass]);  // the decay tick rides it
            h.state->handleDestinationMessage(dests[pass]);
            allocations += mark.countSince();
        }
    }
    s.SetItemsProcessed(s.iterations() * 3000);
    s.counters["ns_per_msg"] = benchmark::Counter(static_cast<double>(s.iterations()) * 3000 * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    s.counters["allocs_per_msg"] = static_cast<double>(allocations) / (static_cast<double>(s.iterations()) * 3000);
}
BENCHMARK(BM_WatchBehindAStudio)->Arg(0)->Arg(1)->ArgName("melody")->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A zero-delay loop's first pass: the main thread came back to a second of
// the loop's traffic at once (a note-on and its note-off going round Midi
// Through, read from its output and heard going into it and into a second
// destination). Both sides are far over budget and only fold their repeats;
// the loop is judged once the destination side has folded its batch, so this
// is how long a catch waits on the pass. Reported per message of both sides.
void BM_LoopFloodPass(benchmark::State& s) {
    const auto n = static_cast<std::size_t>(s.range(0));
    Harness h;
    Batch sources, dests;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t velocity = i % 2 == 0 ? 100 : 0;
        sources.push_back(VoiceMessage::create(1, 0x90, 60, velocity, EndpointName("Midi Through Port-0")));
    }
    for (const char* to : {"Midi Through Port-0 \u2192", "VirMIDI 0-1 \u2192"})
        for (std::size_t i = 0; i < n; ++i)
            dests.push_back(VoiceMessage::create(1, 0x90, 60, i % 2 == 0 ? 100 : 0, EndpointName(to)));
    for (auto _ : s) {
        s.PauseTiming();
        h.nextSecond();
        s.ResumeTiming();
        h.state->handleSourceMessage(sources);
        h.state->handleDestinationMessage(dests);
    }
    s.counters["ns_per_msg"] = benchmark::Counter(static_cast<double>(s.iterations()) * 3 * n * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoopFloodPass)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
