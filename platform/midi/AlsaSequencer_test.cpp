// The ALSA back end against the kernel's sequencer and ALSA's own programs
// (aconnect, aseqdump, aplaymidi, amidi), as a musician's desktop has them.
// They run in the rig (tools/alsa-tests.sh): "Midi Through" (14:0) and four
// snd-virmidi ports whose raw devices hw:0,0..0,3 act as hardware MIDI
// interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "platform/midi/AlsaInputDrain.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/AlsaUniqueID.h"
#include "platform/midi/testing/AlsaPeer.h"
#include "platform/midi/testing/AlsaRig.h"
#include "platform/runtime/RunLoop.h"

namespace qv::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::eventually;
using testing::Child;
using testing::runProgram;
using testing::ScratchDir;

constexpr const char* kHolderEnv = "QV_ALSA_PORT_HOLDER";

// In a copy of this test program started with QV_ALSA_PORT_HOLDER=<name>:
// a client of that name with a virtual output and input, which says "ready",
// plays a note out of its output until SIGUSR1 asks it to leave in order.
std::atomic<bool> gHolderLeave{false};
const bool gHolderRan = [] {
    const char* name = std::getenv(kHolderEnv);
    if (!name) return false;
    ::signal(SIGUSR1, [](int) { gHolderLeave = true; });
    auto backend = AlsaMidiBackend::open(name);
    if (!backend) std::_Exit(2);
    auto& midi = *backend.value();
    auto client = midi.createClient(name, nullptr);
    auto out = midi.createVirtualSource(*client, "Virtual Output 1");
    auto in = midi.createVirtualDestination(*client, "Virtual Input 1", [](const PacketListView&) {});
    if (!client || !out || !in) std::_Exit(3);
    std::printf("ready\n");
    std::fflush(stdout);
    PacketListBuilder note;
    note.add(0, Bytes{0x90, 60, 100});
    while (!gHolderLeave) {
        (void)midi.received(out->ref, note.view());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a player's pace, not a wait
    }
    backend.value().reset();
    std::_Exit(0);
}();

std::string hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

std::string withoutSpace(std::string text) {
    std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    return text;
}

Bytes sysex(std::size_t dataBytes) {
    Bytes out{0xF0};
    for (std::size_t i = 0; i < dataBytes; ++i) out.push_back(static_cast<std::uint8_t>(i % 0x80));
    out.push_back(0xF7);
    return out;
}

// A standard MIDI file, format 0: each event one tick after the last, at 480
// ticks to a 1 ms beat, so it plays at once.
Bytes midiFile(const std::vector<Bytes>& events) {
    auto vlq = [](std::size_t n, Bytes& out) {
        Bytes tmp{static_cast<std::uint8_t>(n & 0x7F)};
        while (n > 0x7F) {
            n >>= 7;
            tmp.insert(tmp.begin(), static_cast<std::uint8_t>((n & 0x7F) | 0x80));
        }
        out.insert(out.end(), tmp.begin(), tmp.end());
    };
    Bytes track{0x00, 0xFF, 0x51, 0x03, 0x00, 0x03, 0xE8};  // tempo: 1000 us a beat
    for (const auto& e : events) {
        vlq(1, track);
        if (e.front() == 0xF0) {
            track.push_back(0xF0);
            vlq(e.size() - 1, track);
            track.insert(track.end(), e.begin() + 1, e.end());
        } else {
            track.insert(track.end(), e.begin(), e.end());
        }
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto n = static_cast<std::uint32_t>(track.size());
    for (int shift : {24, 16, 8, 0}) file.push_back(static_cast<std::uint8_t>(n >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `n` control changes numbered on from `next` in their channel, controller
// and value, as a receiver peer counts them.
PacketListBuilder numberedControls(long& next, long n) {
    PacketListBuilder list;
    for (long k = 0; k < n; ++k, ++next)
        list.add(0, Bytes{static_cast<std::uint8_t>(0xB0 | (next >> 14)), static_cast<std::uint8_t>((next >> 7) & 0x7F),
                          static_cast<std::uint8_t>(next & 0x7F)});
    return list;
}

// Collects what a callback receives: packet by packet, and all bytes in a row.
struct Received {
    std::mutex mutex;
    std::vector<Bytes> packets;
    void add(const PacketListView& list) {
        std::lock_guard lock(mutex);
        for (const Packet& p : list) packets.emplace_back(p.data.begin(), p.data.end());
    }
    Bytes bytes() {
        std::lock_guard lock(mutex);
        Bytes out;
        for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    std::size_t byteCount() { return bytes().size(); }
    void clear() {
        std::lock_guard lock(mutex);
        packets.clear();
    }
};

// A sequencer client of the test's own, closed at the end of its scope;
// null when it could not be opened.
class OwnClient {
public:
    OwnClient(int streams, const char* name, int mode = SND_SEQ_NONBLOCK) {
        if (snd_seq_open(&seq_, "default", streams, mode) < 0)
            seq_ = nullptr;
        else if (name)
            snd_seq_set_client_name(seq_, name);
    }
    ~OwnClient() {
        if (seq_) snd_seq_close(seq_);
    }
    OwnClient(const OwnClient&) = delete;
    OwnClient& operator=(const OwnClient&) = delete;
    snd_seq_t* get() const { return seq_; }

private:
    snd_seq_t* seq_ = nullptr;
};

// Disposes of a port at the end of its scope: made after the locals its
// callback writes to, it goes before them.
struct PortDisposal {
    MidiBackend& midi;
    PortRef port;
    ~PortDisposal() { (void)midi.disposePort(port); }
};

// A run loop running on a thread of its own until the end of its scope.
struct LoopThread {
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::thread thread{[l = loop] { l->run(); }};
    LoopThread() = default;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread() {
        loop->stop();
        if (thread.joinable()) thread.join();
    }
};

// A reader held up until the test lets it go. Its callback calls wait()
// with the gate's mutex locked; the guard of letGoAtEnd(), made after the
// port, lets it go however the test ends, before the port goes.
class ReaderGate {
public:
    std::mutex mutex;  // the reader's, and what it writes for the test

    // In the reader, with `lock` holding `mutex`: tells that it came, and waits until let go.
    void wait(std::unique_lock<std::mutex>& lock) {
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
    }
    // Whether the reader came within `seconds`.
    bool entered(double seconds) {
        std::unique_lock lock(mutex);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return entered_; });
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            held_ = false;
        }
        cv_.notify_all();
    }
    struct Guard {
        ReaderGate& gate;
        ~Guard() { gate.letGo(); }
    };
    [[nodiscard]] Guard letGoAtEnd() { return Guard{*this}; }

private:
    std::condition_variable cv_;
    bool held_ = true, entered_ = false;
};

class AlsaSequencerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_ALSA_RIG();
        auto opened = AlsaMidiBackend::open("Quorvane test");
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        backend = std::move(opened.value());
        auto made = backend->createClient("test", [this](const Notification& n) {
            std::lock_guard lock(mutex);
            notes.push_back(n);
        });
        ASSERT_TRUE(made.ok());
        client = *made;
    }
    // The back end goes first: its callbacks write to the members below.
    void TearDown() override { backend.reset(); }

    // The endpoint of that kind and name, 0 when none.
    EndpointRef find(EndpointKind kind, const std::string& name) {
        for (auto ref : kind == EndpointKind::source ? backend->sources() : backend->destinations())
            if (auto n = backend->stringProperty(ref, Property::name); n && *n == name) return ref;
        return 0;
    }
    EndpointRef waitFor(EndpointKind kind, const std::string& name) {
        EndpointRef ref = 0;
        (void)eventually([&] { return (ref = find(kind, name)) != 0; });
        return ref;
    }
    bool notified(NotificationID id, EndpointRef ref) {
        std::lock_guard lock(mutex);
        return std::any_of(notes.begin(), notes.end(), [&](const Notification& n) {
            return n.messageID == static_cast<std::int32_t>(id) && n.object == ref;
        });
    }
    std::string aconnectList() { return runProgram({"aconnect", "-l"}, dir / "aconnect.txt").second; }
    // "client:port" of a port named `port` of the client named `clientName`, per `aconnect -l`.
    std::string addressOf(const std::string& clientName, const std::string& port) {
        std::string address;
        (void)eventually([&] {
            std::stringstream lines(aconnectList());
            std::string line, clientNo;
            const std::regex clientLine("^client ([0-9]+): '(.*)' .*");
            const std::regex portLine("^ +([0-9]+) '(.*)'.*");
            std::smatch m;
            while (std::getline(lines, line)) {
                if (std::regex_match(line, m, clientLine))
                    clientNo = m[2] == clientName ? m[1].str() : "";
                else if (!clientNo.empty() && std::regex_match(line, m, portLine) &&
                         withoutSpace(m[2]) == withoutSpace(port))
                    address = clientNo + ":" + m[1].str();
            }
            return !address.empty();
        });
        return address;
    }
    std::string ourAddress(const std::string& port) { return addressOf("Quorvane test", port); }
    // aseqdump with its own port, once it waits for data.
    std::unique_ptr<Child> aseqdump(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{"stdbuf", "-oL", "aseqdump"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<Child>(argv, dir / ("aseqdump" + std::to_string(++dumps) + ".txt"));
        EXPECT_TRUE(eventually([&] { return child->output().find("Waiting for data") != std::string::npos; }))
            << child->output();
        return child;
    }
    void sendHex(const std::string& device, const std::string& hexBytes) {
        auto [code, out] = runProgram({"amidi", "-p", device, "--send-hex", hexBytes}, dir / "amidi.txt");
        ASSERT_EQ(code, 0) << out;
    }

    ScratchDir dir;
    std::shared_ptr<AlsaMidiBackend> backend;
    ClientRef client = 0;
    std::mutex mutex;
    std::vector<Notification> notes;
    int dumps = 0;
};

TEST_F(AlsaSequencerTest, ListsMidiThroughAndVirmidiPortsWithTheirNamesAndFields) {
    struct Expect {
        std::string port, client;
    };
    const Expect expected[] = {{"Midi Through Port-0", "Midi Through"},
                               {"VirMIDI 0-0", "Virtual Raw MIDI 0-0"},
                               {"VirMIDI 0-1", "Virtual Raw MIDI 0-1"},
                               {"VirMIDI 0-2", "Virtual Raw MIDI 0-2"},
                               {"VirMIDI 0-3", "Virtual Raw MIDI 0-3"}};
    std::set<UniqueID> ids;
    for (const auto kind : {EndpointKind::source, EndpointKind::destination}) {
        for (const auto& e : expected) {
            SCOPED_TRACE(e.port);
            const auto ref = find(kind, e.port);
            ASSERT_NE(ref, 0u);
            EXPECT_EQ(backend->stringProperty(ref, Property::displayName).value(), e.port);
            EXPECT_EQ(backend->stringProperty(ref, Property::model).value(), e.client);
            // The sequencer knows no maker or driver: the lists show them empty.
            EXPECT_EQ(backend->stringProperty(ref, Property::manufacturer).error().code, status::unknownProperty);
            EXPECT_EQ(backend->stringProperty(ref, Property::driverOwner).error().code, status::unknownProperty);
            const auto id = backend->integerProperty(ref, Property::uniqueID).value();
            EXPECT_EQ(id, deriveAlsaUniqueID(e.client, e.port, kind));
            EXPECT_EQ(backend->findByUniqueID(id).value(), (FoundObject{ref, kind}));
            ids.insert(id);
        }
    }
    EXPECT_EQ(ids.size(), 10u);
    // Our own working ports are not endpoints: only the virtual ones are.
    for (auto ref : backend->sources())
        EXPECT_NE(backend->stringProperty(ref, Property::model).value(), "Quorvane test");
}

TEST_F(AlsaSequencerTest, AClientStartedLaterAppearsAndGoesWhenKilledAndNoCallbackRunsAfterDispose) {
    auto dump = aseqdump();
    const auto ref = waitFor(EndpointKind::destination, "aseqdump");
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(backend->stringProperty(ref, Property::model).value(), "aseqdump");
    EXPECT_TRUE(eventually([&] { return notified(NotificationID::objectAdded, ref); }));
    EXPECT_TRUE(eventually([&] { return notified(NotificationID::setupChanged, 0); }));

    dump->signal(SIGKILL);
    dump->wait();
    EXPECT_TRUE(eventually([&] { return notified(NotificationID::objectRemoved, ref); }));
    EXPECT_EQ(find(EndpointKind::destination, "aseqdump"), 0u);

    // A second client still hears of the next change; the disposed one does not.
    std::atomic<int> second{0};
    auto other = backend->createClient("other", [&](const Notification&) { ++second; });
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(backend->disposeClient(client).ok());
    std::size_t before;
    {
        std::lock_guard lock(mutex);
        before = notes.size();
    }
    auto again = aseqdump();
    EXPECT_NE(waitFor(EndpointKind::destination, "aseqdump"), 0u);
    EXPECT_TRUE(eventually([&] { return second > 0; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(notes.size(), before);
    }
    // Its callback counts into this frame: disposed, none runs once the test returns.
    EXPECT_TRUE(backend->disposeClient(*other).ok());
}

TEST_F(AlsaSequencerTest, ReceivesEveryKindOfMessageWrittenToARawDeviceInOrderAndSysexWhole) {
    Received got;
    auto port = backend->createInputPort(client, "in", [&](const PacketListView& l, void*) { got.add(l); });
    ASSERT_TRUE(port.ok());
    const auto source = find(EndpointKind::source, "VirMIDI 0-0");
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(backend->connectSource(*port, source, nullptr).ok());

    // Every kind as a keyboard or interface sends it, status bytes in full.
    const std::string kinds =
        "80 3C 00 90 3C 64 A0 3C 20 B0 07 5A C0 05 D0 40 E0 00 40 F1 10 F2 10 20 F3 05 F6 "
        "F8 FA FB FC FE FF F0 7E 7F 06 01 F7";
    sendHex("hw:0,0", kinds);
    EXPECT_TRUE(eventually([&] { return got.byteCount() >= withoutSpace(kinds).size() / 2; }));
    EXPECT_EQ(hex(got.bytes()), withoutSpace(kinds));

    // The raw device hands the sequencer its bytes at once, not at the
    // cable's pace, and the kernel drops what our pool cannot hold. A reader
    // starved by a loaded machine may lose part of the largest message, and
    // must then say so: a counted overrun earns another try, a silent loss
    // fails.
    const Bytes marker{0x90, 0x3D, 0x01};
    for (std::size_t size : {1u, 256u, 4096u, 65536u}) {
        SCOPED_TRACE(size);
        const Bytes message = sysex(size);
        writeFile(dir / "sysex.syx", message);
        bool whole = false;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            SCOPED_TRACE(attempt);
            got.clear();
            const auto overrunsBefore = backend->inputOverruns();
            auto [code, out] = runProgram({"amidi", "-p", "hw:0,0", "-s", (dir / "sysex.syx").string()}, dir / "a.txt");
            ASSERT_EQ(code, 0) << out;
            const auto overran = [&] { return backend->inputOverruns() != overrunsBefore; };
            ASSERT_TRUE(eventually([&] { return got.byteCount() >= message.size() || overran(); }))
                << got.byteCount() << " bytes, no overrun counted";
            whole = got.bytes() == message;
            if (whole) break;
            ASSERT_TRUE(overran()) << got.byteCount() << " bytes, no overrun counted";
            // What the kernel kept of this try is read before the next starts.
            sendHex("hw:0,0", hex(marker));
            ASSERT_TRUE(eventually([&] {
                const Bytes b = got.bytes();
                return b.size() >= marker.size() && std::equal(marker.rbegin(), marker.rend(), b.rbegin());
            }));
            std::printf("%zu-byte message: the reader overran on try %d (%zu bytes came)\n", size, attempt,
                        got.byteCount());
        }
        EXPECT_TRUE(whole);
    }
}

// Read late and together, events keep the times they reached us at: a
// program sends ten notes 5 ms apart to our input while its reader is held
// up by the first, so the other nine are read in one go; each still bears a
// time within its own send.
TEST_F(AlsaSequencerTest, EventsReadTogetherKeepTheTimesTheyArrivedAt) {
    constexpr int kNotes = 10;
    auto sender = AlsaMidiBackend::open("Quorvane timed");
    ASSERT_TRUE(sender.ok());
    auto senderClient = sender.value()->createClient("timed", nullptr);
    auto out = sender.value()->createVirtualSource(*senderClient, "Timed Out");
    ASSERT_TRUE(out.ok());
    ReaderGate gate;
    std::vector<clock::HostTime> times;
    auto port = backend->createInputPort(client, "in", [&](const PacketListView& list, void*) {
        std::unique_lock lock(gate.mutex);
        for (const Packet& p : list) times.push_back(p.timeStamp);
        gate.wait(lock);
    });
    ASSERT_TRUE(port.ok());
    const auto letGo = gate.letGoAtEnd();
    const auto source = waitFor(EndpointKind::source, "Timed Out");
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(backend->connectSource(*port, source, nullptr).ok());
    std::vector<std::pair<clock::HostTime, clock::HostTime>> sends;  // before and after each
    for (int i = 0; i < kNotes; ++i) {
        PacketListBuilder note;
        note.add(0, Bytes{0x90, static_cast<std::uint8_t>(60 + i), 100});
        const auto before = clock::hostTimeNow();
        ASSERT_TRUE(sender.value()->received(out->ref, note.view()).ok());
        sends.emplace_back(before, clock::hostTimeNow());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a player's spacing, not a wait
    }
    // The reader stays held well past the last send, so a read time would be
    // far off every held note's send, while an arrival stamp is off only by
    // the lateness of the sequencer's timer ticks: a millisecond or so in a
    // quiet guest, tens of them when its host is loaded.
    constexpr clock::HostTime kHold = 300'000'000;
    constexpr clock::HostTime kSlack = kHold / 3;
    while (clock::hostTimeNow() < sends.back().second + kHold)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gate.letGo();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(gate.mutex);
        return times.size() >= kNotes;
    }));
    std::lock_guard lock(gate.mutex);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kNotes));
    std::string offsets;
    for (int i = 0; i < kNotes; ++i)
        offsets +=
            " " + std::to_string((static_cast<long long>(times[i]) - static_cast<long long>(sends[i].first)) / 1000);
    std::printf("stamps after the sends' start, us:%s\n", offsets.c_str());
    for (int i = 0; i < kNotes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(times[i] + kSlack, sends[i].first);
        EXPECT_LE(times[i], sends[i].second + kSlack)
            << "read, not arrival, time: " << (times[i] - sends[i].second) / 1000 << " us after the send";
        if (i > 0) {
            EXPECT_LE(times[i - 1], times[i]);
        }
    }
}

// Whether the sequencer has a client of that number and name (aconnect
// lists none whose ports are all hidden).
bool hasClient(int number, const std::string& name) {
    const std::regex line("Client +" + std::to_string(number) + " : \"" + name + "\"");
    return std::regex_search(testing::readFile("/proc/asound/seq/clients"), line);
}

TEST_F(AlsaSequencerTest, APortMadeForARunLoopIsReadOnItsThreadByAClientNamedAsOursThatEndsWithTheLoop) {
    LoopThread looping;
    const auto& loop = looping.loop;
    Received got;
    std::atomic<int> offTheLoop{0};
    auto port = backend->createInputPortOnLoop(
        client, "Quorvane Input",
        [&](const PacketListView& l, void*) {
            if (!loop->isCurrentThread()) ++offTheLoop;
            got.add(l);
        },
        loop);
    ASSERT_TRUE(port.ok()) << port.error().message;
    const int reader = backend->alsaClientOfInputPort(*port);
    ASSERT_GE(reader, 0);
    EXPECT_NE(reader, backend->alsaClient());
    // Ours by name to other programs; no endpoint to our own lists.
    EXPECT_TRUE(hasClient(reader, "Quorvane test")) << testing::readFile("/proc/asound/seq/clients");
    for (auto ref : backend->sources())
        EXPECT_NE(backend->stringProperty(ref, Property::name).valueOr(""), "Quorvane Input");
    for (auto ref : backend->destinations())
        EXPECT_NE(backend->stringProperty(ref, Property::name).valueOr(""), "Quorvane Input");

    const auto source = find(EndpointKind::source, "VirMIDI 0-0");
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(backend->connectSource(*port, source, nullptr).ok());
    sendHex("hw:0,0", "90 3C 64 B0 07 5A 80 3C 00");
    EXPECT_TRUE(eventually([&] { return got.byteCount() >= 9; }));
    EXPECT_EQ(hex(got.bytes()), "903C64B0075A803C00");
    EXPECT_EQ(offTheLoop.load(), 0);

    // Disconnected, it hears that source no more: what the next device sends arrives alone.
    ASSERT_TRUE(backend->disconnectSource(*port, source).ok());
    EXPECT_FALSE(backend->disconnectSource(*port, source).ok());
    const auto other = find(EndpointKind::source, "VirMIDI 0-2");
    ASSERT_TRUE(backend->connectSource(*port, other, nullptr).ok());
    got.clear();
    sendHex("hw:0,0", "90 3D 64");
    sendHex("hw:0,2", "90 3E 64");
    EXPECT_TRUE(eventually([&] { return got.byteCount() >= 3; }));
    EXPECT_EQ(hex(got.bytes()), "903E64");

    // A second port on the same loop shares its client; with the loop ended
    // and the ports gone, the client closes.
    auto second = backend->createInputPortOnLoop(
        client, "Quorvane Input", [](const PacketListView&, void*) {}, loop);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(backend->alsaClientOfInputPort(*second), reader);
    ASSERT_TRUE(backend->disposePort(*port).ok());
    EXPECT_TRUE(hasClient(reader, "Quorvane test"));
    loop->stop();
    looping.thread.join();
    ASSERT_TRUE(backend->disposePort(*second).ok());
    EXPECT_TRUE(eventually([&] { return !hasClient(reader, "Quorvane test"); }));
    EXPECT_EQ(offTheLoop.load(), 0);
}

TEST_F(AlsaSequencerTest, AMidiFilePlayedIntoOurVirtualDestinationArrivesEventForEvent) {
    Received got;
    auto dest =
        backend->createVirtualDestination(client, "Virtual Input 1", [&](const PacketListView& l) { got.add(l); });
    ASSERT_TRUE(dest.ok());
    const std::vector<Bytes> events{{0x90, 60, 100}, {0xB0, 7, 90},   {0xC1, 12},    {0xE2, 0x00, 0x40},
                                    {0xA0, 60, 33},  {0xD3, 64},      {0x80, 60, 0}, {0xF0, 0x43, 0x10, 0x7F, 0xF7},
                                    {0x94, 64, 1},   {0xBF, 64, 127}, {0x84, 64, 64}};
    writeFile(dir / "test.mid", midiFile(events));
    const auto address = ourAddress("Virtual Input 1");
    ASSERT_FALSE(address.empty()) << aconnectList();
    auto [code, out] = runProgram({"aplaymidi", "-p", address, (dir / "test.mid").string()}, dir / "play.txt");
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(got.mutex);
        return got.packets.size() >= events.size();
    }));
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.packets, events);
}

TEST_F(AlsaSequencerTest, SendsByteForByteToARawDeviceAndToAseqdump) {
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    const auto virmidi = find(EndpointKind::destination, "VirMIDI 0-1");
    ASSERT_NE(virmidi, 0u);
    Child raw({"stdbuf", "-o0", "amidi", "-p", "hw:0,1", "-d", "-a", "-c"}, dir / "raw.txt");  // with FE and F8
    ASSERT_TRUE(eventually([&] { return raw.holdsOpen("/dev/snd/midiC0D1"); }));
    const std::vector<Bytes> messages{
        {0x90, 60, 100},          {0x80, 60, 0}, {0xB5, 1, 64}, {0xCF, 3}, {0xE0, 0x7F, 0x7F}, {0xF8},
        {0xF0, 0x7D, 1, 2, 0xF7}, {0x90, 62, 1}};
    PacketListBuilder list;
    Bytes all;
    for (const auto& m : messages) {
        list.add(0, m);
        all.insert(all.end(), m.begin(), m.end());
    }
    // The device passes on what is sent once amidi reads, a moment after it opens it.
    PacketListBuilder probe;
    probe.add(0, Bytes{0xFE});
    ASSERT_TRUE(eventually([&] {
        (void)backend->send(*out, virmidi, probe.view());
        return eventually([&] { return !raw.output().empty(); }, 0.2);
    })) << raw.output();
    const auto probes = withoutSpace(raw.output()).size();
    ASSERT_TRUE(backend->send(*out, virmidi, list.view()).ok());
    EXPECT_TRUE(eventually([&] { return withoutSpace(raw.output()).size() >= probes + 2 * all.size(); }))
        << raw.output();
    // Probes first (more may have come after the first was seen), then the list as sent.
    auto dumped = withoutSpace(raw.output());
    while (dumped.starts_with("FE")) dumped.erase(0, 2);
    EXPECT_EQ(dumped, hex(all));

    // A port of ours that feeds one destination is heard by our listeners of it too.
    auto dump = aseqdump();
    const auto dumpPort = waitFor(EndpointKind::destination, "aseqdump");
    ASSERT_NE(dumpPort, 0u);
    Received heard;
    auto listener = backend->listenToDestination(dumpPort, [&](const PacketListView& l) { heard.add(l); });
    ASSERT_TRUE(listener.ok());
    auto toDump = backend->createOutputPort(client, "out 2");
    ASSERT_TRUE(toDump.ok());
    PacketListBuilder notes;
    notes.add(0, Bytes{0x90, 60, 100});
    notes.add(0, Bytes{0xB2, 7, 90});
    notes.add(0, Bytes{0xF0, 0x7D, 0x01, 0x02, 0xF7});
    EXPECT_TRUE(eventually([&] {
        // Until the listener has followed the subscription the first send makes.
        EXPECT_TRUE(backend->send(*toDump, dumpPort, notes.view()).ok());
        return eventually([&] { return heard.byteCount() >= 11; }, 0.5);
    }));
    EXPECT_EQ(hex(heard.bytes()).substr(0, 22), "903C64B2075AF07D0102F7");
    EXPECT_TRUE(eventually([&] { return dump->output().find("controller 7, value 90") != std::string::npos; }))
        << dump->output();
    const std::string printed = dump->output();
    EXPECT_NE(printed.find("Note on                 0, note 60, velocity 100"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Control change          2, controller 7, value 90"), std::string::npos) << printed;
    EXPECT_TRUE(backend->stopListening(*listener).ok());
}

TEST_F(AlsaSequencerTest, AProgramsVirtualPortsShowInAconnectDeliverAndGoWhenItExitsOrIsKilled) {
    for (const int ending : {SIGUSR1, SIGKILL}) {
        SCOPED_TRACE(ending == SIGKILL ? "killed" : "exits");
        const std::string name = "Quorvane holder";
        ::setenv(kHolderEnv, name.c_str(), 1);
        Child holder({"/proc/self/exe"}, dir / "holder.txt");
        ::unsetenv(kHolderEnv);
        ASSERT_TRUE(eventually([&] { return holder.output().find("ready") != std::string::npos; })) << holder.output();
        const auto output = addressOf(name, "Virtual Output 1");
        EXPECT_FALSE(output.empty()) << aconnectList();
        EXPECT_FALSE(addressOf(name, "Virtual Input 1").empty()) << aconnectList();
        // Listed here too, with the names given.
        EXPECT_NE(waitFor(EndpointKind::source, "Virtual Output 1"), 0u);
        EXPECT_NE(waitFor(EndpointKind::destination, "Virtual Input 1"), 0u);

        auto dump = aseqdump();
        const auto dumpAddress = addressOf("aseqdump", "aseqdump");
        auto [code, text] = runProgram({"aconnect", output, dumpAddress}, dir / "connect.txt");
        ASSERT_EQ(code, 0) << text;
        EXPECT_TRUE(eventually([&] { return dump->output().find("note 60, velocity 100") != std::string::npos; }));

        holder.signal(ending);
        const int st = holder.wait();
        if (ending == SIGUSR1) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << holder.output();
        }
        EXPECT_TRUE(eventually([&] { return aconnectList().find("'" + name + "'") == std::string::npos; }));
        EXPECT_TRUE(eventually([&] { return find(EndpointKind::source, "Virtual Output 1") == 0; }));
    }
}

TEST_F(AlsaSequencerTest, ConnectionsMadeByTheProgramAndFromOutsideAreSeenBothWays) {
    // Ours, seen by aconnect.
    Received got;
    auto port = backend->createInputPort(client, "in", [&](const PacketListView& l, void*) { got.add(l); });
    ASSERT_TRUE(port.ok());
    const auto source = find(EndpointKind::source, "VirMIDI 0-2");
    ASSERT_TRUE(backend->connectSource(*port, source, nullptr).ok());
    const std::string ours = std::to_string(backend->alsaClient()) + ":";
    auto connectedTo = [&](const std::string& list, const std::string& clientName) {
        // The lines under the client's port that name our client.
        const auto at = list.find("'" + clientName + "'");
        if (at == std::string::npos) return false;
        const auto next = list.find("\nclient ", at);
        const auto block = list.substr(at, next == std::string::npos ? std::string::npos : next - at);
        return block.find("Connecting To: " + ours) != std::string::npos ||
               block.find(", " + ours) != std::string::npos;
    };
    EXPECT_TRUE(connectedTo(aconnectList(), "Virtual Raw MIDI 0-2")) << aconnectList();
    ASSERT_TRUE(backend->disconnectSource(*port, source).ok());
    EXPECT_FALSE(connectedTo(aconnectList(), "Virtual Raw MIDI 0-2")) << aconnectList();

    // Made outside, seen by the program: what comes through it, and who feeds the destination.
    Received heard;
    auto dest =
        backend->createVirtualDestination(client, "Virtual Input 1", [&](const PacketListView& l) { got.add(l); });
    ASSERT_TRUE(dest.ok());
    auto listener = backend->listenToDestination(dest->ref, [&](const PacketListView& l) { heard.add(l); });
    ASSERT_TRUE(listener.ok());
    got.clear();
    const auto address = ourAddress("Virtual Input 1");
    auto [code, text] = runProgram({"aconnect", "Virtual Raw MIDI 0-3:0", address}, dir / "c.txt");
    ASSERT_EQ(code, 0) << text;
    sendHex("hw:0,3", "90 40 50");
    EXPECT_TRUE(eventually([&] { return got.byteCount() >= 3 && heard.byteCount() >= 3; }));
    EXPECT_EQ(hex(got.bytes()), "904050");
    EXPECT_EQ(hex(heard.bytes()), "904050");
    auto [code2, text2] = runProgram({"aconnect", "-d", "Virtual Raw MIDI 0-3:0", address}, dir / "d.txt");
    ASSERT_EQ(code2, 0) << text2;
    EXPECT_TRUE(backend->stopListening(*listener).ok());
}

TEST_F(AlsaSequencerTest, AListenerHearsWhatSubscribedSendersSendToAnotherProgramsDestination) {
    auto dump = aseqdump();
    const auto dumpAddress = addressOf("aseqdump", "aseqdump");
    const auto dest = waitFor(EndpointKind::destination, "aseqdump");
    ASSERT_NE(dest, 0u);
    auto aconnect = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "aconnect");
        auto [code, text] = runProgram(args, dir / "c.txt");
        EXPECT_EQ(code, 0) << text;
    };
    aconnect({"Virtual Raw MIDI 0-1:0", dumpAddress});  // before listening
    Received heard;
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    auto listener = backend->listenToDestination(dest, [&](const PacketListView& l) {
        if (stopped) ++afterStop;
        heard.add(l);
    });
    ASSERT_TRUE(listener.ok());
    aconnect({"Virtual Raw MIDI 0-0:0", dumpAddress});  // while listening: followed through the announcements
    sendHex("hw:0,1", "90 3C 64");
    EXPECT_TRUE(eventually([&] { return heard.byteCount() >= 3; }));
    EXPECT_TRUE(eventually([&] {
        sendHex("hw:0,0", "B0 07 5A");  // until the new subscription is followed
        return heard.bytes().size() >= 6 && hex(heard.bytes()).find("B0075A") != std::string::npos;
    }));
    EXPECT_EQ(hex(heard.bytes()).substr(0, 6), "903C64");
    EXPECT_NE(dump->output().find("controller 7, value 90"), std::string::npos);

    // A sender no longer subscribed is no longer heard; the other one still is.
    aconnect({"-d", "Virtual Raw MIDI 0-0:0", dumpAddress});
    heard.clear();
    EXPECT_TRUE(eventually([&] {
        sendHex("hw:0,0", "90 01 01");
        sendHex("hw:0,1", "90 02 02");
        const auto h = hex(heard.bytes());
        if (h.find("900202") == std::string::npos) return false;
        // Received before the unsubscription was followed: start over.
        if (h.find("900101") != std::string::npos) heard.clear();
        return h.find("900101") == std::string::npos;
    }));
    sendHex("hw:0,0", "90 01 01");
    sendHex("hw:0,1", "90 03 03");
    EXPECT_TRUE(eventually([&] { return hex(heard.bytes()).find("900303") != std::string::npos; }));
    EXPECT_EQ(hex(heard.bytes()).find("900101"), std::string::npos);

    ASSERT_TRUE(backend->stopListening(*listener).ok());
    stopped = true;
    sendHex("hw:0,1", "90 04 04");
    EXPECT_TRUE(eventually([&] { return dump->output().find("note 4, velocity 4") != std::string::npos; }));
    EXPECT_EQ(afterStop, 0);
    EXPECT_EQ(backend->stopListening(*listener).error().code, status::invalidPort);
}

// A destination fed in turn by two ports of another program and by our own
// sends: its listener hears each event once, each sender's in order, and
// what waited while it was busy comes in a list or two, not one per event.
TEST_F(AlsaSequencerTest, AListenerOfADestinationFedByManySendersInTurnHearsEachEventOnceInOrderAndInFewLists) {
    auto dump = aseqdump();
    const auto dumpAddress = addressOf("aseqdump", "aseqdump");
    const auto dest = waitFor(EndpointKind::destination, "aseqdump");
    ASSERT_NE(dest, 0u);
    const auto colon = dumpAddress.find(':');
    ASSERT_NE(colon, std::string::npos) << dumpAddress;
    // The other program: a client of the test's own, its ports subscribed to the destination.
    const OwnClient otherClient(SND_SEQ_OPEN_OUTPUT, "Other Sender", 0);
    snd_seq_t* const other = otherClient.get();
    ASSERT_NE(other, nullptr);
    int otherPorts[2];
    for (int& port : otherPorts) {
        port = snd_seq_create_simple_port(other, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_APPLICATION);
        ASSERT_GE(port, 0);
        ASSERT_EQ(snd_seq_connect_to(other, port, std::stoi(dumpAddress.substr(0, colon)),
                                     std::stoi(dumpAddress.substr(colon + 1))),
                  0);
    }
    // Delivered to every subscriber, our listener too, by the time it returns.
    const auto otherSends = [&](int port, std::uint8_t status, std::uint8_t n) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, otherPorts[port]);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        if (status == 0x90)
            snd_seq_ev_set_noteon(&ev, 0, n, 1);
        else
            snd_seq_ev_set_keypress(&ev, 0, n, 1);
        ASSERT_GE(snd_seq_event_output_direct(other, &ev), 0);
    };

    ReaderGate gate;
    std::vector<Bytes> heard;  // guarded by the gate's mutex
    int lists = 0;
    auto listener = backend->listenToDestination(dest, [&](const PacketListView& l) {
        std::unique_lock lock(gate.mutex);
        gate.wait(lock);
        ++lists;
        for (const Packet& p : l) heard.emplace_back(p.data.begin(), p.data.end());
    });
    ASSERT_TRUE(listener.ok());
    const auto letGo = gate.letGoAtEnd();
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    // The listener's first list holds its reader up while the rest comes.
    std::uint8_t first = 0;
    ASSERT_TRUE(eventually([&] {
        otherSends(0, 0x90, ++first);
        return gate.entered(0.5);
    }));
    // By sender: between senders the order is that of their times, as near
    // as the sequencer's stamps map onto our clock.
    std::map<std::uint8_t, std::vector<Bytes>> sent;
    constexpr std::uint8_t kRounds = 100;
    for (std::uint8_t n = 0; n < kRounds; ++n) {
        otherSends(0, 0x90, n);
        otherSends(1, 0xA0, n);
        const Bytes ours{0xB0, n, 2};
        PacketListBuilder list;
        list.add(0, ours);
        ASSERT_TRUE(backend->send(*out, dest, list.view()).ok());
        sent[0x90].push_back({0x90, n, 1});
        sent[0xA0].push_back({0xA0, n, 1});
        sent[0xB0].push_back(ours);
    }
    gate.letGo();
    const auto count = [&] {
        std::lock_guard lock(gate.mutex);
        return heard.size();
    };
    const std::size_t all = first + 3 * std::size_t{kRounds};
    EXPECT_TRUE(eventually([&] { return count() >= all; }));
    EXPECT_TRUE(eventually([&] { return dump->output().find("controller 99, value 2") != std::string::npos; }));
    EXPECT_TRUE(backend->stopListening(*listener).ok());
    ASSERT_EQ(heard.size(), all);
    // The notes sent until the reader was held came first.
    for (std::uint8_t n = 1; n <= first; ++n) EXPECT_EQ(heard[n - 1], (Bytes{0x90, n, 1}));
    std::map<std::uint8_t, std::vector<Bytes>> bySender;
    for (std::size_t i = first; i < heard.size(); ++i) bySender[heard[i][0]].push_back(heard[i]);
    EXPECT_EQ(bySender, sent);
    std::printf("the listener heard %zu events in %d lists\n", heard.size(), lists);
    EXPECT_LE(lists, 10);
}

// A port whose reader looks rarely (a loop watch with no table) is read a
// tenth of a second at a time, each message once and in order; made eager
// again, it is read at the usual pace.
TEST_F(AlsaSequencerTest, APatientReadersStreamComesWholeAndInOrderInListsATenthOfASecondApart) {
    auto sender = AlsaMidiBackend::open("Quorvane paced");
    ASSERT_TRUE(sender.ok());
    auto senderClient = sender.value()->createClient("paced", nullptr);
    auto out = sender.value()->createVirtualSource(*senderClient, "Paced Out");
    ASSERT_TRUE(out.ok());
    std::mutex m;
    std::vector<std::uint8_t> got;
    int lists = 0;
    auto port = backend->createInputPort(client, "in", [&](const PacketListView& l, void*) {
        std::lock_guard lock(m);
        ++lists;
        for (const Packet& p : l) got.push_back(p.data[1]);
    });
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(backend->setPatientReader(*port, true).ok());
    EXPECT_FALSE(backend->setPatientReader(*port + 1000, true).ok());
    const auto source = waitFor(EndpointKind::source, "Paced Out");
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(backend->connectSource(*port, source, nullptr).ok());
    // A thousand a second, a player's densest, for `n` messages; how many
    // lists they came in, and over how long.
    std::size_t sent = 0;
    const auto stream = [&](int n) {
        using namespace std::chrono;
        const int listsBefore = [&] {
            std::lock_guard lock(m);
            return lists;
        }();
        const auto start = steady_clock::now();
        for (int i = 0; i < n; ++i, ++sent) {
            std::this_thread::sleep_until(start + milliseconds(i));
            PacketListBuilder note;
            note.add(0, Bytes{0x90, static_cast<std::uint8_t>(sent % 128), 100});
            EXPECT_TRUE(sender.value()->received(out->ref, note.view()).ok());
        }
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(m);
            return got.size() >= sent;
        }));
        std::lock_guard lock(m);
        return std::pair{lists - listsBefore, duration_cast<milliseconds>(steady_clock::now() - start)};
    };
    const auto [patientLists, patientTook] = stream(600);
    ASSERT_TRUE(backend->setPatientReader(*port, false).ok());
    (void)stream(1);  // the wait set while patient ends
    const auto [eagerLists, eagerTook] = stream(600);
    std::printf("patient: %d lists in %lld ms; eager: %d lists in %lld ms\n", patientLists,
                static_cast<long long>(patientTook.count()), eagerLists, static_cast<long long>(eagerTook.count()));
    // After a take that brought messages, the next waits a tenth of a
    // second; only the first after a quiet spell is taken at once, so a
    // sender held up by a busy machine adds a list per tenth at most.
    EXPECT_LE(patientLists, 2 * (patientTook.count() / 100) + 2);
    std::lock_guard lock(m);
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 128) << i;
}

// Unbinding the virmidi card from its driver is what unplugging a USB
// interface does to the sequencer: the card disconnects, even while in use.
bool plugVirmidi(bool in) {
    const char* file =
        in ? "/sys/bus/platform/drivers/snd_virmidi/bind" : "/sys/bus/platform/drivers/snd_virmidi/unbind";
    std::ofstream out(file);
    out << "snd_virmidi.0";
    out.flush();
    return out.good();
}

// Plugs the card back whatever happens, for the tests that follow.
struct Replug {
    ~Replug() {
        if (::access("/dev/snd/midiC0D0", F_OK) != 0) (void)plugVirmidi(true);
    }
};

TEST_F(AlsaSequencerTest, AnUnpluggedDeviceIsGoneAndWhenBackHasItsUniqueIDAgainAndDelivers) {
    Received got;
    auto port = backend->createInputPort(client, "in", [&](const PacketListView& l, void*) { got.add(l); });
    ASSERT_TRUE(port.ok());
    const auto before = find(EndpointKind::source, "VirMIDI 0-0");
    ASSERT_NE(before, 0u);
    const auto idBefore = backend->integerProperty(before, Property::uniqueID);
    ASSERT_TRUE(idBefore.ok()) << idBefore.error().message;
    const auto id = idBefore.value();
    ASSERT_TRUE(backend->connectSource(*port, before, nullptr).ok());

    const Replug replug;
    ASSERT_TRUE(plugVirmidi(false));
    EXPECT_TRUE(eventually([&] { return notified(NotificationID::objectRemoved, before); }));
    EXPECT_EQ(find(EndpointKind::source, "VirMIDI 0-0"), 0u);
    EXPECT_FALSE(backend->findByUniqueID(id).ok());
    // Sending to a destination that went away fails cleanly.
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    PacketListBuilder note;
    note.add(0, Bytes{0x90, 60, 1});
    EXPECT_FALSE(backend->send(*out, before, note.view()).ok());

    ASSERT_TRUE(plugVirmidi(true));
    const auto after = waitFor(EndpointKind::source, "VirMIDI 0-0");
    ASSERT_NE(after, 0u);
    const auto idAfter = backend->integerProperty(after, Property::uniqueID);
    ASSERT_TRUE(idAfter.ok()) << idAfter.error().message;
    EXPECT_EQ(idAfter.value(), id);  // the same device by name
    const auto found = backend->findByUniqueID(id);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found.value().ref, after);
    EXPECT_TRUE(eventually([&] { return notified(NotificationID::objectAdded, after); }));
    const auto connected = backend->connectSource(*port, after, nullptr);
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    sendHex("hw:0,0", "90 3C 64");
    EXPECT_TRUE(eventually([&] { return got.byteCount() >= 3; }));
    EXPECT_EQ(hex(got.bytes()), "903C64");
}

// A device unplugged and back before the sequencer's word of it is read (the
// input thread busy meanwhile) is listed only once that word is read: a
// scan that finds it back early must not list it under a reference its
// exit, still to be read, takes away (a MIDI In bound to it would hear
// nothing).
TEST_F(AlsaSequencerTest, ADeviceBackBeforeItsExitIsReadIsListedOnlyAfterAndDelivers) {
    ReaderGate gate;
    auto stall = backend->createInputPort(client, "stall", [&](const PacketListView&, void*) {
        std::unique_lock lock(gate.mutex);
        gate.wait(lock);
    });
    ASSERT_TRUE(stall.ok());
    const Replug replug;
    const auto letGo = gate.letGoAtEnd();
    Received got;
    auto port = backend->createInputPort(client, "in", [&](const PacketListView& l, void*) { got.add(l); });
    ASSERT_TRUE(port.ok());
    const auto before = find(EndpointKind::source, "VirMIDI 0-0");
    ASSERT_NE(before, 0u);
    ASSERT_TRUE(backend->connectSource(*port, before, nullptr).ok());

    // The input thread is held in a read of Midi Through's echo.
    const auto through = find(EndpointKind::source, "Midi Through Port-0");
    const auto throughIn = find(EndpointKind::destination, "Midi Through Port-0");
    ASSERT_NE(through, 0u);
    ASSERT_NE(throughIn, 0u);
    ASSERT_TRUE(backend->connectSource(*stall, through, nullptr).ok());
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    PacketListBuilder note;
    note.add(0, Bytes{0x90, 60, 1});
    ASSERT_TRUE(backend->send(*out, throughIn, note.view()).ok());
    ASSERT_TRUE(gate.entered(20));

    // Scans on another thread see the device go, then come back.
    const auto inKernel = [] {
        return testing::readFile("/proc/asound/seq/clients").find("Virtual Raw MIDI 0-0") != std::string::npos;
    };
    ASSERT_TRUE(plugVirmidi(false));
    ASSERT_TRUE(eventually([&] { return !inKernel(); }));
    ASSERT_TRUE(backend->createVirtualSource(client, "Nudge 1").ok());  // a scan
    EXPECT_EQ(find(EndpointKind::source, "VirMIDI 0-0"), 0u);
    ASSERT_TRUE(plugVirmidi(true));
    ASSERT_TRUE(eventually(inKernel));
    ASSERT_TRUE(backend->createVirtualSource(client, "Nudge 2").ok());  // a scan
    EXPECT_EQ(find(EndpointKind::source, "VirMIDI 0-0"), 0u) << "listed before its exit and start were read";

    gate.letGo();
    const auto after = waitFor(EndpointKind::source, "VirMIDI 0-0");
    ASSERT_NE(after, 0u);
    EXPECT_NE(after, before);
    ASSERT_TRUE(backend->connectSource(*port, after, nullptr).ok());
    sendHex("hw:0,0", "90 3C 64");
    EXPECT_TRUE(eventually([&] { return got.byteCount() >= 3; }));
    EXPECT_EQ(hex(got.bytes()), "903C64");
}

// A port that goes and is back at its address before we look is still a new
// endpoint: told removed, then added, and heard (or reached) once bound again.
TEST_F(AlsaSequencerTest, APortMadeAgainAtOnceIsRemovedThenAddedAndHeardOnceBoundAgain) {
    constexpr int kEvents = 50;
    testing::AlsaPeer sender("sender:Peer Keys:Keys Out:" + std::to_string(kEvents), dir / "sender.txt");
    ASSERT_TRUE(sender.ready()) << sender.output();
    Received got;
    auto in = backend->createInputPort(client, "in", [&](const PacketListView& list, void*) { got.add(list); });
    ASSERT_TRUE(in.ok());
    const auto packets = [&] {
        std::lock_guard lock(got.mutex);
        return got.packets.size();
    };
    // Where in the notifications an endpoint was told added or removed; -1 for not.
    const auto told = [&](NotificationID id, EndpointRef ref) {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (notes[i].messageID == static_cast<std::int32_t>(id) && notes[i].object == ref)
                return static_cast<long>(i);
        return -1L;
    };
    EndpointRef keys = waitFor(EndpointKind::source, "Keys Out");
    ASSERT_NE(keys, 0u);
    const std::string address = addressOf("Peer Keys", "Keys Out");
    for (int round = 0; round <= 3; ++round) {
        SCOPED_TRACE("made again " + std::to_string(round) + " times");
        if (round > 0) {
            sender.signal(SIGUSR2);
            ASSERT_TRUE(eventually([&] {
                return sender.output().find("remade " + std::to_string(round)) != std::string::npos;
            })) << sender.output();
            EXPECT_EQ(addressOf("Peer Keys", "Keys Out"), address);
            const EndpointRef old = keys;
            ASSERT_TRUE(eventually([&] { return (keys = find(EndpointKind::source, "Keys Out")) != old && keys; }))
                << "the port made again kept its old reference";
            ASSERT_TRUE(eventually([&] { return told(NotificationID::objectAdded, keys) >= 0; }));
            EXPECT_GE(told(NotificationID::objectRemoved, old), 0);
            EXPECT_LT(told(NotificationID::objectRemoved, old), told(NotificationID::objectAdded, keys));
            // The old reference is gone: nothing to subscribe to, nothing heard from it.
            EXPECT_FALSE(backend->connectSource(*in, old, nullptr).ok());
            EXPECT_TRUE(backend->disconnectSource(*in, old).ok());
        }
        ASSERT_TRUE(backend->connectSource(*in, keys, nullptr).ok());
        const auto before = packets();
        sender.signal(SIGUSR1);
        EXPECT_TRUE(eventually([&] { return packets() == before + kEvents; })) << packets() - before;
    }
    ASSERT_TRUE(backend->disposePort(*in).ok());
}

TEST_F(AlsaSequencerTest, ASynthesiserThatReopensItsClientAtOnceIsRemovedThenAddedAndReachedAgain) {
    testing::AlsaPeer synth("receiver:Peer Synth:Synth In", dir / "synth.txt");
    ASSERT_TRUE(synth.ready()) << synth.output();
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    PacketListBuilder notes10;
    for (int i = 0; i < 10; ++i) notes10.add(0, Bytes{0x90, static_cast<std::uint8_t>(60 + i), 100});
    EndpointRef dest = waitFor(EndpointKind::destination, "Synth In");
    ASSERT_NE(dest, 0u);
    for (long round = 0; round <= 3; ++round) {
        SCOPED_TRACE("reopened " + std::to_string(round) + " times");
        if (round > 0) {
            synth.signal(SIGUSR2);
            ASSERT_TRUE(eventually([&] {
                return synth.output().find("reopened " + std::to_string(round)) != std::string::npos;
            })) << synth.output();
            const EndpointRef old = dest;
            ASSERT_TRUE(eventually([&] { return (dest = find(EndpointKind::destination, "Synth In")) != old && dest; }))
                << "the client opened again kept its old reference";
            EXPECT_TRUE(eventually([&] { return notified(NotificationID::objectRemoved, old); }));
            EXPECT_FALSE(backend->send(*out, old, notes10.view()).ok());
        }
        ASSERT_TRUE(backend->send(*out, dest, notes10.view()).ok());
        // Its count goes on across its reopenings.
        EXPECT_TRUE(eventually([&] { return synth.received().count == 10 * (round + 1); })) << synth.output();
    }
}

// The most events the kernel keeps for a client between reads.
constexpr long kInputPoolCeiling = 2000;

// Another program streams while our reader is held up (a studio busy, a
// machine loaded): what the sequencer drops is counted on the input port,
// and everything else arrives in order.
TEST_F(AlsaSequencerTest, WhatTheSequencerDropsWhileTheReaderIsHeldUpIsCountedAndTheRestArrivesInOrder) {
    constexpr long kEvents = 100'000;
    testing::AlsaPeer sender("sender:Peer Keys:Keys Out:" + std::to_string(kEvents), dir / "sender.txt");
    ASSERT_TRUE(sender.ready()) << sender.output();
    ReaderGate gate;
    long arrived = 0, last = -1;
    bool ordered = true, sentinel = false;
    auto in = backend->createInputPort(client, "in", [&](const PacketListView& list, void*) {
        std::unique_lock lock(gate.mutex);
        gate.wait(lock);
        for (const Packet& p : list) {
            if (p.data.size() == 3 && p.data[0] == 0x90) sentinel = true;
            if (p.data.size() != 3 || (p.data[0] & 0xF0) != 0xB0) continue;
            const long value = ((p.data[0] & 0x0F) << 14) | (p.data[1] << 7) | p.data[2];
            ordered = ordered && value > last;
            last = value;
            ++arrived;
        }
    });
    ASSERT_TRUE(in.ok());
    // Gone before the locals its callback writes to, once let go.
    const PortDisposal dispose{*backend, *in};
    const auto letGo = gate.letGoAtEnd();
    // A second program whose one note, sent once the stream is over, comes
    // after all of the stream that survived.
    auto other = AlsaMidiBackend::open("Quorvane sentinel");
    ASSERT_TRUE(other.ok());
    auto otherClient = other.value()->createClient("sentinel", nullptr);
    auto note = other.value()->createVirtualSource(*otherClient, "Sentinel");
    ASSERT_TRUE(note.ok());
    const auto keys = waitFor(EndpointKind::source, "Keys Out");
    ASSERT_TRUE(backend->connectSource(*in, keys, nullptr).ok());
    ASSERT_TRUE(backend->connectSource(*in, waitFor(EndpointKind::source, "Sentinel"), nullptr).ok());
    sender.signal(SIGUSR1);
    // Far more than our memory and the kernel's pool hold while nothing is taken.
    ASSERT_TRUE(eventually([&] { return sender.output().find("sent ") != std::string::npos; }, 120.0))
        << sender.output();
    long sent = 0;
    std::sscanf(sender.output().c_str() + sender.output().find("sent "), "sent %ld", &sent);
    gate.letGo();
    PacketListBuilder one;
    one.add(0, Bytes{0x90, 0x3C, 0x64});
    ASSERT_TRUE(eventually([&] {
        (void)other.value()->received(note->ref, one.view());
        return eventually(
            [&] {
                std::lock_guard lock(gate.mutex);
                return sentinel;
            },
            1.0);
    }));
    const auto lost = static_cast<long>(backend->lostInputEventCount(*in));
    const auto overruns = static_cast<long>(backend->inputOverruns());
    std::lock_guard lock(gate.mutex);
    std::printf("sent %ld (of %ld tried), arrived %ld, counted lost %ld in %ld overruns\n", sent, kEvents, arrived,
                lost, overruns);
    EXPECT_TRUE(ordered);
    // Never more than was lost, and short of it by no more than what came
    // in the moments between a look at the kernel's pool and the next read.
    EXPECT_GT(lost, 0);
    EXPECT_LE(arrived + lost, sent);
    EXPECT_GE(arrived + overruns * kInputPoolCeiling, sent);
}

// A user that takes nothing while a program sends system exclusives of 4 KB
// without pause: the drain holds no more than its bound in bytes, the
// kernel drops the rest, and that loss is counted; what was held arrives
// whole and in order.
TEST_F(AlsaSequencerTest, TheInputDrainHoldsABoundedNumberOfBytesAndCountsWhatTheKernelDropsBeyond) {
    constexpr std::size_t kSize = 4096;
    constexpr long kEvents = static_cast<long>(3 * AlsaInputDrain::kMaxHeldBytes / kSize);
    const OwnClient rxClient(SND_SEQ_OPEN_DUPLEX, nullptr), txClient(SND_SEQ_OPEN_OUTPUT, nullptr);
    snd_seq_t* const rx = rxClient.get();
    snd_seq_t* const tx = txClient.get();
    ASSERT_NE(rx, nullptr);
    ASSERT_NE(tx, nullptr);
    const int rxPort = snd_seq_create_simple_port(rx, "in", SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);
    const int txPort = snd_seq_create_simple_port(tx, "out", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(rxPort, 0);
    ASSERT_GE(txPort, 0);
    ASSERT_GE(snd_seq_set_client_pool_input(rx, 2000), 0);
    auto drain = AlsaInputDrain::start(rx, "qv.test.drain");
    ASSERT_TRUE(drain.ok());
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    const auto poolRoom = [&] {
        return snd_seq_get_client_pool(rx, pool) < 0 ? 0 : snd_seq_client_pool_get_input_free(pool);
    };
    // A refused event makes the kernel drop all it holds: each goes once the
    // receiving pool has room for it, until the drain is at its bound and
    // the pool full; then the sender writes on wherever the pool has room,
    // and once more where it has none.
    constexpr std::size_t kCells = kSize / sizeof(snd_seq_event_t) + 2;
    long sent = 0;
    Bytes sysex(kSize, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const auto send = [&](long i) {
        sysex[1] = static_cast<std::uint8_t>(i & 0x7F);
        sysex[2] = static_cast<std::uint8_t>((i >> 7) & 0x7F);
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, txPort);
        snd_seq_ev_set_dest(&ev, snd_seq_client_id(rx), rxPort);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_sysex(&ev, kSize, sysex.data());
        if (snd_seq_event_output_direct(tx, &ev) >= 0) ++sent;
    };
    long i = 0;
    for (bool full = false; i < kEvents && !full; ++i) {
        while (poolRoom() < kCells && !(full = drain.value()->heldBytes() >= AlsaInputDrain::kMaxHeldBytes))
            std::this_thread::yield();
        send(i);
    }
    for (; i < kEvents; ++i) {
        for (int look = 0; look < 64 && poolRoom() < kCells; ++look) std::this_thread::yield();
        if (poolRoom() >= kCells) send(i);
    }
    send(i);
    AlsaInputDrain::Batch batch;
    drain.value()->take(batch);
    // One read of the kernel may come on top of what was held.
    EXPECT_LE(batch.ext.size(), AlsaInputDrain::kMaxHeldBytes + 2 * 256 * 1024);
    long arrived = 0, last = -1;
    bool whole = true, ordered = true;
    const auto count = [&] {
        for (const auto& ev : batch.events) {
            const auto* data = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
            whole = whole && ev.type == SND_SEQ_EVENT_SYSEX && ev.data.ext.len == kSize && data[0] == 0xF0 &&
                    data[kSize - 1] == 0xF7;
            const long n = data[1] | (data[2] << 7);
            ordered = ordered && n > last;
            last = n;
            ++arrived;
        }
    };
    count();
    // Taking again reads on, and finds the kernel's overrun.
    EXPECT_TRUE(eventually([&] {
        drain.value()->take(batch);
        count();
        return drain.value()->overruns() > 0;
    }));
    std::printf("sent %ld of 4 KB, arrived %ld, counted lost %llu in %llu overruns\n", sent, arrived,
                static_cast<unsigned long long>(drain.value()->lostEvents()),
                static_cast<unsigned long long>(drain.value()->overruns()));
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_LT(arrived, sent);
    EXPECT_GT(drain.value()->lostEvents(), 0u);
    drain.value().reset();  // stops reading before the handles close
}

// A program sends dumps of 16 pieces to our input port while our reader is
// held up, until the kernel refuses one: it overruns, and what it held for
// us goes. Once the overrun is counted, the program sends the rest of a dump
// whose first pieces were lost with it, then a whole dump and a note. Our
// reader joins the pieces as a device does: each message comes whole or cut
// short, never with another message's tail, and no piece without its head
// reaches it.
TEST_F(AlsaSequencerTest, AfterOurInputOverrunsNoSystemExclusiveArrivesJoinedToAnothersTailOrWithoutItsHead) {
    // Small pieces: once the kernel has emptied our pool, what follows fits in it unread.
    constexpr std::size_t kPiece = 512, kPieces = 16;
    const auto dump = [](long n) {
        Bytes out(kPiece * kPieces);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((n * 5 + i) & 0x7F);
        out.front() = 0xF0;
        out[1] = static_cast<std::uint8_t>(n & 0x7F);
        out[2] = static_cast<std::uint8_t>((n >> 7) & 0x7F);
        out.back() = 0xF7;
        return out;
    };
    const OwnClient sender(SND_SEQ_OPEN_OUTPUT, "Dump Sender");
    snd_seq_t* const tx = sender.get();
    ASSERT_NE(tx, nullptr);
    const LoopThread looping;
    // Read on our input thread, then on a run loop's own client (as a studio's MIDI In is).
    for (const bool onLoop : {false, true}) {
        SCOPED_TRACE(onLoop ? "read on a run loop" : "read on the input thread");
        ReaderGate gate;
        long whole = 0, cutShort = 0, orphans = 0;
        std::vector<std::string> spliced;
        bool sentinel = false, open = false;
        Bytes message;
        const auto end = [&](bool withEnd) {
            if (!open) return;
            open = false;
            if (!withEnd) {
                ++cutShort;
                return;
            }
            const long n = message.size() > 2 ? message[1] | (message[2] << 7) : -1;
            if (message == dump(n))
                ++whole;
            else
                spliced.push_back("dump " + std::to_string(n) + " as " + std::to_string(message.size()) + " bytes");
        };
        const auto reader = [&](const PacketListView& list, void*) {
            std::unique_lock lock(gate.mutex);
            gate.wait(lock);
            for (const Packet& p : list) {
                if (p.data.empty()) continue;
                if (p.data[0] >= 0x80 && p.data[0] != 0xF0 && p.data[0] != 0xF7) {  // the note
                    end(false);
                    sentinel = sentinel || p.data[0] == 0x90;
                    continue;
                }
                bool orphan = false;
                for (const std::uint8_t b : p.data) {
                    if (b == 0xF0) {
                        end(false);
                        open = true;
                        message.assign(1, b);
                    } else if (b == 0xF7) {
                        message.push_back(b);
                        orphan = orphan || !open;
                        end(true);
                    } else if (open) {
                        message.push_back(b);
                    } else {
                        orphan = true;
                    }
                }
                orphans += orphan;
            }
        };
        auto in = onLoop ? backend->createInputPortOnLoop(client, "in", reader, looping.loop)
                         : backend->createInputPort(client, "in", reader);
        ASSERT_TRUE(in.ok());
        const PortDisposal dispose{*backend, *in};
        const auto letGo = gate.letGoAtEnd();

        const std::string outName = onLoop ? "Dumps Out B" : "Dumps Out A";
        const int txPort =
            snd_seq_create_simple_port(tx, outName.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        ASSERT_GE(txPort, 0);
        ASSERT_TRUE(backend->connectSource(*in, waitFor(EndpointKind::source, outName), nullptr).ok());
        // Sent straight to our port, so that a refusal comes back to the sender.
        snd_seq_query_subscribe_t* subs;
        snd_seq_query_subscribe_alloca(&subs);
        const snd_seq_addr_t from{static_cast<unsigned char>(snd_seq_client_id(tx)),
                                  static_cast<unsigned char>(txPort)};
        snd_seq_query_subscribe_set_root(subs, &from);
        snd_seq_query_subscribe_set_type(subs, SND_SEQ_QUERY_SUBS_READ);
        snd_seq_query_subscribe_set_index(subs, 0);
        ASSERT_TRUE(eventually([&] { return snd_seq_query_port_subscribers(tx, subs) >= 0; }));
        const snd_seq_addr_t ours = *snd_seq_query_subscribe_get_addr(subs);
        const auto send = [&](const std::uint8_t* bytes, std::size_t size, bool sysex) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, txPort);
            snd_seq_ev_set_dest(&ev, ours.client, ours.port);
            snd_seq_ev_set_direct(&ev);
            if (sysex)
                snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(size), const_cast<std::uint8_t*>(bytes));
            else
                snd_seq_ev_set_noteon(&ev, 0, bytes[1], bytes[2]);
            return snd_seq_event_output_direct(tx, &ev) >= 0;
        };
        const auto sendPieces = [&](long n, std::size_t from, std::size_t to) {
            const Bytes d = dump(n);
            for (std::size_t piece = from; piece < to; ++piece)
                if (!send(d.data() + piece * kPiece, kPiece, true)) return false;
            return true;
        };

        // The reader is held up inside the first dump's first pieces; then far
        // more follows than our memory and the kernel's pool hold.
        ASSERT_TRUE(sendPieces(0, 0, 4));
        ASSERT_TRUE(gate.entered(30.0));
        const long bound = static_cast<long>(4 * AlsaInputDrain::kMaxHeldBytes / (kPiece * kPieces));
        long n = 0;
        if (sendPieces(0, 4, kPieces)) ++n;
        while (n > 0 && n < bound && sendPieces(n, 0, kPieces)) ++n;
        ASSERT_LT(n, bound) << "the kernel never refused a piece";
        const auto overrunsBefore = backend->inputOverruns();
        gate.letGo();
        ASSERT_TRUE(eventually([&] { return backend->inputOverruns() != overrunsBefore; }));
        ASSERT_TRUE(sendPieces(n + 1, 1, kPieces));  // as if its head had gone with the overrun
        ASSERT_TRUE(sendPieces(n + 2, 0, kPieces));
        const std::uint8_t note[] = {0x90, 60, 100};
        ASSERT_TRUE(eventually([&] {
            (void)send(note, sizeof note, false);
            return eventually(
                [&] {
                    std::lock_guard lock(gate.mutex);
                    return sentinel;
                },
                1.0);
        }));
        std::lock_guard lock(gate.mutex);
        std::printf(
            "%ld dumps sent before the refusal; arrived whole %ld, cut short %ld, pieces without a head %ld, "
            "spliced %zu, counted lost %llu\n",
            n, whole, cutShort, orphans, spliced.size(),
            static_cast<unsigned long long>(backend->lostInputEventCount(*in)));
        EXPECT_TRUE(spliced.empty()) << spliced.front();
        EXPECT_EQ(orphans, 0);
        EXPECT_GT(whole, 0);
    }
}

TEST_F(AlsaSequencerTest, AFullSpeedBurstOfAHundredThousandEventsArrivesInOrderAndLossesAreCounted) {
    constexpr int kEvents = 100'000;
    std::mutex m;
    std::vector<int> seen;
    bool sentinel = false;
    auto dest = backend->createVirtualDestination(client, "Burst In", [&](const PacketListView& list) {
        std::lock_guard lock(m);
        for (const Packet& p : list) {
            if (p.data.size() != 3) continue;
            if (p.data[0] == 0xB0 && p.data[1] == 0x7F) {
                sentinel = true;
                continue;
            }
            seen.push_back(((p.data[0] & 0x0F) << 14) | (p.data[1] << 7) | p.data[2]);
        }
    });
    ASSERT_TRUE(dest.ok());
    // Gone before the locals its callback writes to.
    struct Dispose {
        MidiBackend& midi;
        EndpointRef ref;
        ~Dispose() { (void)midi.disposeEndpoint(ref); }
    } dispose{*backend, dest->ref};
    // A second sequencer client, sending as fast as it can.
    auto sender = AlsaMidiBackend::open("Quorvane burst");
    ASSERT_TRUE(sender.ok());
    auto senderClient = sender.value()->createClient("burst", nullptr);
    auto out = sender.value()->createOutputPort(*senderClient, "out");
    ASSERT_TRUE(out.ok());
    const auto target = [&] {
        EndpointRef ref = 0;
        (void)eventually([&] {
            for (auto d : sender.value()->destinations())
                if (sender.value()->stringProperty(d, Property::name).valueOr("") == "Burst In") ref = d;
            return ref != 0;
        });
        return ref;
    }();
    ASSERT_NE(target, 0u);
    int refused = 0;
    for (int i = 0; i < kEvents;) {
        PacketListBuilder list;
        for (int k = 0; k < 256 && i < kEvents; ++k, ++i)
            list.add(0, Bytes{static_cast<std::uint8_t>(0xA0 | (i >> 14)), static_cast<std::uint8_t>((i >> 7) & 0x7F),
                              static_cast<std::uint8_t>(i & 0x7F)});
        // A receiver that falls behind makes the sequencer refuse events: the sender hears of it.
        if (!sender.value()->send(*out, target, list.view()).ok()) ++refused;
    }
    // Everything sent before the sentinel has arrived or was dropped once it comes.
    PacketListBuilder last;
    last.add(0, Bytes{0xB0, 0x7F, 0x00});
    EXPECT_TRUE(eventually([&] {
        (void)sender.value()->send(*out, target, last.view());
        return eventually(
            [&] {
                std::lock_guard lock(m);
                return sentinel;
            },
            1.0);
    }));
    std::lock_guard lock(m);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
                std::adjacent_find(seen.begin(), seen.end()) == seen.end());  // neither reordered nor doubled
    // Nothing is lost; where the sequencer did drop events (a reader held
    // up long enough), the overrun is counted and logged.
    EXPECT_TRUE(seen.size() == static_cast<std::size_t>(kEvents) || backend->inputOverruns() > 0 || refused > 0)
        << seen.size() << " of " << kEvents << " arrived";
    if (backend->inputOverruns() > 0 || refused > 0)
        std::printf("overruns: %llu, refused sends: %d, %zu of %d arrived\n",
                    static_cast<unsigned long long>(backend->inputOverruns()), refused, seen.size(), kEvents);
}

TEST_F(AlsaSequencerTest, AFullSpeedBurstToAnotherProgramArrivesInOrderAndWhatCannotIsCounted) {
    constexpr long kEvents = 100'000;
    testing::AlsaPeer receiver("receiver:Peer Sink:Sink In", dir / "receiver.txt");
    ASSERT_TRUE(receiver.ready()) << receiver.output();
    const auto sink = waitFor(EndpointKind::destination, "Sink In");
    ASSERT_NE(sink, 0u);
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    int failed = 0;
    for (long i = 0; i < kEvents;) {
        PacketListBuilder list;
        for (int k = 0; k < 256 && i < kEvents; ++k, ++i)
            list.add(0, Bytes{static_cast<std::uint8_t>(0xB0 | (i >> 14)), static_cast<std::uint8_t>((i >> 7) & 0x7F),
                              static_cast<std::uint8_t>(i & 0x7F)});
        // Never waits: a receiver that is full makes events wait in the back end.
        if (!backend->send(*out, sink, list.view()).ok()) ++failed;
    }
    // Every event arrives, in order, or is counted as undelivered here, or
    // the receiver was told it overran: the sequencer empties a receiver's
    // queue once it has refused a sender for want of room.
    const auto settled = [&] {
        const auto r = receiver.received();
        return r.count + static_cast<long>(backend->undeliveredEventCount(*out)) +
                   r.overruns * testing::kPeerPoolEvents >=
               kEvents;
    };
    EXPECT_TRUE(eventually(settled, 120.0)) << receiver.output();
    const auto r = receiver.received();
    const auto undelivered = static_cast<long>(backend->undeliveredEventCount(*out));
    std::printf("arrived %ld, undelivered %ld, receiver overruns %ld, failed sends %d\n", r.count, undelivered,
                r.overruns, failed);
    EXPECT_TRUE(r.ordered);
    EXPECT_LE(r.count + undelivered, kEvents);
    EXPECT_GE(r.count + undelivered + r.overruns * testing::kPeerPoolEvents, kEvents);
    EXPECT_EQ(failed > 0, undelivered > 0);
}

TEST_F(AlsaSequencerTest, EachEventReachesTheSynthOnceWhileOurOwnListenerOfItIsFull) {
    // Small batches, each sent once the synth has all but the last, so the synth itself
    // never lacks room (two batches stay under its pool); more than our own input's
    // reader holds and the kernel keeps for it beside, so our listener does.
    constexpr long kBatch = 90;
    constexpr long kEvents = static_cast<long>(AlsaInputDrain::kMaxHeldEvents) + 6000;
    testing::AlsaPeer synth("receiver:Peer Synth:Synth In", dir / "synth.txt");
    ASSERT_TRUE(synth.ready()) << synth.output();
    const auto dest = waitFor(EndpointKind::destination, "Synth In");
    ASSERT_NE(dest, 0u);
    // An Activity tab of this destination whose reading is held up.
    ReaderGate gate;
    // What it heard (guarded by the gate's mutex): how many, whether each came after the
    // last (neither doubled nor reordered), and how many from `firstAfter` on.
    long heard = 0, heardAfter = 0, firstAfter = std::numeric_limits<long>::max(), last = -1;
    bool heardInOrder = true;
    auto listener = backend->listenToDestination(dest, [&](const PacketListView& l) {
        std::unique_lock lock(gate.mutex);
        gate.wait(lock);
        for (const Packet& p : l) {
            if (p.data.size() != 3) continue;
            const long value = ((p.data[0] & 0x0F) << 14) | (p.data[1] << 7) | p.data[2];
            heardInOrder = heardInOrder && value > last;
            last = value;
            ++heard;
            if (value >= firstAfter) ++heardAfter;
        }
    });
    ASSERT_TRUE(listener.ok());
    const auto letGo = gate.letGoAtEnd();
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    long sent = 0;
    int failed = 0;
    const auto sendNumbered = [&](long n) {
        if (!backend->send(*out, dest, numberedControls(sent, n).view()).ok()) ++failed;
    };
    ASSERT_TRUE(eventually([&] {
        sendNumbered(1);
        return gate.entered(0.5);
    }));
    while (sent < kEvents) {
        sendNumbered(kBatch);
        ASSERT_TRUE(eventually([&] { return synth.received().count >= sent - kBatch; })) << synth.output();
    }
    // Our listener reads again: whatever the back end held goes now.
    gate.letGo();
    EXPECT_TRUE(eventually([&] { return synth.received().count >= sent; })) << synth.output();
    const auto r = synth.received();
    std::printf("sent %ld, synth received %ld (ordered %d, overruns %ld), lost %llu, failed sends %d\n", sent, r.count,
                r.ordered ? 1 : 0, r.overruns, static_cast<unsigned long long>(backend->undeliveredEventCount(*out)),
                failed);
    EXPECT_EQ(r.count, sent);
    EXPECT_TRUE(r.ordered);
    EXPECT_EQ(r.overruns, 0);
    EXPECT_EQ(backend->undeliveredEventCount(*out), 0u);
    EXPECT_EQ(failed, 0);
    // What our full listener missed is our own input's overrun, counted and logged.
    EXPECT_TRUE(eventually([&] { return backend->inputOverruns() > 0; }));
    // Once that is behind it, it hears every event, once and in order.
    constexpr long kAfter = 1000;
    {
        std::lock_guard lock(gate.mutex);
        firstAfter = sent;
    }
    while (sent < firstAfter + kAfter) {
        sendNumbered(kBatch);
        ASSERT_TRUE(eventually([&] { return synth.received().count >= sent - kBatch; })) << synth.output();
    }
    const auto heardAll = [&] {
        std::lock_guard lock(gate.mutex);
        return heardAfter >= sent - firstAfter;
    };
    EXPECT_TRUE(eventually(heardAll, 120.0));
    EXPECT_TRUE(backend->stopListening(*listener).ok());
    std::printf(
        "our listener heard %ld of %ld (%ld of the %ld sent after its loss was counted), our input overruns "
        "%llu\n",
        heard, sent, heardAfter, sent - firstAfter, static_cast<unsigned long long>(backend->inputOverruns()));
    EXPECT_EQ(heardAfter, sent - firstAfter);
    EXPECT_TRUE(heardInOrder);
    EXPECT_LE(heard, sent);
}

// Midi Through hands each event on to its readers inside our send and
// reports the first refusal among them: the synth had the event, so it is not
// sent again; what the stopped reader missed is counted.
TEST_F(AlsaSequencerTest, ASynthOnMidiThroughGetsEachEventOnceWhileAnotherReaderOfItIsStoppedAndTheLossIsCounted) {
    constexpr long kBatch = 90;  // two batches stay under the synth's pool
    constexpr long kEvents = 4000;
    testing::AlsaPeer synth("receiver:Peer Synth:Synth In", dir / "synth.txt");
    testing::AlsaPeer recorder("receiver:Peer Recorder:Recorder In", dir / "recorder.txt");
    ASSERT_TRUE(synth.ready()) << synth.output();
    ASSERT_TRUE(recorder.ready()) << recorder.output();
    for (const char* reader : {"Peer Synth:0", "Peer Recorder:0"}) {
        auto [code, text] = runProgram({"aconnect", "Midi Through:0", reader}, dir / "connect.txt");
        ASSERT_EQ(code, 0) << text;
    }
    recorder.signal(SIGSTOP);  // a recorder stopped in a debugger
    const auto through = waitFor(EndpointKind::destination, "Midi Through Port-0");
    ASSERT_NE(through, 0u);
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    long sent = 0;
    int failed = 0;
    while (sent < kEvents) {
        if (!backend->send(*out, through, numberedControls(sent, kBatch).view()).ok()) ++failed;
        ASSERT_TRUE(eventually([&] {
            const auto r = synth.received();
            return r.count >= sent - kBatch || !r.ordered;
        })) << synth.output();
        ASSERT_TRUE(synth.received().ordered) << "an event resent reaches the synth twice, after " << sent;
    }
    EXPECT_TRUE(eventually([&] { return synth.received().count >= sent; })) << synth.output();
    const auto r = synth.received();
    const auto undelivered = static_cast<long>(backend->undeliveredEventCount(*out));
    std::printf(
        "sent %ld to Midi Through, synth received %ld (ordered %d, overruns %ld), counted undelivered %ld, "
        "failed sends %d\n",
        sent, r.count, r.ordered ? 1 : 0, r.overruns, undelivered, failed);
    EXPECT_EQ(r.count, sent);
    EXPECT_TRUE(r.ordered);
    EXPECT_EQ(r.overruns, 0);
    // All but what the stopped reader's pool took are its loss, and the sends said so.
    EXPECT_GE(undelivered, sent - testing::kPeerPoolEvents);
    EXPECT_LE(undelivered, sent);
    EXPECT_GT(failed, 0);
    recorder.signal(SIGCONT);
}

// A dump numbered in its first data byte, the rest drawn from that number: one
// that arrives with its middle gone cannot pass for a whole one.
Bytes numberedDump(std::size_t dataBytes, int number) {
    Bytes out{0xF0, static_cast<std::uint8_t>(number & 0x7F)};
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(number + 1);
    while (out.size() < dataBytes + 1) {
        x = x * 1664525u + 1013904223u;
        out.push_back(static_cast<std::uint8_t>((x >> 24) & 0x7F));
    }
    out.push_back(0xF7);
    return out;
}

TEST_F(AlsaSequencerTest, SystemExclusivesForAFullProgramArriveWholeOrCutShortButNeverWithTheirMiddleGone) {
    // The program: a client of the test's own, with room for one piece of a
    // dump, which reads nothing while they are sent, far more than the back
    // end holds.
    const OwnClient sinkClient(SND_SEQ_OPEN_INPUT, "Sysex Sink");
    snd_seq_t* const seq = sinkClient.get();
    ASSERT_NE(seq, nullptr);
    ASSERT_GE(snd_seq_create_simple_port(seq, "Sysex In", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION),
              0);
    ASSERT_EQ(snd_seq_set_client_pool_input(seq, testing::kPeerPoolEvents), 0);
    const auto sink = waitFor(EndpointKind::destination, "Sysex In");
    ASSERT_NE(sink, 0u);
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    std::vector<Bytes> dumps;
    for (int n = 0; n < 70; ++n) dumps.push_back(numberedDump(n == 60 ? 300'000 : 9'000, n));
    int failed = 0;
    // In lists of at most one packet's bytes: a dump spans several sends.
    const auto sendBytes = [&](std::span<const std::uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 60'000) {
            PacketListBuilder list(kPacketListHeaderSize + kPacketHeaderSize + 60'000);
            ASSERT_TRUE(list.add(0, bytes.subspan(at, std::min<std::size_t>(60'000, bytes.size() - at))));
            if (!backend->send(*out, sink, list.view()).ok()) ++failed;
        }
    };
    for (const auto& d : dumps) sendBytes(d);
    const auto lost = backend->undeliveredEventCount(*out);

    // Now it reads, with room for a few dumps (what it held goes): pieces are joined into messages, as a device does.
    // The sequencer's own overrun (it empties the program's queue) ends the message under way, and a tail without its
    // head is no message.
    long whole = 0, cutShort = 0, orphans = 0, overruns = 0;
    std::vector<std::string> spliced;
    Bytes message;
    bool sentinel = false;
    ASSERT_EQ(snd_seq_set_client_pool_input(seq, 2000), 0);
    const auto endMessage = [&] {
        if (!message.empty()) ++cutShort;
        message.clear();
    };
    const auto readSome = [&] {
        snd_seq_event_t* ev = nullptr;
        for (int r; (r = snd_seq_event_input(seq, &ev)) != -EAGAIN;) {
            if (r == -ENOSPC) {
                ++overruns;
                endMessage();
                continue;
            }
            if (r < 0 || !ev) break;
            if (ev->type == SND_SEQ_EVENT_NOTEON) {
                sentinel = true;
                continue;
            }
            if (ev->type != SND_SEQ_EVENT_SYSEX) continue;
            const auto* p = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
            const Bytes piece(p, p + ev->data.ext.len);
            if (piece.empty()) continue;
            if (piece.front() == 0xF0)
                endMessage();
            else if (message.empty()) {
                ++orphans;
                continue;
            }
            message.insert(message.end(), piece.begin(), piece.end());
            if (message.back() != 0xF7) continue;
            const std::size_t n = message.size() > 1 ? message[1] : 0;
            if (n < dumps.size() && message == dumps[n])
                ++whole;
            else
                spliced.push_back("dump " + std::to_string(n) + " as " + std::to_string(message.size()) + " of " +
                                  std::to_string(n < dumps.size() ? dumps[n].size() : 0) + " bytes");
            message.clear();
        }
    };
    // A note behind the dumps says all that was held has come (sent again
    // when the sequencer threw it away with the rest).
    EXPECT_TRUE(eventually([&] {
        sendBytes(Bytes{0x90, 60, 100});
        return eventually(
            [&] {
                readSome();
                return sentinel;
            },
            1.0);
    }));
    std::printf(
        "%zu dumps sent (%d sends failed), %llu events counted undelivered; arrived whole %ld, cut short %ld, "
        "tails without a head %ld, program overruns %ld, spliced %zu\n",
        dumps.size(), failed, static_cast<unsigned long long>(lost), whole, cutShort, orphans, overruns,
        spliced.size());
    EXPECT_TRUE(spliced.empty()) << spliced.front();
    EXPECT_GT(whole, 0);
    EXPECT_GT(lost, 0u);
    EXPECT_GT(failed, 0);
}

TEST_F(AlsaSequencerTest, WhatAStoppedProgramCannotTakeWaitsInABoundedBacklogAndTheRestIsCounted) {
    constexpr long kEvents = 50'000;
    testing::AlsaPeer receiver("receiver:Peer Sink:Sink In", dir / "receiver.txt");
    ASSERT_TRUE(receiver.ready()) << receiver.output();
    const auto sink = waitFor(EndpointKind::destination, "Sink In");
    ASSERT_NE(sink, 0u);
    auto out = backend->createOutputPort(client, "out");
    ASSERT_TRUE(out.ok());
    receiver.signal(SIGSTOP);  // stopped in a debugger, say
    long sent = 0;
    const auto sendNumbered = [&](long n) { (void)backend->send(*out, sink, numberedControls(sent, n).view()); };
    while (sent < kEvents) sendNumbered(std::min(256L, kEvents - sent));
    // What neither its queue nor the backlog holds is counted at once.
    const auto lost = static_cast<long>(backend->undeliveredEventCount(*out));
    EXPECT_GT(lost, 0);
    EXPECT_LE(lost, kEvents);
    receiver.signal(SIGCONT);
    // Once it reads again (it first hears of its overrun), the next sends
    // each hand on a share of what waits: how long the longest takes is
    // printed, as a figure.
    EXPECT_TRUE(eventually([&] { return receiver.received().overruns > 0; })) << receiver.output();
    double longestMillis = 0;
    for (int n = 0; n < 64; ++n) {
        const auto start = std::chrono::steady_clock::now();
        sendNumbered(1);
        longestMillis = std::max(
            longestMillis, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("longest of 64 sends after the stall: %.2f ms\n", longestMillis);
    const auto settled = [&] {
        const auto r = receiver.received();
        return r.count + static_cast<long>(backend->undeliveredEventCount(*out)) +
                   r.overruns * testing::kPeerPoolEvents >=
               sent;
    };
    EXPECT_TRUE(eventually(settled, 120.0)) << receiver.output();
    const auto r = receiver.received();
    std::printf("arrived %ld, undelivered %llu, receiver overruns %ld\n", r.count,
                static_cast<unsigned long long>(backend->undeliveredEventCount(*out)), r.overruns);
    EXPECT_TRUE(r.ordered);
    EXPECT_LE(r.count + static_cast<long>(backend->undeliveredEventCount(*out)), sent);
    EXPECT_GT(r.count, 0) << "the held events went once it read again";
}

}  // namespace
}  // namespace qv::midi
