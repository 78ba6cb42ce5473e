// The activity tab's display tick over a full history (200,000 messages): a
// normal tick that brings 1,000 new messages, and a re-filter tick after a
// selection or filter change; p50 and p99 per tick are reported in ms. The
// goal for a normal tick is under 1 ms, so the published list must not be a
// copy of the history. Also the channel tracker's ingest, in ns per message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/midi/MidiServer.h"

namespace {

constexpr std::size_t kHistory = 200'000;
constexpr std::size_t kPerTick = 1'000;

std::vector<qv::MessagePtr> batchOf(std::size_t n) {
    std::vector<qv::MessagePtr> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto status = static_cast<std::uint8_t>(0x90 | (i % 16));
        out.push_back(qv::VoiceMessage::create(i + 1, status, static_cast<std::uint8_t>(i % 128), 100, "Keys"));
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// A tab whose history is full, monitoring "Keys" as a virtual input (no endpoints needed).
struct Tab {
    qv::DiagnosticLog log{std::nullopt};
    std::shared_ptr<qv::midi::MidiServer> server = qv::midi::MidiServer::create();
    std::shared_ptr<qv::MIDIManager> manager = qv::MIDIManager::create(server, &log);
    std::shared_ptr<qv::ActivityTabState> state;

    Tab() {
        qv::ActivityTabRuntime::Settings settings;
        settings.gateway.backend = server;
        settings.gateway.interceptorFactory = [] { return nullptr; };
        settings.gateway.log = &log;
        qv::ActivityTabRuntime::setSettings(settings);
        state = qv::ActivityTabState::create(static_cast<std::int64_t>(kHistory));
        state->setSelectedVirtualInputNames({"Keys"});
        state->runtime().setWantsDashboard(false);  // the dashboard is fed per batch, not per tick
        state->history().append(batchOf(kHistory));
        state->runtime().refreshDisplay(*manager, false);
    }
    ~Tab() { qv::ActivityTabRuntime::setSettings({}); }
};

void report(benchmark::State& state, std::vector<double> millis) {
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
}

void BM_DisplayTickWithNewMessages(benchmark::State& state) {
    Tab tab;
    auto& runtime = tab.state->runtime();
    const auto batch = batchOf(kPerTick);
    std::vector<double> millis;
    for (auto _ : state) {
        runtime.enqueuePending(batch);
        const auto start = std::chrono::steady_clock::now();
        runtime.refreshDisplay(*tab.manager, false);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        millis.push_back(elapsed * 1e3);
    }
    benchmark::DoNotOptimize(tab.state->displayedMessages().size());
    report(state, std::move(millis));
}
BENCHMARK(BM_DisplayTickWithNewMessages)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DisplayTickRefilter(benchmark::State& state) {
    Tab tab;
    auto& runtime = tab.state->runtime();
    std::vector<double> millis;
    for (auto _ : state) {
        tab.state->setNeedsDisplayRefresh(true);
        const auto start = std::chrono::steady_clock::now();
        runtime.refreshDisplay(*tab.manager, false);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        millis.push_back(elapsed * 1e3);
    }
    benchmark::DoNotOptimize(tab.state->displayedMessages().size());
    report(state, std::move(millis));
}
BENCHMARK(BM_DisplayTickRefilter)->UseManualTime()->Unit(benchmark::kMillisecond);

// The history's own share of a normal tick: one append of 1,000 into a full list.
void BM_HistoryAppendIntoFullList(benchmark::State& state) {
    qv::MIDIMessageHistory history(static_cast<std::int64_t>(kHistory));
    history.append(batchOf(kHistory));
    const auto batch = batchOf(kPerTick);
    for (auto _ : state) history.append(batch);
    benchmark::DoNotOptimize(history.messages().size());
}
BENCHMARK(BM_HistoryAppendIntoFullList)->Unit(benchmark::kMillisecond);

// range(0): messages per batch.
void BM_TrackerIngest(benchmark::State& state) {
    qv::DiagnosticLog log{std::nullopt};
    auto tracker = qv::ChannelActivityTracker::create(log);
    const auto batch = batchOf(static_cast<std::size_t>(state.range(0)));
    std::int64_t batches = 0;
    for (auto _ : state) {
        tracker->ingest(batch);
        // The decay tick prunes the rate window once a second; off the clock here.
        if (++batches % 30 == 0) {
            state.PauseTiming();
            tracker->reset();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["ns_per_message"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrackerIngest)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
