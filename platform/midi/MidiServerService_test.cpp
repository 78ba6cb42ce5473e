/*
 * Runs a MidiServerService inside the test process and talks to it over its Unix sockets, as
 * client processes would. The fixture starts the service in a fresh runtime directory; the tests
 * then open SharedMidiBackend sessions, each standing for one client process although they share
 * this pid. Where a test needs input that a session would not produce, it writes requests or frame
 * headers by hand. Deliveries and notifications arrive asynchronously, so results are kept in
 * atomics or behind a mutex and polled with eventually.
 */
#include "platform/midi/MidiServerService.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/base/testing/Eventually.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiServerControl.h"
#include "platform/midi/SharedMidiBackend.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"

namespace qv::midi {
namespace {

using test_support::eventually;
using Bytes = std::vector<std::uint8_t>;

// Sessions, raw connections and the delivery port name of the last test are all built from this
// name. It can stay fixed because SetUp gives each test a new runtime directory.
constexpr const char* kPort = "qv-test-midiservice";

// One packet with time stamp 0: note on, first channel, note 60 (0x3C), velocity 100 (0x64).
// Callers keep the builder in a variable for as long as they use its view().
PacketListBuilder noteOn() {
    PacketListBuilder b;
    b.add(0, Bytes{0x90, 0x3C, 0x64});
    return b;
}

// Two client processes' sessions (two SharedMidiBackends) on one service.
class MidiServerServiceTest : public ::testing::Test {
protected:
    std::string runtimeDir;
    // The fixture keeps its own reference, so the core outlives the service that TearDown resets.
    std::shared_ptr<MidiServer> core = MidiServer::create();
    std::unique_ptr<MidiServerService> service;

    void SetUp() override {
        // A writable array, since mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/qv-midiservice-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        MidiServerService::Options options;
        options.portName = kPort;
        auto started = MidiServerService::start(core, options);
        ASSERT_TRUE(started.ok()) << started.error().message;
        service = std::move(started.value());
    }
    // The peer uid override is global to the process, so it is cleared even when a test stopped at
    // a failed ASSERT. The service goes before the directory that holds its sockets.
    void TearDown() override {
        ports::setExpectedPeerUidForTesting(std::nullopt);
        service.reset();
        std::filesystem::remove_all(runtimeDir);
    }
    // ASSERT macros need a void function, so a failed connect is recorded with EXPECT and handed
    // back as null for the caller to check.
    std::shared_ptr<SharedMidiBackend> session() {
        auto s = SharedMidiBackend::connect(kPort);
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
        return s.ok() ? s.value() : nullptr;
    }
};

TEST_F(MidiServerServiceTest, AnotherProcesssObjectsCanBeReachedButNotChanged) {
    auto app = session();
    auto helper = session();
    ASSERT_TRUE(app && helper);
    const ClientRef appClient = app->createClient("app", nullptr).value();
    const PortRef appOut = app->createOutputPort(appClient, "out").value();
    const auto keys = app->createVirtualSource(appClient, "Keys").value();
    std::atomic<int> received{0};
    const auto appIn =
        app->createVirtualDestination(appClient, "App In", [&](const PacketListView&) { ++received; }).value();

    const ClientRef helperClient = helper->createClient("helper", nullptr).value();
    auto list = noteOn();
    // Yields a Result with a port ref, not a Status, so it runs ahead of the table and is reduced
    // to a Status in the last row.
    auto portOnItsClient = helper->createOutputPort(appClient, "x");
    // The calls run from top to bottom while the list is built, before the first result is
    // checked.
    const std::vector<std::pair<const char*, Status>> refused = {
        {"dispose port", helper->disposePort(appOut)},
        {"dispose endpoint", helper->disposeEndpoint(keys.ref)},
        {"rename", helper->setStringProperty(keys.ref, Property::name, "Mine")},
        {"set unique ID", helper->setIntegerProperty(keys.ref, Property::uniqueID, 7)},
        {"send as its source", helper->received(keys.ref, list.view())},
        {"send through its port", helper->send(appOut, appIn.ref, list.view())},
        {"dispose client", helper->disposeClient(appClient)},
        {"port on its client", portOnItsClient.ok() ? Status{} : Status{portOnItsClient.error()}},
    };
    for (const auto& [what, result] : refused) {
        ASSERT_FALSE(result.ok()) << what;
        EXPECT_EQ(result.error().code, status::notPermitted) << what;
    }
    // The statuses alone would not show a change made before the refusal, so the name and the
    // source list are read back through the owner.
    EXPECT_EQ(app->stringProperty(keys.ref, Property::name).value(), "Keys");
    EXPECT_EQ(app->sources(), std::vector<EndpointRef>{keys.ref});

    // Other endpoints may be connected and sent to, as MIDI allows.
    std::atomic<int> heard{0};
    const PortRef helperIn =
        helper->createInputPort(helperClient, "in", [&](const PacketListView&, void*) { ++heard; }).value();
    // From here one list goes each way: keys to the helper's port, and the helper's own output
    // port to App In. Comparing with exactly 1 means the refused send above must not have arrived
    // as well.
    ASSERT_TRUE(helper->connectSource(helperIn, keys.ref, nullptr).ok());
    ASSERT_TRUE(app->received(keys.ref, list.view()).ok());
    const PortRef helperOut = helper->createOutputPort(helperClient, "out").value();
    ASSERT_TRUE(helper->send(helperOut, appIn.ref, list.view()).ok());
    EXPECT_TRUE(eventually([&] { return heard.load() == 1 && received.load() == 1; }));
}

TEST_F(MidiServerServiceTest, AProcessThatLeavesTakesItsEndpointsAndTheOthersHear) {
    auto app = session();
    auto helper = session();
    ASSERT_TRUE(app && helper);
    std::mutex mutex;
    std::vector<Notification> notes;
    ASSERT_TRUE(app->createClient("app",
                                  [&](const Notification& n) {
                                      std::lock_guard lock(mutex);
                                      notes.push_back(n);
                                  })
                    .ok());
    const ClientRef helperClient = helper->createClient("helper", nullptr).value();
    const auto vdest = helper->createVirtualDestination(helperClient, "Helper In", [](const PacketListView&) {});
    ASSERT_TRUE(vdest.ok());
    // Adding one endpoint gives two notifications. Waiting for both here fixes the positions of
    // the removal pair at notes[2] and notes[3].
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return notes.size() == 2;
    }));
    EXPECT_EQ(service->sessionCount(), 2u);
    // Drops the only reference, which closes the session. The next line reads the destinations
    // without polling, so the client must be disposed by the time this returns.
    helper.reset();
    EXPECT_TRUE(app->destinations().empty());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return notes.size() == 4;
    }));
    // Taken only after eventually has released its own lock, as std::mutex is not recursive.
    std::lock_guard lock(mutex);
    EXPECT_EQ(notes[2], (Notification{3, vdest->ref, EndpointKind::destination}));
    EXPECT_EQ(notes[3].messageID, 1);
    EXPECT_EQ(service->sessionCount(), 1u);
}

TEST_F(MidiServerServiceTest, APeerOfAnotherUserIsRefused) {
    // The expected uid is moved to one that this process does not have, so its own connection
    // counts as another user's.
    ports::setExpectedPeerUidForTesting(::geteuid() + 1);
    auto refused = SharedMidiBackend::connect(kPort, 0.5);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, status::serverError);
    ports::setExpectedPeerUidForTesting(std::nullopt);
    EXPECT_TRUE(session() != nullptr);
}

// A frame over the size limit drops the connection that sent it, and only that one.
TEST_F(MidiServerServiceTest, AnOversizedFrameDropsOnlyItsConnection) {
    auto app = session();
    ASSERT_TRUE(app);
    const ClientRef client = app->createClient("app", nullptr).value();

    // A bare socket lets the test choose the length field of the frame header.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = ports::socketPathFor(kPort).value();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The last of the five words is the payload length, one byte over the limit. No payload
    // follows, so the service has to decide from the header alone.
    const std::uint32_t header[5] = {ports::kFrameMagic, 2, static_cast<std::uint32_t>(wire::Request::sources), 1,
                                     static_cast<std::uint32_t>(ports::kMaxPayload + 1)};
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that would
    // end the test program.
    ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the service
    ::close(fd);

    // Besides the flag, a full request on the client made earlier shows that the app's session
    // still works.
    EXPECT_TRUE(app->isConnected());
    EXPECT_TRUE(app->createVirtualSource(client, "still here").ok());
}

// Requests a session cannot make: a session id of another process, malformed fields.
TEST_F(MidiServerServiceTest, MalformedRequestsGetAnErrorAndChangeNothing) {
    auto app = session();
    ASSERT_TRUE(app);
    auto raw = ports::RemotePort::connect(kPort).value();
    // The first value() unwraps the result of the send, the second the reply inside it. Only the
    // status at the head of the reply is read.
    auto ask = [&](wire::Request id, const Bytes& payload) {
        auto reply = raw->send(static_cast<std::int32_t>(id), payload, 1.0, 2.0).value().value();
        wire::Reader r(reply);
        return wire::readReplyStatus(r);
    };
    // Session 1 is the app's; this process may use it (same pid), a made-up one not.
    EXPECT_EQ(ask(wire::Request::sources, {99, 0, 0, 0}).error().code, status::invalidClient);
    // Session 1, then a string length of 0xFFFFFFFF with no characters behind it.
    EXPECT_EQ(ask(wire::Request::createClient, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}).error().code,
              status::invalidArgument);
    // The app has made no endpoint, so 5 names nothing, yet the expected status is
    // invalidArgument: the two stray bytes that stand for a packet list decide.
    EXPECT_EQ(ask(wire::Request::received, {1, 0, 0, 0, 5, 0, 0, 0, 9, 9}).error().code, status::invalidArgument);
    // A well-formed string, length 3 and "abc", but not a name made like the delivery port's in
    // the next test: port name, kClientPortInfix, suffix.
    EXPECT_EQ(ask(wire::Request::hello, {3, 0, 0, 0, 'a', 'b', 'c'}).error().code, status::invalidArgument);
    EXPECT_EQ(ask(static_cast<wire::Request>(77), {1, 0, 0, 0}).error().code, status::invalidArgument);
    EXPECT_TRUE(app->sources().empty());
    EXPECT_TRUE(app->isConnected());
}

// A client process that stops reading (here a delivery port nobody reads)
// loses its deliveries, counted and logged; the others get all of theirs.
TEST_F(MidiServerServiceTest, AClientThatStopsReadingLosesItsDeliveriesNotTheOthers) {
    LogCapture log;
    auto device = MidiServerControl::connect(kPort).value();
    MidiServer::DeviceEndpoint info;
    info.name = "Flood";
    const EndpointRef flood = device->addDeviceEndpoint(EndpointKind::source, info).value();

    // The stuck process: a delivery socket that listens and never reads.
    const std::string name = std::string(kPort) + wire::kClientPortInfix + "stuck";
    const std::string path = ports::socketPathFor(name).value();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The backlog lets the service connect although nobody calls accept. What it then sends stays
    // in the socket buffers until they are full.
    ASSERT_EQ(::listen(listener, 4), 0);
    auto raw = ports::RemotePort::connect(kPort).value();
    // Returns the first number after the status, or 0 if the reply has none, as a caller may not
    // need one.
    auto ask = [&](wire::Request id, wire::Writer w) {
        auto reply = raw->send(static_cast<std::int32_t>(id), w.bytes(), 1.0, 5.0).value().value();
        wire::Reader r(reply);
        EXPECT_TRUE(wire::readReplyStatus(r).ok());
        std::uint32_t value = 0;
        (void)r.u32(value);
        return value;
    };
    // The requests build on each other: hello gives the session id that the later ones start with,
    // createClient the client for the port, and createInputPort the port to connect.
    const std::uint32_t sid = ask(wire::Request::hello, std::move(wire::Writer().str(name)));
    const std::uint32_t stuckClient =
        ask(wire::Request::createClient, std::move(wire::Writer().u32(sid).str("stuck").u8(0)));
    const std::uint32_t stuckPort =
        ask(wire::Request::createInputPort, std::move(wire::Writer().u32(sid).u32(stuckClient).str("in")));
    ask(wire::Request::connectSource, std::move(wire::Writer().u32(sid).u32(stuckPort).u32(flood).u64(1)));

    auto good = session();
    ASSERT_TRUE(good);
    std::atomic<int> got{0};
    const ClientRef c = good->createClient("good", nullptr).value();
    const PortRef in = good->createInputPort(c, "in", [&](const PacketListView&, void*) { ++got; }).value();
    ASSERT_TRUE(good->connectSource(in, flood, nullptr).ok());

    // Large lists, so the stuck socket and its queue fill soon.
    PacketListBuilder big;
    // 600 lists of 4000 data bytes make about 2.4 MB for the stuck socket.
    big.add(0, Bytes(4000, 0x7F));
    constexpr int kLists = 600;
    // Paced by the reading client, so only the stuck one falls behind, however
    // slowly this machine runs the reader.
    for (int i = 1; i <= kLists; ++i) {
        ASSERT_TRUE(device->injectFromSource(flood, big.view()).ok());
        // At most 25 lists, about 100 KB, are ahead of the good reader. The last wait falls on i =
        // 600, so it must have received all of them.
        if (i % 25 == 0) {
            ASSERT_TRUE(eventually([&] { return got.load() == i; })) << got.load() << " of " << i;
        }
    }
    EXPECT_TRUE(eventually([&] {
        return log.contains("deliveries for process " + std::to_string(::getpid()) + ", which is not reading them");
    }));
    // Only more than zero can be asked for, since the number depends on how much the socket and
    // the queue take before they are full.
    EXPECT_GT(service->droppedDeliveries(), 0u);
    ::close(listener);
}

}  // namespace
}  // namespace qv::midi
