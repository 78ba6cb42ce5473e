/*
 * Runs the relay client against an in-process MIDI server and a fake driver, over real sockets in
 * a temporary directory. Handlers on the relay thread copy what they receive into a list guarded
 * by a mutex, and the tests wait on it before comparing. Messages to the driver are handled
 * asynchronously, so a test waits for the driver's state before it relays traffic or counts
 * messages. Covered are opening and closing, tap bookkeeping, dropped traffic, failed sends,
 * foreign peers, late destinations and concurrent changes.
 */
#include "Quorvane/midi/QVRelayClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Quorvane/midi/testing/FakeRelayDriver.h"
#include "platform/base/testing/Eventually.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiSystem.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FakeRelayDriver;

// Unique IDs of the three destinations made in SetUp, index for index: kIDs[1] belongs to
// destinations[1].
constexpr midi::UniqueID kIDs[] = {1001, 1002, 1003};

// One handler call, with the bytes copied because the list is valid only during the call.
// Comparing whole vectors of these checks order, receiver, refCon and content together.
struct Delivery {
    int channel = 0;
    std::uintptr_t refCon = 0;
    Bytes list;
    bool operator==(const Delivery&) const = default;
};

// Gives all packets the same fixed time, so two calls with equal packets yield equal bytes and can
// be compared directly.
Bytes packetList(std::initializer_list<Bytes> packets, clock::HostTime time = 42) {
    midi::PacketListBuilder builder;
    for (const auto& p : packets) builder.add(time, p);
    return builder.bytes();
}

midi::MidiServer::DeviceEndpoint device(std::string name, midi::UniqueID id) {
    midi::MidiServer::DeviceEndpoint info;
    info.name = std::move(name);
    info.uniqueID = id;
    return info;
}

// Builds the payload the driver sends to a client: the ID in host order in bytes 0 to 3, the list
// from byte 4 on.
Bytes withUniqueID(midi::UniqueID id, const Bytes& list) {
    Bytes payload(4 + list.size());
    std::memcpy(payload.data(), &id, 4);
    std::copy(list.begin(), list.end(), payload.begin() + 4);
    return payload;
}

class RelayClientTest : public ::testing::Test {
protected:
    std::string runtimeDir;
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::vector<midi::EndpointRef> destinations;
    std::unique_ptr<FakeRelayDriver> driver;
    // Closed by TearDown when not null; a test that closes it itself must clear it first.
    QVRelayClient* client = nullptr;

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Delivery> deliveries;

    // Each test gets its own socket directory and MIDI server, so port names and client ids start
    // afresh. Installing a new server also makes the next open create a new shared MIDI client.
    void SetUp() override {
        char pattern[] = "/tmp/qv-relay-XXXXXX";
        // Fills in the pattern in place, which is why it is a writable array and is copied to
        // runtimeDir afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        midi::MidiSystem::install(server);
        for (int i = 0; i < 3; ++i) {
            auto ref = server->addDeviceEndpoint(midi::EndpointKind::destination,
                                                 device("Dest " + std::to_string(i), kIDs[i]));
            ASSERT_TRUE(ref.ok());
            destinations.push_back(*ref);
        }
    }
    // The client closes while the driver is still running, so its untap messages have a receiver.
    // The directory goes last, when no port uses it.
    void TearDown() override {
        if (client) {
            EXPECT_EQ(QVRelayClientClose(client), 0);
        }
        driver.reset();
        // The override is process-wide, so it is cleared here even if a test stopped half way
        // through.
        ports::setExpectedPeerUidForTesting(std::nullopt);
        std::filesystem::remove_all(runtimeDir);
    }

    void startDriver(FakeRelayDriver::Options options = {}) {
        auto d = FakeRelayDriver::start(server, options);
        ASSERT_TRUE(d.ok()) << d.error().message;
        driver = std::move(d.value());
    }
    // Registration has no reply, so open can return before the driver has handled it. Waiting here
    // lets tests relay to the client straight away.
    void openClient() {
        startDriver();
        ASSERT_EQ(QVRelayClientOpen(&client), 0);
        ASSERT_TRUE(driver->waitUntil([&] { return driver->registeredClients().size() == 1; }));
    }
    // The index identifies the channel in recorded deliveries. A failed creation is reported by
    // the expectation and returns null.
    QVRelayChannel* channel(int index) {
        QVRelayChannel* ch = nullptr;
        EXPECT_EQ(QVRelayChannelCreate(
                      client,
                      [this, index](const midi::PacketListView& list, void* refCon) {
                          // Runs on the relay thread while the test thread reads the same vector.
                          std::lock_guard lock(mutex);
                          deliveries.push_back({index, reinterpret_cast<std::uintptr_t>(refCon),
                                                Bytes(list.bytes().begin(), list.bytes().end())});
                          cv.notify_all();
                      },
                      &ch),
                  0);
        return ch;
    }
    static void* ref(std::uintptr_t value) { return reinterpret_cast<void*>(value); }
    // Waits for at least n deliveries and gives up after ten seconds. Extra ones do not fail here;
    // comparing the result of taken() exposes them.
    bool waitForDeliveries(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return deliveries.size() >= n; });
    }
    // Empties the list as it returns it, so each step of a test counts from zero.
    std::vector<Delivery> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(deliveries, {});
    }
    // Waits until the driver has handled the watch message. Traffic relayed earlier would find no
    // watcher and go nowhere.
    bool watched(midi::UniqueID id, std::size_t count) {
        return driver->waitUntil([&] { return driver->watchersOf(id).size() == count; });
    }
    bool socketExists(const std::string& name) {
        return std::filesystem::exists(runtimeDir + "/quorvane/ports/" + name);
    }
};

// Each case starts a fresh driver or none, and checks both the status and what is left on disk.
TEST_F(RelayClientTest, OpenReportsHowTheDriverAnswered) {
    struct Case {
        const char* what;
        bool driverLoaded;
        std::optional<std::size_t> replyLength;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"no driver", false, 4, kQVRelayDriverNotFound},
        {"3-byte reply", true, 3, kQVRelayDriverUnreachable},
        {"5-byte reply", true, 5, kQVRelayDriverUnreachable},
        {"empty reply", true, std::nullopt, kQVRelayDriverUnreachable},
        {"4-byte reply", true, 4, kQVRelayNoErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops the driver of the previous case, so the no-driver case finds no port and each new
        // driver numbers its clients from 1.
        driver.reset();
        if (c.driverLoaded) startDriver({.idReplyLength = c.replyLength});
        // A non-null value that is not a client, so a failed open that left the pointer alone
        // would be noticed.
        QVRelayClient* opened = reinterpret_cast<QVRelayClient*>(&client);  // must be cleared
        EXPECT_EQ(QVRelayClientOpen(&opened), c.expected);
        if (c.expected != kQVRelayNoErr) {
            EXPECT_EQ(opened, nullptr);
            EXPECT_FALSE(socketExists("com.quorvane.core.1"));  // nothing left behind
            continue;
        }
        // The first client of a fresh driver is 1 and owns com.quorvane.core.1.
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(socketExists("com.quorvane.core.1"));
        EXPECT_TRUE(driver->waitUntil([&] { return driver->registeredClients() == std::vector<std::int32_t>{1}; }));
        // Entry 0 is the id request and entry 1 the registration. Its payload is id 1 as four
        // little-endian bytes.
        EXPECT_EQ(driver->received().at(1), (FakeRelayDriver::Message{1, {1, 0, 0, 0}}));
        EXPECT_TRUE(driver->monitoring());
        EXPECT_EQ(QVRelayClientClose(opened), 0);
        EXPECT_FALSE(socketExists("com.quorvane.core.1"));
        // No farewell message: the driver notices the port went away.
        EXPECT_TRUE(driver->waitUntil([&] { return driver->registeredClients().empty(); }));
        EXPECT_FALSE(driver->monitoring());
    }
}

// One null or zero argument per call, with the others valid, so a refusal can be traced to that
// argument. The client stays usable and is closed by TearDown.
TEST_F(RelayClientTest, MissingArgumentsAreRefused) {
    openClient();
    QVRelayChannel* ch = channel(0);
    QVRelayChannel* out = nullptr;
    EXPECT_EQ(QVRelayClientOpen(nullptr), kQVRelayParamErr);
    EXPECT_EQ(QVRelayClientClose(nullptr), kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelCreate(
                  nullptr, [](const midi::PacketListView&, void*) {}, &out),
              kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelCreate(client, nullptr, &out), kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelCreate(
                  client, [](const midi::PacketListView&, void*) {}, nullptr),
              kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelDispose(nullptr), kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelTap(nullptr, nullptr, destinations[0]), kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelTap(ch, nullptr, 0), kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelUntap(nullptr, destinations[0]), kQVRelayParamErr);
    EXPECT_EQ(QVRelayChannelUntap(ch, 0), kQVRelayParamErr);
}

// Channels a and b share one destination. The second tap and the first untap leave another tap in
// place, so only the first tap and the last untap send a message.
TEST_F(RelayClientTest, DriverIsToldOncePerEndpointWhateverTheNumberOfChannels) {
    openClient();
    QVRelayChannel* a = channel(0);
    QVRelayChannel* b = channel(1);
    EXPECT_EQ(QVRelayChannelTap(a, ref(1), destinations[0]), 0);
    EXPECT_EQ(QVRelayChannelTap(a, ref(1), destinations[0]), kQVRelayAlreadyTapped);
    EXPECT_EQ(QVRelayChannelTap(b, ref(2), destinations[0]), 0);
    EXPECT_EQ(QVRelayChannelUntap(a, destinations[1]), kQVRelayNotTapped);
    EXPECT_EQ(QVRelayChannelUntap(a, destinations[0]), 0);
    EXPECT_EQ(QVRelayChannelUntap(a, destinations[0]), kQVRelayNotTapped);
    EXPECT_EQ(QVRelayChannelUntap(b, destinations[0]), 0);
    // The last untap returns before the driver has read its message, so the received list is
    // complete only after this wait.
    ASSERT_TRUE(driver->waitUntil([&] { return driver->countOf(3) == 1; }));

    Bytes ids;
    for (const auto& m : driver->received()) ids.push_back(static_cast<std::uint8_t>(m.id));
    // The full sequence: id request, registration, one watch, one stop. A duplicate from either
    // channel would make it longer.
    EXPECT_EQ(ids, (Bytes{0, 1, 2, 3}));
    Bytes tapPayload(8);
    const std::int32_t clientID = 1;
    std::memcpy(tapPayload.data(), &clientID, 4);
    std::memcpy(tapPayload.data() + 4, &kIDs[0], 4);
    // Watch and stop carry the same eight bytes: client id 1, then unique ID 1001.
    EXPECT_EQ(driver->received()[2].data, tapPayload);
    EXPECT_EQ(driver->received()[3].data, tapPayload);
}

// Four taps on three destinations. Channel b is disposed first: its tap on destination 0 goes
// silently because a still holds one, and destination 2 sends a stop. Then a stops destinations 1
// and 0, which makes three messages.
TEST_F(RelayClientTest, CloseUntapsEveryEndpointBeforeLeaving) {
    openClient();
    QVRelayChannel* a = channel(0);
    QVRelayChannel* b = channel(1);
    EXPECT_EQ(QVRelayChannelTap(a, nullptr, destinations[0]), 0);
    EXPECT_EQ(QVRelayChannelTap(a, nullptr, destinations[1]), 0);
    EXPECT_EQ(QVRelayChannelTap(b, nullptr, destinations[2]), 0);
    EXPECT_EQ(QVRelayChannelTap(b, nullptr, destinations[0]), 0);
    // Clears the member as it passes the pointer on, so TearDown does not close the same client
    // again.
    EXPECT_EQ(QVRelayClientClose(std::exchange(client, nullptr)), 0);
    // The untaps and the hang-up travel on different sockets: wait for both.
    EXPECT_TRUE(driver->waitUntil([&] { return driver->registeredClients().empty() && driver->countOf(3) >= 3; }));
    EXPECT_EQ(driver->countOf(2), 3u);
    EXPECT_EQ(driver->countOf(3), 3u);
    for (auto id : kIDs) EXPECT_TRUE(driver->watchersOf(id).empty());
}

// Channels 0, 1 and 2 tap one destination with refCons 10, 11 and 12, so the expected order is 12,
// 11, 10.
TEST_F(RelayClientTest, HandlersRunLastTappedFirst) {
    openClient();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(QVRelayChannelTap(channel(i), ref(10 + i), destinations[0]), 0);
    ASSERT_TRUE(watched(kIDs[0], 1));
    const Bytes list = packetList({{0x90, 60, 100}, {0x80, 60, 0}});
    // The driver sends to one client; the fan-out to three handlers happens inside that client.
    EXPECT_EQ(driver->relay(kIDs[0], list), 1u);
    ASSERT_TRUE(waitForDeliveries(3));
    EXPECT_EQ(taken(), (std::vector<Delivery>{{2, 12, list}, {1, 11, list}, {0, 10, list}}));
}

// Showing that something did not arrive needs no fixed delay here: a valid marker follows each
// payload, and once the marker is delivered the payload has been dealt with.
TEST_F(RelayClientTest, MalformedOrUnwatchedTrafficIsDroppedWhole) {
    openClient();
    QVRelayChannel* ch = channel(0);
    ASSERT_EQ(QVRelayChannelTap(ch, ref(1), destinations[0]), 0);
    ASSERT_EQ(QVRelayChannelTap(ch, ref(2), destinations[1]), 0);
    // Destination 1 was tapped last, so once its watch is in place the one for destination 0 has
    // been handled too.
    ASSERT_TRUE(watched(kIDs[1], 1));

    const Bytes good = packetList({{0x90, 60, 100}, {0xB0, 7, 99}});
    Bytes truncated = good;
    truncated.pop_back();  // the last packet's data runs one byte past the end
    Bytes trailing = good;
    trailing.push_back(0xEE);
    const Bytes emptyList{0, 0, 0, 0};
    // A case without a delivered value expects the payload to be dropped, leaving only the marker.
    struct Case {
        const char* what;
        Bytes payload;
        std::optional<Bytes> delivered;
    };
    // The two ID cases stop at different lookups: 4242 is missing from the destination map, while
    // kIDs[2] is in the map but has no tap. Bytes after the last packet are not an error; the
    // handler gets the list without them.
    const Case cases[] = {
        {"no payload", {}, std::nullopt},
        {"7 bytes", Bytes(7, 0), std::nullopt},
        {"empty list in 8 bytes", withUniqueID(kIDs[0], emptyList), emptyList},
        {"truncated last packet", withUniqueID(kIDs[0], truncated), std::nullopt},
        {"count beyond the packets", withUniqueID(kIDs[0], Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x90}),
         std::nullopt},
        {"unknown unique ID", withUniqueID(4242, good), std::nullopt},
        {"destination nobody taps", withUniqueID(kIDs[2], good), std::nullopt},
        {"bytes after the last packet", withUniqueID(kIDs[0], trailing), good},
    };
    // Uses the second destination, whose refCon 2 tells the marker apart from the payload under
    // test with refCon 1.
    const Bytes marker = withUniqueID(kIDs[1], good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(driver->sendRaw(1, c.payload));
        ASSERT_TRUE(driver->sendRaw(1, marker));
        // Two deliveries when the payload is accepted, otherwise the marker alone. The comparison
        // below also fixes their order.
        ASSERT_TRUE(waitForDeliveries(c.delivered ? 2 : 1));
        std::vector<Delivery> expected;
        if (c.delivered) expected.push_back({0, 1, *c.delivered});
        expected.push_back({0, 2, good});
        EXPECT_EQ(taken(), expected);
    }
}

// Covers both reasons for which the driver cannot be told: an unreadable unique ID and a broken
// connection. In each the failed tap must leave no trace, while an untap succeeds locally.
TEST_F(RelayClientTest, TapTheDriverCannotHearOfIsRolledBack) {
    openClient();
    QVRelayChannel* ch = channel(0);

    // The destination's unique ID cannot be read: nothing could be sent.
    server->failNextPropertyRead();
    EXPECT_EQ(QVRelayChannelTap(ch, ref(1), destinations[0]), kQVRelayDriverUnreachable);
    // Shows that the rollback also removed the channel's own record, not just the entry in the
    // shared table.
    EXPECT_EQ(QVRelayChannelUntap(ch, destinations[0]), kQVRelayNotTapped);
    EXPECT_EQ(QVRelayChannelTap(ch, ref(1), destinations[0]), 0);  // not 33: the first tap left nothing
    ASSERT_TRUE(watched(kIDs[0], 1));
    // The failed attempt stopped before sending, so the driver has seen the second attempt alone.
    EXPECT_EQ(driver->countOf(2), 1u);

    // The driver went away: message 2 cannot be sent; untap still removes locally.
    driver.reset();
    // The hang-up may not be noticed by the first send: undo and retry.
    (void)test_support::eventually([&] {
        // A nonzero status is the awaited outcome. A tap that still succeeds is removed again,
        // since repeating it would otherwise return kQVRelayAlreadyTapped.
        if (QVRelayChannelTap(ch, ref(2), destinations[1]) != 0) return true;
        EXPECT_EQ(QVRelayChannelUntap(ch, destinations[1]), 0);
        return false;
    });
    EXPECT_EQ(QVRelayChannelUntap(ch, destinations[1]), kQVRelayNotTapped);
    // Started only now, so that the message found below comes from the untap that follows.
    LogCapture log;
    EXPECT_EQ(QVRelayChannelUntap(ch, destinations[0]), 0);
    EXPECT_TRUE(log.contains("could not tell the driver to stop relaying"));
    EXPECT_EQ(QVRelayChannelUntap(ch, destinations[0]), kQVRelayNotTapped);
}

// Checks the user restriction in both directions: connecting to a foreign driver port, and
// receiving from a foreign peer on the client's own port.
TEST_F(RelayClientTest, PeersOfAnotherUserAreRefused) {
    openClient();
    QVRelayChannel* ch = channel(0);
    ASSERT_EQ(QVRelayChannelTap(ch, ref(1), destinations[0]), 0);
    ASSERT_TRUE(watched(kIDs[0], 1));
    const Bytes list = packetList({{0x90, 1, 2}});
    // The uid check is process-wide here: let the driver's own connection in first.
    ASSERT_EQ(driver->relay(kIDs[0], list), 1u);
    ASSERT_TRUE(waitForDeliveries(1));
    taken();

    // Expecting a different uid makes this process itself look like another user, so no second
    // account is needed.
    ports::setExpectedPeerUidForTesting(::getuid() + 1);
    // A second client sees a driver port run by "another user": not ours.
    QVRelayClient* other = nullptr;
    // The port exists, so the status is unreachable rather than not found.
    EXPECT_EQ(QVRelayClientOpen(&other), kQVRelayDriverUnreachable);
    EXPECT_EQ(other, nullptr);
    // Relay traffic written to our port by such a peer is never delivered.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = runtimeDir + "/quorvane/ports/com.quorvane.core.1";
    // Copies one byte less than the field holds; the structure was zeroed, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Connecting succeeds because the socket is listening. The peer is refused after that, which
    // shows in the recv below.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A well-formed frame for a tapped destination, so that nothing but the refusal of the peer
    // can keep it from the handler.
    const auto frame = ports::encodeFrame(ports::FrameKind::oneWay, 0, 1, withUniqueID(kIDs[0], list));
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char byte = 0;
    // Zero means an orderly close and -1 a reset; either shows the connection has ended.
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // the port hung up on it
    ::close(fd);
    ports::setExpectedPeerUidForTesting(std::nullopt);

    // The driver's earlier connection still delivers. Its list differs from the refused one, so
    // the comparison would reveal a delivery from the foreign peer.
    EXPECT_EQ(driver->relay(kIDs[0], packetList({{0x80, 1, 0}})), 1u);
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_EQ(taken(), (std::vector<Delivery>{{0, 1, packetList({{0x80, 1, 0}})}}));
}

// Takes the whole route instead of starting at the driver: an application's output port, the MIDI
// server, the driver, the named port and the handler.
TEST_F(RelayClientTest, RelaysWhatAnApplicationSendsToADestination) {
    openClient();
    ASSERT_EQ(QVRelayChannelTap(channel(0), ref(7), destinations[2]), 0);
    ASSERT_TRUE(watched(kIDs[2], 1));
    auto app = server->createClient("app", nullptr);
    ASSERT_TRUE(app.ok());
    auto out = server->createOutputPort(*app, "out");
    ASSERT_TRUE(out.ok());
    const Bytes list = packetList({{0xC0, 5}});
    ASSERT_TRUE(server->send(*out, destinations[2], midi::viewOfValidBytes(list)).ok());
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_EQ(taken(), (std::vector<Delivery>{{0, 7, list}}));
}

// Tapping works at once because the unique ID is read directly from the MIDI layer. Delivery uses
// the shared map, which lacks the new destination until the setup notification has been handled.
TEST_F(RelayClientTest, DestinationsAddedLaterAreRelayedAfterTheSetupChange) {
    openClient();
    auto added = server->addDeviceEndpoint(midi::EndpointKind::destination, device("Late", 2001));
    ASSERT_TRUE(added.ok());
    ASSERT_EQ(QVRelayChannelTap(channel(0), ref(9), *added), 0);
    ASSERT_TRUE(watched(2001, 1));
    const Bytes list = packetList({{0xF8}});
    // The map follows on the main thread's run loop, where the notification lands.
    bool delivered = false;
    // Relays again in each round because a list that arrives before the map is updated is dropped,
    // not queued. The rounds end with the first delivery or after 500 attempts.
    for (int i = 0; i < 500 && !delivered; ++i) {
        // The test thread opened the client, so the notification is bound to its run loop and is
        // handled only while that loop runs.
        runtime::RunLoop::current()->runOnce(0.01);
        driver->relay(2001, list);
        std::unique_lock lock(mutex);
        delivered = cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return !deliveries.empty(); });
    }
    ASSERT_TRUE(delivered);
    // Compares the first delivery only, as several of the repeated lists may have arrived by now.
    EXPECT_EQ(taken().front(), (Delivery{0, 9, list}));
}

// Taps, untaps, disposes and closes while traffic pours in: nothing the relay
// thread uses is freed under it (run under the sanitizers).
TEST_F(RelayClientTest, ChangingTapsWhileTrafficArrivesIsSafe) {
    startDriver();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> calls{0};
    // Starts before any client exists and runs through all rounds, so opening and closing meet
    // traffic as well.
    std::thread pump([&] {
        const Bytes list = packetList({{0x90, 60, 1}});
        while (!stop) driver->relay(kIDs[0], list);
    });
    // Each round opens and closes a client of its own, which repeats the start and the end of the
    // relay thread under load.
    for (int round = 0; round < 20; ++round) {
        QVRelayClient* c = nullptr;
        ASSERT_EQ(QVRelayClientOpen(&c), 0);
        for (int i = 0; i < 10; ++i) {
            QVRelayChannel* ch = nullptr;
            // The handler owns a heap value and reads it on each call, so freeing the handler
            // while it runs would be a use after free that the sanitizers report.
            ASSERT_EQ(QVRelayChannelCreate(
                          c,
                          [&, payload = std::make_shared<int>(i)](const midi::PacketListView&, void*) {
                              calls += *payload >= 0;
                          },
                          &ch),
                      0);
            ASSERT_EQ(QVRelayChannelTap(ch, nullptr, destinations[0]), 0);
            // Of channels 0 to 9, the odd ones are untapped, and 0, 3, 6 and 9 are disposed. Thus
            // 0 and 6 are disposed with a live tap, 3 and 9 without one, and 2, 4 and 8 are still
            // tapped when the client closes.
            if (i % 2) {
                ASSERT_EQ(QVRelayChannelUntap(ch, destinations[0]), 0);
            }
            if (i % 3 == 0) {
                ASSERT_EQ(QVRelayChannelDispose(ch), 0);
            }
        }
        // Gives the remaining taps time to receive traffic, so that close is likely to meet
        // running handlers.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(QVRelayClientClose(c), 0);
    }
    stop = true;
    // The pump uses the driver and local variables, so it must end before the test returns and
    // TearDown destroys the driver.
    pump.join();
    // Without a single handler call the rounds would have passed without testing any overlap.
    EXPECT_GT(calls.load(), 0u);
}

}  // namespace
}  // namespace qv
