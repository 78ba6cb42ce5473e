// Message parser throughput against ALSA's own byte-stream encoder
// (snd_midi_event_encode) on the same packets. Counters: msgs/s and bytes/s.
//
// Two figures for the parser: "Parse" is the work on the MIDI thread, where
// messages are made and handed on (they are freed later, on the main thread,
// so here outside the timed region); "RoundTrip" frees every message inside
// the timed loop as well, the whole life of a message on one thread.
//
// The "Stream10MB" trio runs the parser and ALSA's encoder on one 10 MB
// monitor stream (voice traffic, clock bytes, small system-exclusive dumps):
// "Freed" frees each packet's messages at once, "Kept" keeps them in a
// 200,000-message ring as the monitor's history does, so every new message
// displaces (and frees) the oldest. "MessagesAlone" makes and frees the same
// stream's messages, the same kinds in the same order, without parsing: the
// cost of the shared message objects themselves, which no parser that hands
// out such messages can go below.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Quorvane/midi/MessageParser.h"
#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/MessagePool.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace {

using Packet = std::vector<std::uint8_t>;

// Running-status voice traffic: each packet one status, then 20 note pairs.
std::vector<Packet> runningStatusVoice() {
    std::vector<Packet> packets;
    for (int p = 0; p < 512; ++p) {
        Packet packet{static_cast<std::uint8_t>(0x90 | (p & 0x0F))};
        for (int i = 0; i < 20; ++i) {
            packet.push_back(static_cast<std::uint8_t>((p + i) & 0x7F));
            packet.push_back(static_cast<std::uint8_t>(i == 0 ? 0 : 0x40 + (i & 0x3F)));
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

// Voice messages with a clock byte inside each, as a busy sequencer sends them.
std::vector<Packet> interleavedRealTime() {
    std::vector<Packet> packets;
    for (int p = 0; p < 512; ++p) {
        Packet packet;
        for (int i = 0; i < 10; ++i) {
            const auto note = static_cast<std::uint8_t>((p + i) & 0x7F);
            packet.insert(packet.end(), {0x90, note, 0xF8, 0x40, 0xB0, 0x07, 0xF8, note});
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

// A 256 KiB sample dump split into 256-byte packets.
std::vector<Packet> largeSysEx() {
    Packet stream{0xF0, 0x7E, 0x00, 0x02};
    for (int i = 0; i < 256 * 1024; ++i) stream.push_back(static_cast<std::uint8_t>(i & 0x7F));
    stream.push_back(0xF7);
    std::vector<Packet> packets;
    for (std::size_t at = 0; at < stream.size(); at += 256) {
        packets.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 256));
    }
    return packets;
}

// About 10 MB of monitor traffic in 256-byte packets, the same for every contender.
std::vector<Packet> monitorStream() {
    constexpr std::size_t kTarget = 10u * 1024 * 1024;
    std::vector<Packet> packets;
    std::size_t total = 0;
    for (int p = 0; total < kTarget; ++p) {
        Packet packet;
        while (packet.size() < 240) {
            const auto n = static_cast<std::uint8_t>((p * 7 + static_cast<int>(packet.size())) & 0x7F);
            switch ((p + static_cast<int>(packet.size())) % 5) {
                case 0:  // a run of notes under running status
                    packet.insert(packet.end(), {static_cast<std::uint8_t>(0x90 | (p & 0x0F)), n, 0x40, n, 0x00,
                                                 static_cast<std::uint8_t>(n ^ 0x10), 0x50});
                    break;
                case 1:  // controllers with a clock byte in the middle
                    packet.insert(packet.end(), {0xB0, 0x07, 0xF8, n, 0xB1, 0x0A, n});
                    break;
                case 2:  // pitch bend, program change, channel pressure
                    packet.insert(packet.end(), {0xE2, n, 0x40, 0xC3, n, 0xD4, n});
                    break;
                case 3:  // a short system-exclusive message
                    packet.insert(packet.end(), {0xF0, 0x7E, 0x00, 0x06, 0x01, n, 0xF7});
                    break;
                default:  // real-time and polyphonic pressure
                    packet.insert(packet.end(), {0xF8, 0xA5, n, 0x20, 0xFE, 0xF8, 0xF8});
                    break;
            }
        }
        total += packet.size();
        packets.push_back(std::move(packet));
    }
    return packets;
}

std::size_t totalBytes(const std::vector<Packet>& packets) {
    std::size_t n = 0;
    for (const auto& p : packets) n += p.size();
    return n;
}

void report(benchmark::State& state, std::size_t bytesPerIteration, std::int64_t messages) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerIteration) * state.iterations());
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void quorvaneParser(benchmark::State& state, const std::vector<Packet>& packets, bool freeInLoop) {
    auto parser = std::make_shared<qv::MessageParser>("Bench");
    std::vector<qv::MessagePtr> out;
    out.reserve(16 * 1024);
    std::int64_t messages = 0;
    qv::clock::HostTime ts = 1;
    for (auto _ : state) {
        for (const auto& packet : packets) {
            parser->parse(packet, ts++, out);
            if (freeInLoop) {
                messages += static_cast<std::int64_t>(out.size());
                out.clear();
            }
        }
        if (!freeInLoop) {
            state.PauseTiming();
            messages += static_cast<std::int64_t>(out.size());
            out.clear();
            state.ResumeTiming();
        }
    }
    report(state, totalBytes(packets), messages);
}

// Runs fill(packet index, time stamp, out) over every packet; what it makes is
// freed at once, or kept in a 200,000-message history as the monitor keeps
// it, where every new message displaces (and frees) the oldest.
template <typename Fill>
void runStream(benchmark::State& state, const std::vector<Packet>& packets, bool kept, Fill fill) {
    constexpr std::size_t kHistory = 200'000;
    std::vector<qv::MessagePtr> history(kept ? kHistory : 0);
    std::size_t next = 0;
    std::vector<qv::MessagePtr> out;
    out.reserve(1024);
    std::int64_t messages = 0;
    qv::clock::HostTime ts = 1;
    for (auto _ : state) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            fill(i, ts++, out);
            messages += static_cast<std::int64_t>(out.size());
            if (kept) {
                for (auto& message : out) {
                    history[next] = std::move(message);
                    if (++next == kHistory) next = 0;
                }
            }
            out.clear();
        }
    }
    report(state, totalBytes(packets), messages);
}

// Parses the stream, keeping the newest 200,000 messages alive as the monitor does.
void quorvaneParserKept(benchmark::State& state, const std::vector<Packet>& packets) {
    auto parser = std::make_shared<qv::MessageParser>("Bench");
    runStream(state, packets, true, [&](std::size_t i, qv::clock::HostTime ts, std::vector<qv::MessagePtr>& out) {
        parser->parse(packets[i], ts, out);
    });
}

// One message of a parsed stream, enough to make it again.
struct Recipe {
    enum class Kind : std::uint8_t { voice, realTime, common, sysEx, invalid } kind;
    std::uint8_t status = 0, data1 = 0, data2 = 0;
    std::uint32_t length = 0;  // data bytes of a system-exclusive or invalid message
};

std::vector<std::vector<Recipe>> recipesOf(const std::vector<Packet>& packets) {
    qv::MessageParser parser("Bench");
    std::vector<std::vector<Recipe>> recipes;
    for (const auto& packet : packets) {
        auto& out = recipes.emplace_back();
        for (const auto& message : parser.parse(packet, 1)) {
            Recipe r{Recipe::Kind::voice, message->statusByte()};
            if (auto* v = dynamic_cast<const qv::VoiceMessage*>(message.get())) {
                r.data1 = v->dataBytes()[0];
                r.data2 = v->dataBytes()[1];
            } else if (dynamic_cast<const qv::SystemRealTimeMessage*>(message.get())) {
                r.kind = Recipe::Kind::realTime;
            } else if (auto* c = dynamic_cast<const qv::SystemCommonMessage*>(message.get())) {
                r.kind = Recipe::Kind::common;
                r.data1 = c->dataByte1().value_or(0);
            } else {
                r.kind = dynamic_cast<const qv::SystemExclusiveMessage*>(message.get()) ? Recipe::Kind::sysEx
                                                                                        : Recipe::Kind::invalid;
                r.length = static_cast<std::uint32_t>(message->otherDataLength());
            }
            out.push_back(r);
        }
    }
    return recipes;
}

qv::MessagePtr make(const Recipe& r, qv::clock::HostTime ts, qv::EndpointName name) {
    switch (r.kind) {
        case Recipe::Kind::voice:
            return qv::makePooled<qv::VoiceMessage>(ts, r.status, r.data1, r.data2, name);
        case Recipe::Kind::realTime:
            return qv::makePooled<qv::SystemRealTimeMessage>(ts, static_cast<qv::SystemRealTimeType>(r.status), name);
        case Recipe::Kind::common:
            return qv::makePooled<qv::SystemCommonMessage>(ts, r.status, qv::SystemCommonType::songSelect, r.data1,
                                                           std::nullopt, name);
        case Recipe::Kind::sysEx:
            return qv::makePooled<qv::SystemExclusiveMessage>(ts, qv::Bytes(r.length, 0x01), true, name);
        case Recipe::Kind::invalid:
            break;
    }
    return qv::makePooled<qv::InvalidMessage>(ts, qv::Bytes(r.length, 0x01), name);
}

// The stream's messages made and freed without parsing, at once or kept.
void messagesAlone(benchmark::State& state, const std::vector<Packet>& packets, bool kept) {
    const auto recipes = recipesOf(packets);
    const qv::EndpointName name("Bench");
    runStream(state, packets, kept, [&](std::size_t i, qv::clock::HostTime ts, std::vector<qv::MessagePtr>& out) {
        for (const auto& r : recipes[i]) out.push_back(make(r, ts, name));
    });
}

void alsaEncoder(benchmark::State& state, const std::vector<Packet>& packets) {
    snd_midi_event_t* encoder = nullptr;
    if (snd_midi_event_new(256, &encoder) < 0) {
        state.SkipWithError("snd_midi_event_new failed");
        return;
    }
    std::int64_t messages = 0;
    for (auto _ : state) {
        for (const auto& packet : packets) {
            const unsigned char* p = packet.data();
            long left = static_cast<long>(packet.size());
            while (left > 0) {
                snd_seq_event_t event;
                const long used = snd_midi_event_encode(encoder, p, left, &event);
                if (used <= 0) break;
                p += used;
                left -= used;
                if (event.type != SND_SEQ_EVENT_NONE) ++messages;
                benchmark::DoNotOptimize(event);
            }
        }
    }
    snd_midi_event_free(encoder);
    report(state, totalBytes(packets), messages);
}

const std::vector<Packet> kVoice = runningStatusVoice();
const std::vector<Packet> kRealTime = interleavedRealTime();
const std::vector<Packet> kSysEx = largeSysEx();
const std::vector<Packet> kStream = monitorStream();

void BM_Parse_RunningStatusVoice(benchmark::State& s) {
    quorvaneParser(s, kVoice, false);
}
void BM_RoundTrip_RunningStatusVoice(benchmark::State& s) {
    quorvaneParser(s, kVoice, true);
}
void BM_Alsa_RunningStatusVoice(benchmark::State& s) {
    alsaEncoder(s, kVoice);
}
void BM_Parse_InterleavedRealTime(benchmark::State& s) {
    quorvaneParser(s, kRealTime, false);
}
void BM_RoundTrip_InterleavedRealTime(benchmark::State& s) {
    quorvaneParser(s, kRealTime, true);
}
void BM_Alsa_InterleavedRealTime(benchmark::State& s) {
    alsaEncoder(s, kRealTime);
}
void BM_Parse_LargeSysEx(benchmark::State& s) {
    quorvaneParser(s, kSysEx, false);
}
void BM_RoundTrip_LargeSysEx(benchmark::State& s) {
    quorvaneParser(s, kSysEx, true);
}
void BM_Alsa_LargeSysEx(benchmark::State& s) {
    alsaEncoder(s, kSysEx);
}
void BM_Stream10MB_Alsa(benchmark::State& s) {
    alsaEncoder(s, kStream);
}
void BM_Stream10MB_Freed(benchmark::State& s) {
    quorvaneParser(s, kStream, true);
}
void BM_Stream10MB_Kept(benchmark::State& s) {
    quorvaneParserKept(s, kStream);
}
void BM_Stream10MB_MessagesAlone_Freed(benchmark::State& s) {
    messagesAlone(s, kStream, false);
}
void BM_Stream10MB_MessagesAlone_Kept(benchmark::State& s) {
    messagesAlone(s, kStream, true);
}

BENCHMARK(BM_Parse_RunningStatusVoice);
BENCHMARK(BM_RoundTrip_RunningStatusVoice);
BENCHMARK(BM_Alsa_RunningStatusVoice);
BENCHMARK(BM_Parse_InterleavedRealTime);
BENCHMARK(BM_RoundTrip_InterleavedRealTime);
BENCHMARK(BM_Alsa_InterleavedRealTime);
BENCHMARK(BM_Parse_LargeSysEx);
BENCHMARK(BM_RoundTrip_LargeSysEx);
BENCHMARK(BM_Alsa_LargeSysEx);
BENCHMARK(BM_Stream10MB_Alsa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream10MB_Freed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream10MB_Kept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream10MB_MessagesAlone_Freed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream10MB_MessagesAlone_Kept)->Unit(benchmark::kMillisecond);

}  // namespace
