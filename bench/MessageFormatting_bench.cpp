// The clipboard table of a full default history (1,000 messages of mixed kinds),
// and of a large one (10,000 rows with four 64 KB system exclusives): its time,
// its size and the peak of heap memory in use while it is made.
// BM_TimestampTextStream is the table's time text of a stream's second: a
// thousand messages a millisecond apart.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/Messages.h"

// Replacing operator new makes GCC see free() on "new" memory everywhere.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The heap in use and its peak, kept by the global allocator below.
namespace heap {
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};
void* take(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    const std::size_t now =
        inUse.fetch_add(::malloc_usable_size(p), std::memory_order_relaxed) + ::malloc_usable_size(p);
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}
void give(void* p) {
    if (!p) return;
    inUse.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace heap

namespace {

std::vector<qv::MessagePtr> mixedMessages(int count) {
    std::vector<qv::MessagePtr> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto t = 1'000'000'000ULL + static_cast<qv::clock::HostTime>(i) * 1'000'000ULL;
        const auto ch = static_cast<std::uint8_t>(i % 16);
        const auto v = static_cast<std::uint8_t>(i % 128);
        switch (i % 8) {
            case 0:
                out.push_back(qv::VoiceMessage::create(t, 0x90 | ch, v, 100, "Keys"));
                break;
            case 1:
                out.push_back(qv::VoiceMessage::create(t, 0x80 | ch, v, 0, "Keys"));
                break;
            case 2:
                out.push_back(qv::VoiceMessage::create(t, 0xB0 | ch, 74, v, "Controller →"));
                break;
            case 3:
                out.push_back(qv::VoiceMessage::create(t, 0xE0 | ch, v, 64, "Keys"));
                break;
            case 4:
                out.push_back(qv::SystemRealTimeMessage::create(t, qv::SystemRealTimeType::clock, "Clock"));
                break;
            case 5:
                out.push_back(qv::SystemExclusiveMessage::create(t, {0x41, 0x10, 0x42, 0x12, v}, true, "Synth"));
                break;
            case 6:
                out.push_back(qv::VoiceMessage::create(t, 0xD0 | ch, v, 0));
                break;
            default:
                out.push_back(qv::NRPNMessage::create(
                    ch + 1, 1031, v,
                    {qv::VoiceMessage::create(t, 0xB0 | ch, 99, 8), qv::VoiceMessage::create(t, 0xB0 | ch, 98, 7),
                     qv::VoiceMessage::create(t, 0xB0 | ch, 6, v)},
                    false, t, "Keys"));
                break;
        }
    }
    return out;
}

void BM_MessagesTableText1000(benchmark::State& state) {
    // Controller names read the shared defaults suite: keep it in a scratch folder.
    char tmpl[] = "/tmp/qv-format-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    ::setenv("XDG_CONFIG_HOME", tmpl, 1);
    ::setenv("TZ", "UTC", 1);
    const auto messages = mixedMessages(1000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = qv::messagesTableText(messages);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * 1000);
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_MessagesTableText1000)->Unit(benchmark::kMicrosecond);

void BM_TimestampTextStream(benchmark::State& state) {
    ::setenv("TZ", "UTC", 1);
    const qv::clock::HostTime start = qv::clock::hostTimeNow();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const std::string text = qv::timestampText(start + static_cast<qv::clock::HostTime>(i) * 1'000'000ULL);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TimestampTextStream)->Unit(benchmark::kMicrosecond);

// Ctrl+A and Copy on a long history: 1,000 or 10,000 rows, four of them 64 KB
// system exclusives. peak_MB is the most heap the copy took above what the messages
// hold (the program died of bad_alloc here when every row was padded).
void BM_MessagesTableTextWithLongSysEx(benchmark::State& state) {
    char tmpl[] = "/tmp/qv-format-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    ::setenv("XDG_CONFIG_HOME", tmpl, 1);
    ::setenv("TZ", "UTC", 1);
    const auto rows = static_cast<int>(state.range(0));
    auto messages = mixedMessages(rows);
    qv::Bytes body(65'533, 0x11);
    body.insert(body.begin(), 0x43);
    for (int i : {rows / 10, rows * 4 / 10, rows * 7 / 10, rows * 9 / 10})
        messages[static_cast<std::size_t>(i)] =
            qv::SystemExclusiveMessage::create(1'000'000'000ULL, body, true, "VirMIDI 0-0");
    (void)qv::messagesTableText({messages.begin(), messages.begin() + 10});  // tables built once
    std::size_t bytes = 0, peak = 0;
    const bool hex = state.range(1) != 0;
    for (auto _ : state) {
        const std::size_t before = heap::inUse.load();
        heap::peak.store(before);
        const std::string text = hex ? qv::messagesHexText(messages) : qv::messagesTableText(messages);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
        peak = std::max(peak, heap::peak.load() - before);
    }
    state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    std::filesystem::remove_all(tmpl);
}
// Second argument: 0 Copy (the table), 1 Copy HEX.
BENCHMARK(BM_MessagesTableTextWithLongSysEx)
    ->Args({1'000, 0})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = heap::take(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = heap::take(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return heap::take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return heap::take(size);
}
void operator delete(void* p) noexcept {
    heap::give(p);
}
void operator delete[](void* p) noexcept {
    heap::give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    heap::give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    heap::give(p);
}
