#include "driver/QVRelay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include <thread>
#include "driver/QVHostServices.h"
#include "driver/QVPacketQueue.h"
#include "driver/RelayTestClient.h"
#include "platform/clock/HostClock.h"
#include "platform/midi/testing/AlsaRig.h"
#include "platform/ports/OutgoingQueue.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"

namespace qv {
namespace {

using test::Bytes;
using test::int32Bytes;

struct FakeDelegate : QVRelayDelegate {
    std::mutex m;
    std::vector<bool> calls;
    void relayMonitoringChanged(QVRelay&, bool enabled) override {
        std::lock_guard lock(m);
        calls.push_back(enabled);
    }
    std::vector<bool> seen() {
        std::lock_guard lock(m);
        return calls;
    }
};

// Unique IDs the fake server knows, by endpoint reference.
std::map<MIDIObjectRef, std::int32_t> gUniqueIDs;
OSStatus fakeUniqueID(void*, MIDIObjectRef object, int32_t* out) {
    auto it = gUniqueIDs.find(object);
    if (it == gUniqueIDs.end()) return -1;
    *out = it->second;
    return 0;
}

class QVRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_.version = kQVMIDIDriverHostVersion;
        host_.getUniqueID = &fakeUniqueID;
        QVHostServices::attach(&host_);
        gUniqueIDs = {{7, -1234}, {8, 42}};
        loop.sync([this] { relay = std::make_unique<QVRelay>("com.quorvane.core", &delegate); });
    }
    void TearDown() override {
        loop.sync([this] { relay.reset(); });
        QVHostServices::attach(nullptr);
        ports::setExpectedPeerUidForTesting(std::nullopt);
    }
    // A record as Monitor makes it: endpoint reference, then the list.
    static Bytes record(MIDIEndpointRef endpoint, Bytes list) {
        Bytes r(4);
        std::memcpy(r.data(), &endpoint, 4);
        r.insert(r.end(), list.begin(), list.end());
        return r;
    }
    static Bytes oneNoteList(std::uint8_t note) {
        Bytes l = {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 0, 0x90, note, 100};
        return l;
    }
    void relayRecord(Bytes r) {
        loop.sync([&] { QVRelay::relayPacketRecord(r, relay.get()); });
    }

    test::TempRuntimeDir dir;
    QVMIDIDriverHost host_{};
    FakeDelegate delegate;
    test::LoopThread loop;
    std::unique_ptr<QVRelay> relay;
};

TEST_F(QVRelayTest, IssuesIdsFromOneAndNeverReusesThem) {
    test::RelayTestClient a, b;
    EXPECT_EQ(a.getClientID(), 1);
    EXPECT_EQ(b.getClientID(), 2);
    EXPECT_EQ(a.getClientID(), 3);
}

TEST_F(QVRelayTest, FirstRegistrationSwitchesMonitoringOnOnceAndLastRemovalOff) {
    test::RelayTestClient a, b;
    ASSERT_TRUE(a.registerAs(a.getClientID()));
    ASSERT_TRUE(b.registerAs(b.getClientID()));
    EXPECT_EQ(relay->clientCount(), 2u);
    EXPECT_EQ(delegate.seen(), std::vector<bool>{true});

    a.watch(-1234);
    b.watch(-1234);
    a.close();
    ASSERT_TRUE(test::eventually([&] { return relay->clientCount() == 1; }));
    EXPECT_EQ(relay->watcherCount(-1234), 1u);
    EXPECT_EQ(delegate.seen(), std::vector<bool>{true});
    b.close();
    ASSERT_TRUE(test::eventually([&] { return relay->clientCount() == 0; }));
    // The switch-off is announced right after the client leaves the table.
    EXPECT_TRUE(test::eventually([&] { return delegate.seen() == std::vector<bool>{true, false}; }));
    EXPECT_EQ(relay->watcherCount(-1234), 0u);
}

TEST_F(QVRelayTest, MalformedOrUnknownRequestsChangeNothingAndGetNoReply) {
    test::RelayTestClient a;
    const std::int32_t id = a.getClientID();
    for (const Bytes& bad : {Bytes{1, 0, 0}, Bytes{1, 0, 0, 0, 0}, Bytes{}}) a.post(1, bad);
    a.post(2, int32Bytes(id));  // watch with 4 bytes
    a.post(4, int32Bytes(id));  // no such request
    a.post(-1, int32Bytes(id, -1234));
    auto unknown = a.request(4, int32Bytes(id));
    EXPECT_FALSE(unknown.has_value());
    auto oversized = a.request(1, Bytes(5000, 0xFF));
    EXPECT_FALSE(oversized.has_value());
    EXPECT_EQ(relay->clientCount(), 0u);
    EXPECT_TRUE(delegate.seen().empty());
    // The relay still serves: ids go on from where they were.
    EXPECT_EQ(a.getClientID(), id + 1);
}

TEST_F(QVRelayTest, RegistersOnlyIdsItIssuedAndIgnoresWatchesOfUnregisteredClients) {
    test::RelayTestClient squatter, late;
    // Not yet issued: a port made ahead of its owner is not taken.
    ASSERT_TRUE(squatter.registerAs(5));
    EXPECT_EQ(relay->clientCount(), 0u);
    const std::int32_t issued = late.getClientID();
    late.post(2, int32Bytes(issued, -1234));  // issued but never registered
    late.flush();
    EXPECT_EQ(relay->watcherCount(-1234), 0u);
    EXPECT_TRUE(delegate.seen().empty());
}

TEST_F(QVRelayTest, OnlyTheNewestIssuedIdsAreRememberedForRegistration) {
    test::RelayTestClient asker, first, last;
    const std::int32_t oldest = first.getClientID();
    for (std::size_t i = 0; i < QVRelay::kMaxIssuedIDs; ++i) ASSERT_GT(asker.getClientID(), 0);
    const std::int32_t newest = last.getClientID();
    ASSERT_TRUE(first.registerAs(oldest));
    EXPECT_EQ(relay->clientCount(), 0u);
    ASSERT_TRUE(last.registerAs(newest));
    EXPECT_EQ(relay->clientCount(), 1u);
}

TEST_F(QVRelayTest, AnotherProcessCannotRegisterAnIdIssuedToThisOne) {
    test::RelayTestClient owner;
    const std::int32_t id = owner.getClientID();
    // Everything the child needs is prepared here: after fork it only makes
    // system calls (the parent has threads).
    const auto relayPath = ports::socketPathFor("com.quorvane.core");
    const auto squatPath = ports::socketPathFor("com.quorvane.core." + std::to_string(id));
    ASSERT_TRUE(relayPath && squatPath);
    const Bytes payload = int32Bytes(id);
    auto frames = ports::encodeFrame(ports::FrameKind::oneWay, 1, 1, payload);
    // Then a request: its reply proves the relay has handled the register.
    const auto probe = ports::encodeFrame(ports::FrameKind::request, 0, 2, {});
    frames.insert(frames.end(), probe.begin(), probe.end());
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto bindTo = [](const std::string& path, bool listen) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            const int rc = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                                  : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            if (rc != 0 || (listen && ::listen(fd, 4) != 0)) ::_exit(2);
            return fd;
        };
        bindTo(*squatPath, true);  // the squatter serves the owner's port name
        const int relayFd = bindTo(*relayPath, false);
        if (::write(relayFd, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) ::_exit(3);
        std::uint8_t reply[ports::kFrameHeaderSize];
        if (::recv(relayFd, reply, sizeof reply, MSG_WAITALL) != static_cast<ssize_t>(sizeof reply)) ::_exit(4);
        (void)::write(ready[1], "r", 1);
        char c;
        (void)::read(done[0], &c, 1);  // stay alive until the parent has looked
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    pollfd fd{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 10'000), 1);
    EXPECT_EQ(relay->clientCount(), 0u);
    (void)::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int f : {ready[0], ready[1], done[0], done[1]}) ::close(f);
    std::filesystem::remove(*squatPath);
    // The process that asked can still register its id.
    EXPECT_TRUE(owner.registerAs(id));
    EXPECT_EQ(relay->clientCount(), 1u);
}

// A client watching a destination many times gets each list once; its
// watches are counted, so it keeps receiving until the last unwatch.
TEST_F(QVRelayTest, RelaysOnceToAClientHoweverOftenItWatchesUntilItsLastUnwatch) {
    test::RelayTestClient a, other;
    ASSERT_TRUE(a.registerAs(a.getClientID()));
    ASSERT_TRUE(other.registerAs(other.getClientID()));
    for (int i = 0; i < 200; ++i) a.watch(-1234);
    other.watch(-1234);
    a.flush();
    other.flush();
    EXPECT_EQ(relay->watcherCount(-1234), 201u);
    const Bytes list = oneNoteList(60);
    relayRecord(record(7, list));
    ASSERT_TRUE(other.waitFor(1));
    ASSERT_TRUE(a.waitFor(1));
    Bytes expected = int32Bytes(-1234);
    expected.insert(expected.end(), list.begin(), list.end());
    EXPECT_EQ(a.inbox()[0].id, 0);
    EXPECT_EQ(a.inbox()[0].data, expected);

    for (int i = 0; i < 199; ++i) a.unwatch(-1234);
    a.flush();
    relayRecord(record(7, oneNoteList(61)));
    relayRecord(record(8, oneNoteList(62)));   // nobody watches 42
    relayRecord(record(99, oneNoteList(63)));  // no unique ID: dropped
    ASSERT_TRUE(other.waitFor(2));
    ASSERT_TRUE(a.waitFor(2));
    a.unwatch(-1234);
    a.flush();
    relayRecord(record(7, oneNoteList(64)));
    ASSERT_TRUE(other.waitFor(3));
    a.flush();
    EXPECT_FALSE(a.waitFor(3, 0.2));
    const auto inbox = a.inbox();
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0].data[4 + 15], 60);
    EXPECT_EQ(inbox[1].data[4 + 15], 61);
    EXPECT_EQ(relay->watcherCount(-1234), 1u);
}

TEST_F(QVRelayTest, SendsToTheLastWatcherFirst) {
    test::RelayTestClient control;
    const std::int32_t idA = control.getClientID();
    const std::int32_t idB = control.getClientID();
    test::RawClientPort a("com.quorvane.core." + std::to_string(idA));
    test::RawClientPort b("com.quorvane.core." + std::to_string(idB));
    control.post(1, int32Bytes(idA));
    control.post(1, int32Bytes(idB));
    control.flush();
    a.accept();
    b.accept();
    ASSERT_EQ(relay->clientCount(), 2u);
    control.post(2, int32Bytes(idA, 42));
    control.post(2, int32Bytes(idB, 42));
    control.flush();

    const Bytes list = oneNoteList(64);
    loop.loop->post([this, r = record(8, list)]() mutable { QVRelay::relayPacketRecord(r, relay.get()); });
    const std::size_t frame = ports::kFrameHeaderSize + 4 + list.size();
    // A's copy is written only after B's is complete.
    const Bytes fromA = a.read(frame);
    ASSERT_EQ(fromA.size(), frame);
    EXPECT_EQ(b.available(), frame);
}

TEST_F(QVRelayTest, AClientThatStopsReadingCostsTheOthersNothingAndKeepsItsPlace) {
    clock::TestClock clock;  // the stall time-out passes only when the test says
    test::RelayTestClient good, control;
    const std::int32_t stalledID = control.getClientID();
    test::RawClientPort stalled("com.quorvane.core." + std::to_string(stalledID));
    control.post(1, int32Bytes(stalledID));
    control.flush();
    ASSERT_TRUE(good.registerAs(good.getClientID()));
    control.post(2, int32Bytes(stalledID, 42));
    good.watch(42);

    // Lists of 60 KB: the stalled socket and its queue fill after a few.
    constexpr int kLists = 60;
    for (int i = 0; i < kLists; ++i) {
        Bytes big = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0xEA};
        big.resize(big.size() + 60000, static_cast<std::uint8_t>(i));
        relayRecord(record(8, big));
        // Paced by the reading client, which is then never far behind; the
        // stalled one falls further back with each list.
        ASSERT_TRUE(good.waitFor(i + 1));
    }
    // Every list reached the reading client, in order.
    const auto inbox = good.inbox();
    for (int i = 0; i < kLists; ++i) EXPECT_EQ(inbox[i].data.back(), i);
    EXPECT_GT(relay->droppedSendCount(), 0u);
    EXPECT_EQ(relay->clientCount(), 2u);

    // Long past the ports' stall time-out it keeps its place: stopping for
    // a while is not leaving.
    clock.advanceSeconds(ports::kDefaultStallTimeout * 4);
    relayRecord(record(8, oneNoteList(70)));
    EXPECT_TRUE(good.waitFor(kLists + 1));
    EXPECT_EQ(relay->clientCount(), 2u);
    EXPECT_EQ(relay->watcherCount(42), 2u);
}

// In a copy of this test program started with QV_RELAY_LISTENER set: a
// client of the relay in a process of its own, watching unique ID 42, which
// says "ready" and then "got <note>" for each one-note list it receives.
const bool gListenerRan = [] {
    if (!std::getenv("QV_RELAY_LISTENER")) return false;
    test::RelayTestClient client;
    if (!client.registerAs(client.getClientID())) std::_Exit(2);
    client.watch(42);
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::size_t seen = 0;; ++seen) {
        if (!client.waitFor(seen + 1, 3600)) std::_Exit(3);
        const auto message = client.inbox()[seen];
        if (message.data.size() < 64) std::printf("got %d\n", message.data[message.data.size() - 2]);
        std::fflush(stdout);
    }
}();

TEST_F(QVRelayTest, AListeningProgramStoppedForSecondsReceivesEveryListSentAfterItResumes) {
    clock::TestClock clock;  // the stall time-out passes only when the test says
    const auto output = dir.path + "/listener.txt";
    ::setenv("QV_RELAY_LISTENER", "1", 1);
    midi::testing::Child listener({"/proc/self/exe"}, output);
    ::unsetenv("QV_RELAY_LISTENER");
    ASSERT_TRUE(test::eventually([&] { return listener.output().find("ready") != std::string::npos; }))
        << listener.output();
    ASSERT_TRUE(test::eventually([&] { return relay->watcherCount(42) == 1; }));

    // Stopped (a debugger, job control) while big lists flow: its socket fills.
    listener.signal(SIGSTOP);
    for (int i = 0; i < 40; ++i) {
        Bytes big = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0xEA};
        big.resize(big.size() + 60000, static_cast<std::uint8_t>(i));
        relayRecord(record(8, big));
    }
    clock.advanceSeconds(4);
    // The relay's watcher looks at stalls every few milliseconds of real time.
    for (int i = 0; i < 20; ++i) {
        relayRecord(record(8, oneNoteList(1)));
        clock.advanceSeconds(0.1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // lets the watcher thread run, no timed wait
    }
    listener.signal(SIGCONT);
    // Once it reads again, every list sent from then on reaches it.
    ASSERT_TRUE(test::eventually([&] {
        relayRecord(record(8, oneNoteList(2)));
        return listener.output().find("got 2") != std::string::npos;
    })) << listener.output();
    for (int note = 10; note < 20; ++note) relayRecord(record(8, oneNoteList(static_cast<std::uint8_t>(note))));
    EXPECT_TRUE(test::eventually([&] { return listener.output().find("got 19") != std::string::npos; }))
        << listener.output();
    const auto text = listener.output();
    for (int note = 10; note < 20; ++note)
        EXPECT_NE(text.find("got " + std::to_string(note) + "\n"), std::string::npos) << note;
    EXPECT_EQ(relay->clientCount(), 1u);
}

TEST_F(QVRelayTest, RemovingAClientForgetsEveryWatchEntryOfIt) {
    test::RelayTestClient twice, once;
    ASSERT_TRUE(twice.registerAs(twice.getClientID()));
    ASSERT_TRUE(once.registerAs(once.getClientID()));
    twice.watch(-1234);
    twice.watch(-1234);
    once.watch(-1234);
    ASSERT_EQ(relay->watcherCount(-1234), 3u);
    const std::size_t fdsWithBoth = test::openDescriptorCount();
    twice.close();
    ASSERT_TRUE(test::eventually([&] { return relay->clientCount() == 1; }));
    EXPECT_EQ(relay->watcherCount(-1234), 1u);
    // Its connection is no longer held open by a leftover entry.
    EXPECT_TRUE(test::eventually([&] { return test::openDescriptorCount() < fdsWithBoth; }));
    relayRecord(record(7, oneNoteList(60)));
    ASSERT_TRUE(once.waitFor(1));
    once.flush();
    EXPECT_EQ(once.inbox().size(), 1u);
}

TEST_F(QVRelayTest, APeerThatNeverReadsItsRepliesDoesNotHoldUpTheRelay) {
    clock::TestClock clock;
    test::RelayTestClient good;
    ASSERT_TRUE(good.registerAs(good.getClientID()));
    good.watch(42);
    // Thousands of id requests, and not one reply read.
    const int greedy = test::connectRaw("com.quorvane.core");
    ASSERT_GE(greedy, 0);
    Bytes requests;
    for (std::uint32_t i = 0; i < 20000; ++i) {
        const auto f = ports::encodeFrame(ports::FrameKind::request, 0, i + 1, {});
        requests.insert(requests.end(), f.begin(), f.end());
    }
    std::thread flood([&] {
        std::size_t done = 0;
        while (done < requests.size()) {
            const ssize_t n = ::send(greedy, requests.data() + done, requests.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    });
    // Meanwhile the others are answered and get every list.
    for (int i = 0; i < 20; ++i) {
        test::RelayTestClient asker;
        EXPECT_GT(asker.getClientID(), 0);
        relayRecord(record(8, oneNoteList(static_cast<std::uint8_t>(i))));
    }
    ASSERT_TRUE(good.waitFor(20));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(good.inbox()[i].data.back(), 100);
    // The greedy connection is closed once it has taken nothing for the
    // stall time-out (virtual time, so wait until its replies back up first).
    EXPECT_TRUE(test::eventually(
        [&] {
            clock.advanceSeconds(ports::kDefaultStallTimeout + 0.5);
            pollfd p{greedy, POLLRDHUP, 0};
            return ::poll(&p, 1, 20) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
        },
        20.0));
    ::shutdown(greedy, SHUT_RDWR);  // ends the flood if it is still writing
    flood.join();
    ::close(greedy);
    test::RelayTestClient after;
    EXPECT_GT(after.getClientID(), 0);
}

TEST_F(QVRelayTest, AClientPortWithAFullBacklogFailsOnlyItsOwnRegistration) {
    clock::TestClock clock;  // retries run on the relay's timers, in virtual time
    test::RelayTestClient good, control;
    ASSERT_TRUE(good.registerAs(good.getClientID()));
    good.watch(42);
    for (const bool room : {false, true}) {
        const std::int32_t id = control.getClientID();
        test::RawClientPort full("com.quorvane.core." + std::to_string(id), /*backlog=*/0);
        const int filler = test::connectRaw("com.quorvane.core." + std::to_string(id));  // takes the one place
        ASSERT_GE(filler, 0);
        control.post(1, int32Bytes(id));
        // The run loop goes on serving while the registration waits.
        for (int i = 0; i < 5; ++i) relayRecord(record(8, oneNoteList(static_cast<std::uint8_t>(i))));
        EXPECT_TRUE(control.flush());
        EXPECT_EQ(relay->clientCount(), 1u);
        if (room) full.accept();  // the peer catches up before the time-out
        for (int step = 0; step < 30; ++step) {
            clock.advanceSeconds(QVRelay::kClientConnectRetry);
            control.flush();
        }
        EXPECT_EQ(relay->clientCount(), room ? 2u : 1u) << (room ? "registered once there was room" : "given up");
        ::close(filler);
    }
    ASSERT_TRUE(good.waitFor(10));
}

TEST_F(QVRelayTest, ReRegisteringAnIdKeepsOneConnectionAndItsWatches) {
    test::RelayTestClient good, churner;
    ASSERT_TRUE(good.registerAs(good.getClientID()));
    ASSERT_TRUE(churner.registerAs(churner.getClientID()));
    good.watch(42);
    churner.watch(42);
    const std::size_t before = test::openDescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        churner.post(1, int32Bytes(churner.clientID));
        if (i % 100 == 0) relayRecord(record(8, oneNoteList(static_cast<std::uint8_t>(i / 100))));
    }
    churner.flush();
    ASSERT_TRUE(good.waitFor(10));
    EXPECT_EQ(relay->clientCount(), 2u);
    EXPECT_EQ(relay->watcherCount(42), 2u);
    // The last registration may still be waiting for room in the churner's backlog.
    ASSERT_TRUE(test::eventually([&] { return test::openDescriptorCount() <= before + 8; }))
        << test::openDescriptorCount() << " descriptors, " << before << " before";
    // The watch moved to the newest connection: one copy, not one per registration.
    ASSERT_TRUE(test::eventually([&] {
        relayRecord(record(8, oneNoteList(99)));
        churner.flush();
        return !churner.inbox().empty() && churner.inbox().back().data.back() == 100 &&
               churner.inbox().back().data[4 + 15] == 99;
    }));
    // Two markers on the settled connection: each arrives exactly once.
    relayRecord(record(8, oneNoteList(98)));
    relayRecord(record(8, oneNoteList(97)));
    ASSERT_TRUE(test::eventually([&] { return churner.inbox().back().data[4 + 15] == 97; }));
    const auto inbox = churner.inbox();
    EXPECT_EQ(std::count_if(inbox.begin(), inbox.end(), [](const auto& m) { return m.data[4 + 15] == 98; }), 1);
}

TEST_F(QVRelayTest, AnotherProcessWithThousandsOfWatchesIsCappedAndCostsTheOthersNothing) {
    test::RelayTestClient good;
    ASSERT_TRUE(good.registerAs(good.getClientID()));
    good.watch(42);
    test::WatchFloodPeer peer(42, 2000);
    ASSERT_TRUE(peer.start());
    EXPECT_EQ(relay->clientCount(), 2u);
    EXPECT_EQ(relay->watcherCount(42), 1 + QVRelay::kMaxWatchesPerProcess);
    EXPECT_GE(relay->refusedRequestCount(), 2000 - QVRelay::kMaxWatchesPerProcess);
    const std::size_t fds = test::openDescriptorCount();
    for (int i = 0; i < 50; ++i) relayRecord(record(8, oneNoteList(static_cast<std::uint8_t>(i))));
    ASSERT_TRUE(good.waitFor(50));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(good.inbox()[i].data[4 + 15], i);
    EXPECT_LE(test::openDescriptorCount(), fds + 2);
    peer.finish();
    ASSERT_TRUE(test::eventually([&] { return relay->clientCount() == 1; }));
    EXPECT_EQ(relay->watcherCount(42), 1u);
}

TEST_F(QVRelayTest, OneProcessCannotHoldMoreThanItsShareOfConnections) {
    std::vector<int> held;
    for (std::size_t i = 0; i < QVRelay::kMaxConnectionsPerProcess + 4; ++i) {
        held.push_back(test::connectRaw("com.quorvane.core"));
        ASSERT_GE(held.back(), 0);
    }
    // Those past the cap are closed unread; the first ones still work.
    EXPECT_TRUE(test::closedByPeer(held.back()));
    for (int fd : held) ::close(fd);
    ASSERT_TRUE(test::eventually([&] {
        test::RelayTestClient probe;
        return probe.connected() && probe.getClientID() > 0;
    }));
}

TEST_F(QVRelayTest, RefusesPeersOfAnotherUser) {
    ports::setExpectedPeerUidForTesting(::geteuid() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto path = ports::socketPathFor("com.quorvane.core");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto frame = ports::encodeFrame(ports::FrameKind::request, 0, 1, {});
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::uint8_t byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // closed without an answer
    ::close(fd);
    ports::setExpectedPeerUidForTesting(std::nullopt);

    test::RelayTestClient a;
    EXPECT_EQ(a.getClientID(), 1);  // the refused request issued nothing
}

TEST_F(QVRelayTest, DestructionInvalidatesClientPortsAndFreesTheName) {
    test::RelayTestClient control;
    const std::int32_t id = control.getClientID();
    test::RawClientPort raw("com.quorvane.core." + std::to_string(id));
    control.post(1, int32Bytes(id));
    control.flush();
    raw.accept();
    loop.sync([this] { relay.reset(); });
    EXPECT_EQ(raw.read(1).size(), 0u);  // the relay hung up
    EXPECT_EQ(delegate.seen(), std::vector<bool>{true});
    loop.sync([this] { relay = std::make_unique<QVRelay>("com.quorvane.core", &delegate); });
}

TEST_F(QVRelayTest, ASecondRelayOfTheSameNameThrows) {
    bool threw = false;
    loop.sync([&] {
        try {
            QVRelay second("com.quorvane.core", nullptr);
        } catch (const QVRelay::QVRelayException&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
}

TEST(QVPacketQueueTest, KeepsTheNewestRecordsPastItsCapAndDeliversInOrder) {
    auto& queue = QVPacketQueue::shared();
    static std::vector<std::uint32_t> delivered;
    delivered.clear();
    auto consumer = [](QVPacketQueue::Record& r, void*) {
        std::uint32_t n;
        std::memcpy(&n, r.data(), 4);
        delivered.push_back(n);
    };
    ASSERT_TRUE(queue.start(consumer, nullptr));
    EXPECT_FALSE(queue.start(consumer, nullptr));
    const std::uint32_t total = QVPacketQueue::kMaxPending + 5;
    for (std::uint32_t i = 0; i < total; ++i) {
        QVPacketQueue::Record r(8, 0);
        std::memcpy(r.data(), &i, 4);
        queue.push(std::move(r));
    }
    EXPECT_EQ(queue.pendingCount(), QVPacketQueue::kMaxPending);
    EXPECT_EQ(queue.droppedCount(), 5u);
    runtime::RunLoop::current()->performDue();
    ASSERT_EQ(delivered.size(), QVPacketQueue::kMaxPending);
    EXPECT_EQ(delivered.front(), 5u);
    EXPECT_EQ(delivered.back(), total - 1);

    queue.push(QVPacketQueue::Record(8, 0));
    queue.stop();
    EXPECT_EQ(queue.pendingCount(), 0u);
    queue.push(QVPacketQueue::Record(8, 0));  // stopped: dropped
    runtime::RunLoop::current()->performDue();
    EXPECT_EQ(delivered.size(), QVPacketQueue::kMaxPending);
}

}  // namespace
}  // namespace qv
