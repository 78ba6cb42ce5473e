// The endpoint dashboard manager ingesting a mixed batch of 10,000 monitored
// messages: notes (which run chord and scale detection), controllers, pressure,
// pitch bend, and messages it ignores, over four endpoints and an MPE zone.
// BM_FitScale is the scale fit alone, as each note-on of a melody that seldom
// repeats its last 24 notes runs it. BM_EndpointDashboardManagerObservedDrains
// is the tab's intake at the CPU rigs' stream: batches of 66 notes (a drain's
// at a thousand messages a second, each seen twice) of two keys, watched by
// one observer as the dashboard section watches (each message renews its
// key's activity time and tells it); it counts the observer's calls a message.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "QuorvaneCore/EndpointChannelState.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/Messages.h"

namespace {

std::vector<qv::MessagePtr> mixedBatch(std::size_t count) {
    const qv::EndpointName names[] = {"Keys", "Pads", "Seaboard", "Drums"};
    std::mt19937 rng(42);
    std::vector<qv::MessagePtr> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto name = names[rng() % 4];
        const auto ch = static_cast<std::uint8_t>(rng() % 16);
        const auto d1 = static_cast<std::uint8_t>(rng() % 128);
        const auto d2 = static_cast<std::uint8_t>(rng() % 128);
        switch (rng() % 8) {
            case 0:
            case 1:
                out.push_back(qv::VoiceMessage::create(1, 0x90 | ch, d1, static_cast<std::uint8_t>(d2 | 1), name));
                break;
            case 2:
                out.push_back(qv::VoiceMessage::create(1, 0x80 | ch, d1, 0, name));
                break;
            case 3:
                out.push_back(qv::VoiceMessage::create(1, 0xB0 | ch, d1 % 16, d2, name));
                break;
            case 4:
                out.push_back(qv::VoiceMessage::create(1, 0xE0 | ch, d1, d2, name));
                break;
            case 5:
                out.push_back(qv::VoiceMessage::create(1, 0xD0 | ch, d1, 0, name));
                break;
            case 6:
                out.push_back(qv::VoiceMessage::create(1, 0xA0 | ch, d1, d2, name));
                break;
            default:
                out.push_back(qv::SystemRealTimeMessage::create(1, qv::SystemRealTimeType::clock, name));
                break;
        }
    }
    return out;
}

void BM_EndpointDashboardManagerMixedBatch(benchmark::State& state) {
    const auto batch = mixedBatch(10'000);
    auto manager = qv::EndpointDashboardManager::create();
    manager->setLowerZone(qv::MPEZone{qv::MPEZoneType::lower, 7, 48});
    manager->processBatch(batch);  // states exist from here on, as in a running monitor
    for (auto _ : state) {
        manager->processBatch(batch);
        benchmark::DoNotOptimize(manager->needsRender());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_EndpointDashboardManagerMixedBatch)->Unit(benchmark::kMillisecond);

void BM_EndpointDashboardManagerObservedDrains(benchmark::State& state) {
    const qv::EndpointName names[] = {"Midi Through Port-0", "aseqdump"};
    std::vector<std::vector<qv::MessagePtr>> drains(64);
    int i = 0;
    for (auto& batch : drains)
        for (int k = 0; k < 66; ++k, ++i) {
            const auto note = static_cast<std::uint8_t>(36 + (i / 4 * 29) % 48);
            const bool on = i / 2 % 2 == 0;
            batch.push_back(qv::VoiceMessage::create(1, on ? 0x90 : 0x80, note, on ? 100 : 0, names[i % 2]));
        }
    auto manager = qv::EndpointDashboardManager::create();
    std::int64_t calls = 0;
    auto subscription = manager->observe([&](qv::EndpointDashboardManager::Property) { ++calls; });
    for (const auto& batch : drains) manager->processBatch(batch);
    calls = 0;
    std::size_t at = 0;
    for (auto _ : state) {
        manager->processBatch(drains[at]);
        at = (at + 1) % drains.size();
    }
    const auto messages = static_cast<std::int64_t>(state.iterations()) * 66;
    state.SetItemsProcessed(messages);
    state.counters["notices_per_message"] = static_cast<double>(calls) / static_cast<double>(messages);
}
BENCHMARK(BM_EndpointDashboardManagerObservedDrains);

void BM_FitScale(benchmark::State& state) {
    // A melody over four octaves: 1,024 windows of its last 24 notes.
    std::mt19937 rng(105);
    std::vector<std::uint8_t> melody(1024 + 24);
    for (auto& note : melody) note = static_cast<std::uint8_t>(36 + rng() % 48);
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            qv::EndpointChannelState::fitScale(std::span<const std::uint8_t>(melody.data() + at, 24)));
        at = (at + 1) % 1024;
    }
}
BENCHMARK(BM_FitScale);

}  // namespace
