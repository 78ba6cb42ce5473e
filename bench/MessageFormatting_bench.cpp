// The clipboard table of a full default history (1,000 messages of mixed kinds).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/Messages.h"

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

}  // namespace
