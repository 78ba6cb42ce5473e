#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/ThreadPriority.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/midi/AlsaEventCodec.h"
#include "platform/midi/AlsaHeldBacklogs.h"
#include "platform/midi/AlsaHeldEvents.h"
#include "platform/midi/AlsaInputPace.h"
#include "platform/midi/AlsaSysexCut.h"
#include "platform/midi/AlsaUniqueID.h"
#include "platform/midi/MidiSystem.h"

namespace qv::midi {
namespace {

// Encodes bytes to events and decodes each event straight back.
std::vector<std::vector<std::uint8_t>> roundTrip(AlsaEventCodec& encoder, AlsaEventCodec& decoder,
                                                 std::vector<std::uint8_t> bytes) {
    std::vector<std::vector<std::uint8_t>> out;
    encoder.encode(bytes, [&](snd_seq_event_t& ev) { out.push_back(decoder.decode(ev)); });
    return out;
}

TEST(AlsaEventCodec, MessagesSurviveEventConversion) {
    auto enc = AlsaEventCodec::create();
    auto dec = AlsaEventCodec::create();
    ASSERT_TRUE(enc.ok() && dec.ok());
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        Bytes in;
        std::vector<Bytes> out;
    };
    const Case cases[] = {
        {{0x90, 60, 100}, {{0x90, 60, 100}}},
        {{0xB3, 7, 127}, {{0xB3, 7, 127}}},
        {{0xE0, 0x00, 0x40}, {{0xE0, 0x00, 0x40}}},
        {{0xC5, 12}, {{0xC5, 12}}},
        {{0xF8}, {{0xF8}}},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
        // Running status in: full status bytes out.
        {{0x90, 60, 100, 62, 90}, {{0x90, 60, 100}, {0x90, 62, 90}}},
    };
    for (const auto& c : cases) EXPECT_EQ(roundTrip(enc.value(), dec.value(), c.in), c.out);
}

// Channel messages are written without the library's decoder: byte for byte
// what it writes, out-of-range fields included, and between sysex pieces.
TEST(AlsaEventCodec, ChannelMessagesDecodeAsTheLibraryDecodesThem) {
    auto codec = AlsaEventCodec::create();
    ASSERT_TRUE(codec.ok());
    snd_midi_event_t* raw = nullptr;
    ASSERT_EQ(snd_midi_event_new(64, &raw), 0);
    snd_midi_event_no_status(raw, 1);
    const auto library = [&](snd_seq_event_t ev) {
        std::vector<std::uint8_t> out(16);
        const long n = snd_midi_event_decode(raw, out.data(), static_cast<long>(out.size()), &ev);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    };
    const snd_seq_event_type_t types[] = {SND_SEQ_EVENT_NOTEOFF,    SND_SEQ_EVENT_NOTEON,    SND_SEQ_EVENT_KEYPRESS,
                                          SND_SEQ_EVENT_CONTROLLER, SND_SEQ_EVENT_PGMCHANGE, SND_SEQ_EVENT_CHANPRESS,
                                          SND_SEQ_EVENT_PITCHBEND};
    const unsigned char small[] = {0, 1, 64, 127, 128, 200, 255};
    const int wide[] = {-20000, -8193, -8192, -1, 0, 1, 127, 128, 8191, 8192, 16383, 20000};
    std::uint8_t sysexData[] = {0xF0, 0x7E, 0x01, 0xF7};
    snd_seq_event_t sysex;
    snd_seq_ev_clear(&sysex);
    snd_seq_ev_set_sysex(&sysex, sizeof sysexData, sysexData);
    std::vector<std::uint8_t> buffer;
    int checked = 0;
    for (const auto type : types)
        for (const unsigned char channel : {0, 9, 15, 16, 255})
            for (const unsigned char a : small)
                for (const int b : wide) {
                    snd_seq_event_t ev;
                    snd_seq_ev_clear(&ev);
                    ev.type = type;
                    if (type == SND_SEQ_EVENT_NOTEOFF || type == SND_SEQ_EVENT_NOTEON ||
                        type == SND_SEQ_EVENT_KEYPRESS) {
                        ev.data.note = {channel, a, static_cast<unsigned char>(b), 0, 0};
                    } else {
                        ev.data.control.channel = channel;
                        ev.data.control.param = static_cast<unsigned>(a) * 5;
                        ev.data.control.value = b;
                    }
                    const auto ours = codec->decode(ev, buffer);
                    ASSERT_EQ(std::vector<std::uint8_t>(ours.begin(), ours.end()), library(ev))
                        << "type " << int(type) << " channel " << int(channel) << " " << int(a) << " " << b;
                    if (++checked % 97 == 0) {
                        ASSERT_EQ(codec->decode(sysex), library(sysex));
                    }
                }
    snd_midi_event_free(raw);
}

TEST(AlsaEventCodec, SplitMessageCompletesOnLaterBytesAndResetForgetsIt) {
    auto enc = AlsaEventCodec::create();
    auto dec = AlsaEventCodec::create();
    ASSERT_TRUE(enc.ok() && dec.ok());
    EXPECT_TRUE(roundTrip(enc.value(), dec.value(), {0x90, 60}).empty());
    EXPECT_EQ(roundTrip(enc.value(), dec.value(), {100}), (std::vector<std::vector<std::uint8_t>>{{0x90, 60, 100}}));
    EXPECT_TRUE(roundTrip(enc.value(), dec.value(), {0x80, 60}).empty());
    enc->reset();
    EXPECT_TRUE(roundTrip(enc.value(), dec.value(), {0}).empty());
}

// What a held event carries: a control value, or a system exclusive's bytes.
using HeldBytes = std::vector<std::uint8_t>;
HeldBytes carried(const snd_seq_event_t& ev) {
    if (!snd_seq_ev_is_variable(&ev)) return {static_cast<std::uint8_t>(ev.data.control.value)};
    const auto* p = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
    return HeldBytes(p, p + ev.data.ext.len);
}

TEST(AlsaHeldEvents, KeepsEventsAndTheirBytesInOrderAcrossTheRingsEndsAndRefusesWhatHasNoRoom) {
    // Small rings, so that every way round their ends is taken; checked against a plain queue.
    AlsaHeldEvents held(8, 64);
    std::deque<HeldBytes> model;
    std::mt19937 random(7);
    std::size_t bytesHeld = 0, refused = 0;
    HeldBytes source;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2 == 0 && !model.empty()) {
            ASSERT_FALSE(held.empty());
            ASSERT_EQ(carried(held.front()), model.front()) << "step " << step;
            if (snd_seq_ev_is_variable(&held.front())) bytesHeld -= model.front().size();
            held.pop();
            model.pop_front();
            continue;
        }
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        const auto mark = static_cast<std::uint8_t>(step & 0x7F);
        if (random() % 3 == 0) {
            snd_seq_ev_set_controller(&ev, 0, 7, mark);
            const bool room = model.size() < 8;
            ASSERT_EQ(held.push(ev), room) << "step " << step;
            if (room) model.push_back({mark});
            continue;
        }
        source.assign(1 + random() % 30, mark);
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(source.size()), source.data());
        const bool ok = held.push(ev);
        source.assign(source.size(), 0xFF);  // the held copy is its own
        if (!ok) {
            // Refused only for want of room: the events are all taken, or the
            // bytes would not fit in one piece beside those held.
            ASSERT_TRUE(model.size() == 8 || bytesHeld + source.size() > 64 - 30) << "step " << step;
            ++refused;
            continue;
        }
        model.emplace_back(source.size(), mark);
        bytesHeld += source.size();
    }
    EXPECT_GT(refused, 0u);
    ASSERT_EQ(held.size(), model.size());
    held.clear();
    EXPECT_TRUE(held.empty());
}

// A piece as the encoder makes it ('h' a head, F0 ...; 'm' a middle; 't' a
// tail, ... F7; 'w' a whole message), or a real-time event 'r' or a control
// change 'c'; any case. Its data lives in `bytes`.
snd_seq_event_t pieceEvent(char piece, std::vector<std::uint8_t>& bytes) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    bytes = {0x01, 0x02};
    switch (std::tolower(piece)) {
        case 'h':
            bytes.insert(bytes.begin(), 0xF0);
            break;
        case 't':
            bytes.push_back(0xF7);
            break;
        case 'w':
            bytes = {0xF0, 0x01, 0xF7};
            break;
        case 'r':
            bytes = {0xF8};
            ev.type = SND_SEQ_EVENT_CLOCK;
            return ev;
        case 'c':
            bytes = {0xB0, 0x07, 0x01};
            snd_seq_ev_set_controller(&ev, 0, 7, 1);
            return ev;
        default:
            break;
    }
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(bytes.size()), bytes.data());
    return ev;
}

TEST(AlsaSysexCut, ASystemExclusiveThatLostAPieceRefusesTheRestOfItselfAndNothingElse) {
    // An upper-case piece is lost on its way. Expected: which of them are refused.
    struct Case {
        std::string pieces;
        std::string refused;
    };
    const Case cases[] = {
        {"hmmt", "...."},   {"hMmt", "..xx"},
        {"Hmt", ".xx"},     {"hMrmtw", "..-xx."},  // a real-time event between pieces is not part of the message
        {"hMmcw", "..x.."},                        // a new message after an interrupted one goes
        {"hMhmt", "....."},                        // the next message begins afresh
        {"hmTw", "...."},                          // nothing follows a lost tail
        {"W", "."},
    };
    for (const auto& c : cases) {
        AlsaSysexCut cut;
        std::string refused;
        for (char piece : c.pieces) {
            std::vector<std::uint8_t> bytes;
            const auto ev = pieceEvent(piece, bytes);
            const bool no = cut.refuses(ev);
            refused += no ? 'x' : (std::tolower(piece) == 'r' ? '-' : '.');
            if (!no && std::isupper(static_cast<unsigned char>(piece))) cut.lost(ev);
        }
        EXPECT_EQ(refused, c.refused) << c.pieces;
    }
}

TEST(AlsaIncomingSysex, AMessageUnderWayWhenTheKernelOverranAndAPieceWithoutItsHeadAreRefused) {
    // Space-separated: a piece as above, after the number of its sender (1
    // when none), or '!', the kernel's overrun. Expected: for each piece,
    // whether it is refused.
    struct Case {
        std::string pieces;
        std::string refused;
    };
    const Case cases[] = {
        {"h m t w", "...."},
        {"h m ! m t w", "..xx."},
        {"h ! h m t", "...."},          // the next message begins afresh
        {"h m t ! m", "...x"},          // a piece without its head, as after a lost head
        {"m t", "xx"},                  // we began to listen in the middle of a message
        {"h r m t", "...."},            // a real-time event between pieces is not part of the message
        {"h c m t", "..xx"},            // any other event ends the message under way
        {"1h 2h ! 1m 2w 1t", "..x.x"},  // each sender's message is its own; a whole one ends the cut one
        {"1h 2m 1t", ".x."},
        {"! h m t", "..."},
        {"w ! w", ".."},
        // '!N': copies of client N's events were lost; the senders here are of client 20.
        {"h !21 m t", "..."},
        {"h !20 m t", ".xx"},
    };
    for (const auto& c : cases) {
        AlsaIncomingSysex incoming;
        std::string refused;
        std::istringstream tokens(c.pieces);
        for (std::string token; tokens >> token;) {
            if (token.front() == '!') {
                incoming.overran(token.size() > 1 ? std::stoi(token.substr(1)) : -1);
                continue;
            }
            std::vector<std::uint8_t> bytes;
            auto ev = pieceEvent(token.back(), bytes);
            ev.source = {20, static_cast<unsigned char>(token.size() > 1 ? token[0] - '0' : 1)};
            ev.dest = {128, 0};
            refused += incoming.refuses(ev, bytes) ? 'x' : '.';
        }
        EXPECT_EQ(refused, c.refused) << c.pieces;
    }
}

// The input thread's pace: up to 20 ms between takes at a player's
// rate, shorter as the rate rises, none for sparse messages or under a
// burst, and none while a prompt port is fed.
TEST(AlsaInputPace, WaitsBetweenTakesOnlyWhileTheKernelCannotGatherMoreThanItsShare) {
    using namespace std::chrono;
    using Clock = AlsaInputPace::Clock;
    const Clock::time_point t0{seconds(100)};
    struct Case {
        const char* what;
        microseconds since;  // since the last take that brought events
        std::size_t events;
        bool prompt;
        microseconds wait;
    };
    const Case cases[] = {
        {"a lone message after quiet", seconds(1), 1, false, microseconds(0)},
        {"sparse messages", AlsaInputPace::kPace, 1, false, microseconds(0)},
        {"one every 2 ms", microseconds(2000), 1, false, AlsaInputPace::kPace},
        {"a chord after quiet", seconds(1), 3, false, AlsaInputPace::kPace},
        {"a thousand a second", microseconds(5000), 5, false, AlsaInputPace::kPace},
        {"eighty thousand a second", microseconds(5000), 400, false, microseconds(6250)},
        {"two hundred thousand: the wait shrinks", microseconds(2000), 400, false, microseconds(2500)},
        {"a burst: its share or more at once", microseconds(500), 500, false, microseconds(0)},
        {"nothing came", microseconds(5000), 0, false, microseconds(0)},
        {"a prompt port fed", microseconds(5000), 5, true, microseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AlsaInputPace pace(500);
        pace.took(t0, 1, false);
        pace.took(t0 + c.since, c.events, c.prompt);
        const auto expected = std::min<Clock::duration>(c.wait, AlsaInputPace::kPace);
        EXPECT_EQ(pace.nextTake() - (t0 + c.since), expected);
        // The watcher lets a wait on time, or a little late, take first.
        EXPECT_EQ(pace.watchAfter(milliseconds(10)), std::max<Clock::duration>(milliseconds(10), 2 * expected));
    }
    // A prompt port keeps the pace off while it is fed, and a while after.
    AlsaInputPace pace(500);
    pace.took(t0, 5, true);
    pace.took(t0 + milliseconds(100), 5, false);
    EXPECT_EQ(pace.nextTake(), t0 + milliseconds(100));
    pace.took(t0 + AlsaInputPace::kPromptHold + milliseconds(5), 5, false);
    EXPECT_EQ(pace.nextTake(), t0 + AlsaInputPace::kPromptHold + milliseconds(5) + AlsaInputPace::kPace);

    // While a prompt port exists, its first event after a quiet spell may
    // wait for a take: the waits are short, and a message every 10 ms is sparse.
    using Readers = AlsaInputPace::Readers;
    AlsaInputPace withPort(500);
    withPort.took(t0, 1, false, Readers::prompt);
    withPort.took(t0 + milliseconds(5), 5, false, Readers::prompt);
    EXPECT_EQ(withPort.nextTake(), t0 + milliseconds(5) + AlsaInputPace::kPromptPortPace);
    withPort.took(t0 + milliseconds(15), 1, false, Readers::prompt);
    EXPECT_EQ(withPort.nextTake(), t0 + milliseconds(15));

    // Patient readers alone: a thousand a second is taken a tenth of a
    // second at a time, a message every 0.1 s is sparse, and the share of
    // the pool still bounds the wait.
    AlsaInputPace patient(500);
    patient.took(t0, 1, false, Readers::patient);
    patient.took(t0 + milliseconds(5), 5, false, Readers::patient);
    EXPECT_EQ(patient.nextTake(), t0 + milliseconds(5) + AlsaInputPace::kPatientPace);
    EXPECT_EQ(patient.watchAfter(milliseconds(10)), 2 * AlsaInputPace::kPatientPace);
    patient.took(t0 + milliseconds(105), 1, false, Readers::patient);
    EXPECT_EQ(patient.nextTake(), t0 + milliseconds(105));
    patient.took(t0 + milliseconds(110), 400, false, Readers::patient);
    EXPECT_EQ(patient.nextTake(), t0 + milliseconds(110) + microseconds(6250));
    // A reader that looks again: the next wait is the usual one.
    patient.took(t0 + milliseconds(115), 5, false, Readers::looking);
    EXPECT_EQ(patient.nextTake(), t0 + milliseconds(115) + AlsaInputPace::kPace);
}

TEST(AlsaUniqueID, DerivedFromNamesStablyAndDistinctly) {
    const auto a = deriveAlsaUniqueID("USB Keys", "USB Keys MIDI 1", EndpointKind::source);
    EXPECT_EQ(a, deriveAlsaUniqueID("USB Keys", "USB Keys MIDI 1", EndpointKind::source));
    EXPECT_NE(a, 0);
    EXPECT_NE(a, deriveAlsaUniqueID("USB Keys", "USB Keys MIDI 1", EndpointKind::destination));
    EXPECT_NE(a, deriveAlsaUniqueID("USB Keys", "USB Keys MIDI 2", EndpointKind::source));
    EXPECT_NE(deriveAlsaUniqueID("ab", "c", EndpointKind::source), deriveAlsaUniqueID("a", "bc", EndpointKind::source));
}

TEST(AlsaUniqueID, CollisionsMoveLaterEntriesAroundFixedOnes) {
    std::vector<UniqueID> ids{5, 5, 6, -1, 0};
    resolveUniqueIDCollisions(ids);
    EXPECT_EQ(ids, (std::vector<UniqueID>{5, 6, 7, -1, 1}));

    std::vector<UniqueID> withFixed{9, 9};
    resolveUniqueIDCollisions(withFixed, {false, true});
    EXPECT_EQ(withFixed, (std::vector<UniqueID>{10, 9}));
}

TEST(AlsaMidiBackend, VirtualPortsRoundTripThroughTheSequencer) {
    if (!MidiSystem::sequencerDevicePresent())
        GTEST_SKIP() << "no ALSA sequencer device (/dev/snd/seq) on this machine";
    auto backend = AlsaMidiBackend::open("Quorvane test");
    ASSERT_TRUE(backend.ok()) << backend.error().message;
    auto& midi = *backend.value();
    auto client = midi.createClient("test", nullptr);
    ASSERT_TRUE(client.ok());
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint8_t> got;
    ThreadPriority priority;
    auto dest = midi.createVirtualDestination(*client, "QV dest", [&](const PacketListView& list) {
        std::lock_guard lock(m);
        priority = currentThreadPriority();
        for (const Packet& p : list) got.insert(got.end(), p.data.begin(), p.data.end());
        cv.notify_all();
    });
    ASSERT_TRUE(dest.ok()) << dest.error().message;
    auto out = midi.createOutputPort(*client, "out");
    ASSERT_TRUE(out.ok());
    PacketListBuilder builder;
    builder.add(0, std::vector<std::uint8_t>{0x90, 60, 100});
    ASSERT_TRUE(midi.send(*out, dest->ref, builder.view()).ok());
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= 3; }));
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(priority, permittedThreadPriority()) << describe(priority);  // a raised MIDI thread
    // The port's owning program is the client's process.
    EXPECT_EQ(midi.stringProperty(dest->ref, Property::driverOwner).value(), "pid:" + std::to_string(::getpid()));
}

}  // namespace
}  // namespace qv::midi
