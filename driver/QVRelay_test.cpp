#include "driver/QVRelay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>

#include "driver/QVHostServices.h"
#include "driver/QVPacketQueue.h"
#include "driver/RelayTestClient.h"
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
    a.post(2, int32Bytes(id));            // watch with 4 bytes
    a.post(4, int32Bytes(id));            // no such request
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

TEST_F(QVRelayTest, RelaysToWatchersWithTheUniqueIdAndCountsDoubleWatches) {
    test::RelayTestClient a;
    ASSERT_TRUE(a.registerAs(a.getClientID()));
    a.watch(-1234);
    a.watch(-1234);
    const Bytes list = oneNoteList(60);
    relayRecord(record(7, list));
    ASSERT_TRUE(a.waitFor(2));
    Bytes expected = int32Bytes(-1234);
    expected.insert(expected.end(), list.begin(), list.end());
    for (const auto& m : a.inbox()) {
        EXPECT_EQ(m.id, 0);
        EXPECT_EQ(m.data, expected);
    }
    a.unwatch(-1234);
    relayRecord(record(7, oneNoteList(61)));
    relayRecord(record(8, oneNoteList(62)));   // nobody watches 42
    relayRecord(record(99, oneNoteList(63)));  // no unique ID: dropped
    ASSERT_TRUE(a.waitFor(3));
    a.flush();
    EXPECT_FALSE(a.waitFor(4, 0.2));
    EXPECT_EQ(a.inbox()[2].data.back(), 100);
    EXPECT_EQ(a.inbox()[2].data[4 + 15], 61);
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

TEST_F(QVRelayTest, AClientThatDoesNotReadLosesListsWithoutStallingOthers) {
    test::RelayTestClient good, control;
    const std::int32_t stalledID = control.getClientID();
    test::RawClientPort stalled("com.quorvane.core." + std::to_string(stalledID));
    control.post(1, int32Bytes(stalledID));
    control.flush();
    ASSERT_TRUE(good.registerAs(good.getClientID()));
    control.post(2, int32Bytes(stalledID, 42));
    good.watch(42);

    // Lists of 60 KB: the stalled socket fills after a few.
    Bytes big = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0xEA};
    big.resize(big.size() + 60000, 0x7F);
    constexpr int kLists = 30;
    for (int i = 0; i < kLists; ++i) relayRecord(record(8, big));
    ASSERT_TRUE(good.waitFor(kLists));
    EXPECT_GT(relay->droppedSendCount(), 0u);
    EXPECT_EQ(relay->clientCount(), 2u);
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
