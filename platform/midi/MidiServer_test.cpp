/*
 * Checks the behaviour of MidiServer through the MidiBackend and MidiServerControl interfaces,
 * running each test twice: directly on the server object, and through a MidiServerService over
 * sockets. ServerHarness builds either setup, and the fixture hands the tests a backend for the
 * client side, a control for the device side and one ready client. Callbacks usually run on MIDI
 * threads, so they push copies into an Inbox or count in atomics while the test thread waits.
 * Several tests keep a source flooding to show that disconnect and dispose are final once they
 * return. Callbacks refer to variables of the test body, which is why some tests dispose their
 * ports before they end.
 */
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiServerControl.h"
#include "platform/midi/MidiServerService.h"
#include "platform/midi/SharedMidiBackend.h"
#include "platform/midi/ThreadPriority.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto kWait = std::chrono::seconds(20);  // another thread's delivery: generous, ends once there

// Stamps are passed on as given. A stamp of 0 is how a test asks for the present time, as the test
// with the TestClock shows.
PacketListBuilder listOf(std::initializer_list<std::pair<clock::HostTime, Bytes>> packets) {
    PacketListBuilder b;
    for (const auto& [t, bytes] : packets) b.add(t, bytes);
    return b;
}

// Collects values delivered on MIDI threads and lets the test wait for them.
template <typename T>
class Inbox {
public:
    // Notifies while the lock is held, so a waiter sees the new item as soon as it gets the mutex.
    void push(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        cv_.notify_all();
    }
    // Counts items since the start, not new ones: nothing is taken out, so waitFor(2) followed by
    // waitFor(3) waits for one more. Returns at once if n are already there, and false after
    // kWait.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return items_.size() >= n; });
    }
    // A copy, so the caller can look at it without the lock while other threads go on pushing.
    std::vector<T> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

// What one callback saw, copied so that the test can examine it after the callback has returned.
struct Delivery {
    Bytes bytes;  // the list's packet data, concatenated
    std::vector<clock::HostTime> stamps;
    void* context = nullptr;
    std::thread::id thread;
    ThreadPriority priority;
};

// Has to be called inside the callback, because it records the thread it runs on and that thread's
// priority. Packets {0x90, 60, 100} and {0x80, 60, 0} become six bytes in a row and two stamps.
Delivery deliveryOf(const PacketListView& list, void* context) {
    Delivery d{{}, {}, context, std::this_thread::get_id(), currentThreadPriority()};
    for (const Packet& p : list) {
        d.bytes.insert(d.bytes.end(), p.data.begin(), p.data.end());
        d.stamps.push_back(p.timeStamp);
    }
    return d;
}

enum class Reach { inProcess, shared };

// The server as a client process reaches it: in process, or as the shared
// daemon does it, over its ports (served here by a MidiServerService).
struct ServerHarness {
    // Stays empty in process or if mkdtemp fails. The destructor takes that as the sign that the
    // environment was not touched.
    std::string runtimeDir;
    // No value means that the variable was unset before, which the destructor restores with
    // unsetenv, not with an empty string.
    std::optional<std::string> savedRuntimeDir;
    // Present in both setups, so a test can reach the server object directly even when its backend
    // goes over sockets.
    std::shared_ptr<MidiServer> core = MidiServer::create();
    std::unique_ptr<MidiServerService> service;
    std::shared_ptr<MidiBackend> backend;
    std::unique_ptr<MidiServerControl> control;

    // A constructor cannot use ASSERT, so a failure on the way shows only as a null backend and
    // control, which the fixture's SetUp reports.
    explicit ServerHarness(Reach reach) {
        if (reach == Reach::inProcess) {
            // Here the backend is the server object itself: no sockets, no service, no change to
            // the environment.
            backend = core;
            control = MidiServerControl::inProcess(core);
            return;
        }
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) savedRuntimeDir = old;
        char pattern[] = "/tmp/qv-midiserver-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        runtimeDir = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        const std::string name = "qv-test-midiserver";
        MidiServerService::Options options;
        options.portName = name;
        auto started = MidiServerService::start(core, options);
        if (!started) return;
        service = std::move(started.value());
        auto shared = SharedMidiBackend::connect(name);
        auto device = MidiServerControl::connect(name);
        // Both connections are needed. If one fails, neither pointer is set and the other
        // connection closes on return.
        if (!shared || !device) return;
        backend = std::move(shared.value());
        control = std::move(device.value());
    }
    // The connections close first, then the service they lead to, then the directory with its
    // sockets. The core's last reference goes after this body, with the members.
    ~ServerHarness() {
        control.reset();
        backend.reset();
        service.reset();
        if (runtimeDir.empty()) return;
        std::filesystem::remove_all(runtimeDir);
        if (savedRuntimeDir)
            ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
};

class MidiServerTest : public ::testing::TestWithParam<Reach> {
protected:
    // Declared before the server: its MIDI threads may fill them until it goes.
    Inbox<Notification> notes;
    // The second inbox is for tests that compare two receivers.
    Inbox<Delivery> inbox, inbox2;
    // gtest sets the parameter before it constructs the fixture, so GetParam() may be used in a
    // member initializer.
    ServerHarness harness{GetParam()};
    // Plain pointers into the harness, valid because it is declared above them; null if it could
    // not be set up.
    MidiBackend* server = harness.backend.get();
    MidiServerControl* device = harness.control.get();
    ClientRef client = 0;

    void SetUp() override {
        ASSERT_TRUE(server && device) << "the server could not be reached";
        // Registered before a test adds endpoints, so notes begins with the first one's messages.
        auto c = server->createClient("app", [this](const Notification& n) { notes.push(n); });
        ASSERT_TRUE(c.ok());
        client = *c;
    }
    // Without an id the server picks one, which the property test expects to be nonzero.
    EndpointRef addSource(const std::string& name, std::optional<UniqueID> id = std::nullopt) {
        MidiServer::DeviceEndpoint info;
        info.name = name;
        info.uniqueID = id;
        return device->addDeviceEndpoint(EndpointKind::source, info).value();
    }
    EndpointRef addDestination(const std::string& name) {
        MidiServer::DeviceEndpoint info;
        info.name = name;
        return device->addDeviceEndpoint(EndpointKind::destination, info).value();
    }
};

INSTANTIATE_TEST_SUITE_P(Reach, MidiServerTest, ::testing::Values(Reach::inProcess, Reach::shared),
                         [](const auto& info) { return info.param == Reach::inProcess ? "InProcess" : "Shared"; });

TEST_P(MidiServerTest, ListsEndpointsWithTheirProperties) {
    MidiServer::DeviceEndpoint keys;
    keys.name = "Keys";
    keys.displayName = "Studio Keys";
    keys.manufacturer = "Acme";
    keys.model = "K-61";
    keys.driverOwner = "com.acme.driver";
    // Negative on purpose: unique IDs are signed, and the sign has to survive the trip over the
    // ports too.
    keys.uniqueID = -42;
    auto src = device->addDeviceEndpoint(EndpointKind::source, keys);
    ASSERT_TRUE(src.ok());
    const EndpointRef dst = addDestination("Synth");

    EXPECT_EQ(server->sources(), std::vector<EndpointRef>{*src});
    EXPECT_EQ(server->destinations(), std::vector<EndpointRef>{dst});
    EXPECT_EQ(server->integerProperty(*src, Property::uniqueID).value(), -42);
    EXPECT_EQ(server->stringProperty(*src, Property::name).value(), "Keys");
    EXPECT_EQ(server->stringProperty(*src, Property::displayName).value(), "Studio Keys");
    EXPECT_EQ(server->stringProperty(*src, Property::manufacturer).value(), "Acme");
    EXPECT_EQ(server->stringProperty(*src, Property::model).value(), "K-61");
    EXPECT_EQ(server->stringProperty(*src, Property::driverOwner).value(), "com.acme.driver");
    // This endpoint was given a name only. Its display name then reads as the name, while a
    // missing manufacturer is an error and not an empty string.
    EXPECT_EQ(server->stringProperty(dst, Property::displayName).value(), "Synth");
    EXPECT_EQ(server->stringProperty(dst, Property::manufacturer).error().code, status::unknownProperty);
    // Two different failures: the property exists but holds an integer, and the ref names no
    // endpoint.
    EXPECT_EQ(server->stringProperty(*src, Property::uniqueID).error().code, status::wrongPropertyType);
    EXPECT_EQ(server->integerProperty(999, Property::uniqueID).error().code, status::unknownEndpoint);

    EXPECT_EQ(server->findByUniqueID(-42).value(), (FoundObject{*src, EndpointKind::source}));
    const UniqueID dstID = server->integerProperty(dst, Property::uniqueID).value();
    EXPECT_NE(dstID, 0);
    EXPECT_EQ(server->findByUniqueID(dstID).value(), (FoundObject{dst, EndpointKind::destination}));
    EXPECT_FALSE(server->findByUniqueID(dstID + 1).ok());
}

TEST_P(MidiServerTest, VirtualEndpointsNameTheProcessThatRegisteredThem) {
    auto vsrc = server->createVirtualSource(client, "Out");
    auto vdst = server->createVirtualDestination(client, "In", [](const PacketListView&) {});
    ASSERT_TRUE(vsrc.ok() && vdst.ok());
    // Through the daemon too, the owner is the peer process, here this one.
    const std::string self = "pid:" + std::to_string(::getpid());
    EXPECT_EQ(server->stringProperty(vsrc->ref, Property::driverOwner).value(), self);
    EXPECT_EQ(server->stringProperty(vdst->ref, Property::driverOwner).value(), self);
    // A device endpoint keeps what its driver says, or nothing.
    const EndpointRef keys = addSource("Keys");
    EXPECT_FALSE(server->stringProperty(keys, Property::driverOwner).ok());
}

TEST_P(MidiServerTest, ClientsHearAddRenameAndRemove) {
    const EndpointRef src = addSource("Keys");
    // Totals since the start: adding gives 2 notifications, renaming 1 more (3), removing 2 more
    // (5). Waiting after each step keeps the steps apart.
    ASSERT_TRUE(notes.waitFor(2));
    ASSERT_TRUE(device->renameDeviceEndpoint(src, "Keys 2").ok());
    ASSERT_TRUE(notes.waitFor(3));
    // No display name was set, so it follows the new name.
    EXPECT_EQ(server->stringProperty(src, Property::displayName).value(), "Keys 2");
    ASSERT_TRUE(device->removeDeviceEndpoint(src).ok());
    ASSERT_TRUE(notes.waitFor(5));
    // Adding and removing are each followed by a general change message (1) without a ref; the
    // rename (4) comes alone.
    EXPECT_EQ(notes.items(), (std::vector<Notification>{
                                 {2, src, EndpointKind::source},
                                 {1, 0, EndpointKind::source},
                                 {4, src, EndpointKind::source},
                                 {3, src, EndpointKind::source},
                                 {1, 0, EndpointKind::source},
                             }));
    EXPECT_TRUE(server->sources().empty());
}

TEST_P(MidiServerTest, NotificationsCanBeServedOnARunLoop) {
    auto loop = runtime::RunLoop::create();
    // Needs no lock: with a loop given, the handler runs inside runOnce, on this thread.
    std::vector<std::int32_t> ids;
    auto c = server->createClient(
        "relay", [&](const Notification& n) { ids.push_back(n.messageID); }, loop);
    ASSERT_TRUE(c.ok());
    addSource("Keys");
    while (ids.size() < 2) loop->runOnce(5.0);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 1}));
}

TEST_P(MidiServerTest, SourceBytesReachConnectedPortOnAMidiThreadWithContext) {
    // Fixes the host time at 5000. The packet stamped 0 is expected to arrive with 5000, the one
    // stamped 77 unchanged.
    clock::TestClock testClock(5'000);
    const EndpointRef src = addSource("Keys");
    auto port = server->createInputPort(client, "in",
                                        [&](const PacketListView& l, void* ctx) { inbox.push(deliveryOf(l, ctx)); });
    ASSERT_TRUE(port.ok());
    // Only its address counts. The port must hand back the same pointer, also when the list came
    // through the service.
    int context = 0;
    ASSERT_TRUE(server->connectSource(*port, src, &context).ok());

    auto list = listOf({{0, {0x90, 60, 100}}, {77, {0x80, 60, 0}}});
    ASSERT_TRUE(device->injectFromSource(src, list.view()).ok());
    ASSERT_TRUE(inbox.waitFor(1));
    const Delivery d = inbox.items()[0];
    EXPECT_EQ(d.bytes, (Bytes{0x90, 60, 100, 0x80, 60, 0}));
    EXPECT_EQ(d.stamps, (std::vector<clock::HostTime>{5'000, 77}));
    EXPECT_EQ(d.context, &context);
    EXPECT_NE(d.thread, std::this_thread::get_id());
    // MIDI threads run as high as the system permits.
    EXPECT_EQ(d.priority, permittedThreadPriority()) << describe(d.priority);

    // The first call removes the connection; the second finds none, which is an error and not a
    // silent success.
    EXPECT_TRUE(server->disconnectSource(*port, src).ok());
    EXPECT_EQ(server->disconnectSource(*port, src).error().code, status::noConnection);
}

TEST_P(MidiServerTest, SendsReachDeviceAndVirtualDestinationsAndTheObserver) {
    const EndpointRef synth = addDestination("Synth");
    auto& virtualInbox = inbox;
    auto other = server->createClient("other app", nullptr);
    ASSERT_TRUE(other.ok());
    auto vdest = server->createVirtualDestination(
        client, "Quorvane In", [&](const PacketListView& l) { virtualInbox.push(deliveryOf(l, nullptr)); });
    ASSERT_TRUE(vdest.ok());
    // The send observer lives in the server's own process.
    Inbox<std::pair<EndpointRef, Bytes>> observed;
    const auto observer = harness.core->addSendObserver([&](EndpointRef dest, const PacketListView& l) {
        observed.push({dest, Bytes(l.bytes().begin(), l.bytes().end())});
    });

    // Another application sends, through its own client.
    auto out = server->createOutputPort(*other, "out");
    ASSERT_TRUE(out.ok());
    auto toSynth = listOf({{0, {0xB0, 7, 100}}});
    auto toVirtual = listOf({{9, {0x90, 1, 2}}});
    ASSERT_TRUE(server->send(*out, synth, toSynth.view()).ok());
    ASSERT_TRUE(server->send(*out, vdest->ref, toVirtual.view()).ok());

    // Read without waiting, so the list must be recorded by the time send returns. Taking empties
    // the record, hence nothing on the second call. The comparison covers the whole encoded list,
    // not just the packet data.
    EXPECT_EQ(device->takeDelivered(synth), std::vector<Bytes>{toSynth.bytes()});
    EXPECT_TRUE(device->takeDelivered(synth).empty());
    ASSERT_TRUE(virtualInbox.waitFor(1));
    EXPECT_EQ(virtualInbox.items()[0].bytes, (Bytes{0x90, 1, 2}));
    EXPECT_NE(virtualInbox.items()[0].thread, std::this_thread::get_id());
    // The observer runs on the sender's thread, before send returns.
    EXPECT_EQ(observed.items(),
              (std::vector<std::pair<EndpointRef, Bytes>>{{synth, toSynth.bytes()}, {vdest->ref, toVirtual.bytes()}}));
    // After removal a third send still succeeds, but the count stays at the 2 from before.
    harness.core->removeSendObserver(observer);
    ASSERT_TRUE(server->send(*out, synth, toSynth.view()).ok());
    EXPECT_EQ(observed.items().size(), 2u);

    auto src = addSource("Keys");
    // In each of these calls just one ref is wrong: first a source given as the target, then a
    // port number that was not handed out.
    EXPECT_EQ(server->send(*out, src, toSynth.view()).error().code, status::wrongEndpointType);
    EXPECT_EQ(server->send(12345, synth, toSynth.view()).error().code, status::invalidPort);
}

TEST_P(MidiServerTest, VirtualSourceReachesEveryConnectedPort) {
    auto vsrc = server->createVirtualSource(client, "Quorvane Out");
    ASSERT_TRUE(vsrc.ok());
    auto other = server->createClient("listener", nullptr);
    ASSERT_TRUE(other.ok());
    auto& a = inbox;
    auto& b = inbox2;
    // Two ports of two different clients on one source, each connected with its own context, so a
    // mix-up between connections would show in the pointers.
    auto pa = server->createInputPort(client, "a", [&](const PacketListView& l, void* c) { a.push(deliveryOf(l, c)); });
    auto pb = server->createInputPort(*other, "b", [&](const PacketListView& l, void* c) { b.push(deliveryOf(l, c)); });
    int ctxA = 0, ctxB = 0;
    ASSERT_TRUE(server->connectSource(*pa, vsrc->ref, &ctxA).ok());
    ASSERT_TRUE(server->connectSource(*pb, vsrc->ref, &ctxB).ok());
    auto list = listOf({{3, {0xFA}}});
    ASSERT_TRUE(server->received(vsrc->ref, list.view()).ok());
    ASSERT_TRUE(a.waitFor(1) && b.waitFor(1));
    EXPECT_EQ(a.items()[0].bytes, Bytes{0xFA});
    EXPECT_EQ(a.items()[0].context, &ctxA);
    EXPECT_EQ(b.items()[0].context, &ctxB);
    EXPECT_NE(a.items()[0].thread, std::this_thread::get_id());

    // Only a client's own virtual source can announce packets.
    const EndpointRef hw = addSource("Keys");
    EXPECT_EQ(server->received(hw, list.view()).error().code, status::notPermitted);
}

TEST_P(MidiServerTest, RequestedUniqueIDIsKeptUnlessTaken) {
    addSource("Keys", 1234);
    auto kept = server->createVirtualSource(client, "A", 5678);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->uniqueID, 5678);
    EXPECT_FALSE(kept->requestedIDRefused);
    // Creation does not fail over a taken ID: the endpoint gets another one, and
    // requestedIDRefused says so.
    auto refused = server->createVirtualDestination(
        client, "B", [](const PacketListView&) {}, 1234);
    ASSERT_TRUE(refused.ok());
    EXPECT_TRUE(refused->requestedIDRefused);
    EXPECT_NE(refused->uniqueID, 1234);
    EXPECT_EQ(server->integerProperty(refused->ref, Property::uniqueID).value(), refused->uniqueID);

    // Changing the ID later is stricter: 1234 belongs to Keys, so the call fails. 99 is free and
    // is found at once.
    EXPECT_EQ(server->setIntegerProperty(kept->ref, Property::uniqueID, 1234).error().code, status::idNotUnique);
    EXPECT_TRUE(server->setIntegerProperty(kept->ref, Property::uniqueID, 99).ok());
    EXPECT_EQ(server->findByUniqueID(99)->ref, kept->ref);
    EXPECT_TRUE(server->setStringProperty(kept->ref, Property::name, "A2").ok());
    // As with device endpoints, a display name that was not set follows the name.
    EXPECT_EQ(server->stringProperty(kept->ref, Property::displayName).value(), "A2");
}

TEST_P(MidiServerTest, InjectedFailuresHitOnlyTheNextCall) {
    const EndpointRef src = addSource("Keys");
    // Arms one failure with the code to return. The next property read uses it up, and the one
    // after that succeeds.
    device->failNextPropertyRead(-77);
    auto failed = server->stringProperty(src, Property::displayName);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, -77);
    EXPECT_EQ(server->stringProperty(src, Property::displayName).value(), "Keys");

    device->failNextCreate(-78);
    EXPECT_EQ(server->createClient("x", nullptr).error().code, -78);
    // Without a code the failure is serverError. The same switch serves clients, ports and virtual
    // endpoints, and is armed anew before each.
    device->failNextCreate();
    EXPECT_EQ(server->createInputPort(client, "in", [](const PacketListView&, void*) {}).error().code,
              status::serverError);
    device->failNextCreate();
    EXPECT_FALSE(server->createVirtualSource(client, "v").ok());
    EXPECT_TRUE(server->createVirtualSource(client, "v").ok());
}

// A source floods while the test connects and disconnects (then disposes):
// once the call returns, no callback may run for that connection or port.
TEST_P(MidiServerTest, NothingIsDeliveredAfterDisconnectOrDisposeReturns) {
    const EndpointRef src = addSource("Flood");
    std::atomic<bool> allowed{false};
    std::atomic<int> violations{0};
    std::atomic<int> deliveries{0};
    // Allowed is true only while a delivery to the round's port is legitimate, so a callback that
    // finds it false came too late.
    auto read = [&](const PacketListView&, void*) {
        if (!allowed.load()) ++violations;
        ++deliveries;
    };
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        auto list = listOf({{0, {0x90, 60, 100}}});
        while (flooding) (void)device->injectFromSource(src, list.view());
    });

    // Even rounds disconnect and then dispose, odd rounds dispose a port that is still connected,
    // so both ways of ending delivery are tried 100 times.
    for (int round = 0; round < 200; ++round) {
        auto port = server->createInputPort(client, "in", read);
        ASSERT_TRUE(port.ok());
        // Set before connecting, because a list can arrive before connectSource has returned.
        allowed = true;
        // Taken before connecting, so the wait below ends with the first delivery of this round.
        const int seen = deliveries.load();
        ASSERT_TRUE(server->connectSource(*port, src, nullptr).ok());
        // Close while the flood is reaching this port.
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (deliveries.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (round % 2 == 0) {
            ASSERT_TRUE(server->disconnectSource(*port, src).ok());
            // Cleared only after the call has returned. Lists delivered during the call are still
            // legitimate; later ones count as violations.
            allowed = false;
            // Gives a late callback a chance to run before the port itself goes.
            std::this_thread::yield();
            ASSERT_TRUE(server->disposePort(*port).ok());
        } else {
            ASSERT_TRUE(server->disposePort(*port).ok());
            allowed = false;
        }
    }
    // Let anything still queued drain through the gates.
    const int before = deliveries.load();
    // The last round left allowed false, and it stays so until the probe gets its first list. A
    // leftover for an old port would count until then.
    auto probe = server->createInputPort(client, "probe", [&](const PacketListView&, void*) { allowed = true; });
    ASSERT_TRUE(server->connectSource(*probe, src, nullptr).ok());
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!allowed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    flooding = false;
    flood.join();
    // The probe writes this body's variables: it goes before they do.
    ASSERT_TRUE(server->disposePort(*probe).ok());
    EXPECT_EQ(violations.load(), 0);
    // Each of the 200 rounds waits for at least one delivery. A round that ran into the time limit
    // instead could leave the total short, and the test would have proved little.
    EXPECT_GE(before, 200);
}

TEST_P(MidiServerTest, AReadCallbackThatDisconnectsItsSourceGetsNoListAfterIt) {
    const EndpointRef src = addSource("Burst");
    std::atomic<int> calls{0}, violations{0}, probed{0};
    std::atomic<bool> gone{false};
    // Filled in after the port is created and before it is connected, so the callback reads a
    // valid ref.
    PortRef in = 0;
    auto port = server->createInputPort(client, "in", [&](const PacketListView&, void*) {
        // Checked ahead of the first-call branch, so the call that sets gone does not count
        // itself.
        if (gone) ++violations;
        if (++calls == 1) {
            EXPECT_TRUE(server->disconnectSource(in, src).ok());
            gone = true;
        }
    });
    auto probe = server->createInputPort(client, "probe", [&](const PacketListView&, void*) { ++probed; });
    ASSERT_TRUE(port.ok() && probe.ok());
    in = *port;
    ASSERT_TRUE(server->connectSource(in, src, nullptr).ok());
    ASSERT_TRUE(server->connectSource(*probe, src, nullptr).ok());
    // A burst, read and delivered together; once the probe has one list more,
    // every list of the burst has been through the first port's gate.
    const auto list = listOf({{0, {0x90, 60, 100}}});
    // All 50 are injected without waiting, so lists can already be queued for the port when its
    // first callback disconnects.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(device->injectFromSource(src, list.view()).ok());
    const auto waitFor = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (probed.load() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return probed.load() >= n;
    };
    // After 50 lists the probe gets one more and must reach 51.
    ASSERT_TRUE(waitFor(50));
    ASSERT_TRUE(device->injectFromSource(src, list.view()).ok());
    ASSERT_TRUE(waitFor(51));
    // Of 51 lists the port may see just the first, the one during which it disconnected.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(violations.load(), 0);
    // Both callbacks use variables of this body, so the ports are disposed before those go away.
    ASSERT_TRUE(server->disposePort(*probe).ok());
    ASSERT_TRUE(server->disposePort(in).ok());
}

TEST_P(MidiServerTest, VirtualDestinationDisposeStopsDeliveryAndCallbackMayDisposeItself) {
    auto other = server->createClient("sender", nullptr);
    auto out = server->createOutputPort(*other, "out");
    std::atomic<bool> disposed{false};
    std::atomic<int> late{0};
    std::atomic<int> got{0};
    auto vdest = server->createVirtualDestination(client, "in", [&](const PacketListView&) {
        if (disposed) ++late;
        ++got;
    });
    ASSERT_TRUE(vdest.ok());
    std::atomic<bool> sending{true};
    // The result of send is ignored, as the destination disappears while this thread is still
    // sending.
    std::thread sender([&] {
        auto list = listOf({{1, {0xF8}}});
        while (sending) (void)server->send(*out, vdest->ref, list.view());
    });
    while (got.load() < 10) std::this_thread::yield();
    // The flag is set only after dispose has returned, with the sender still running, so a
    // delivery after that point would be counted as late.
    ASSERT_TRUE(server->disposeEndpoint(vdest->ref).ok());
    disposed = true;
    sending = false;
    sender.join();
    EXPECT_EQ(late.load(), 0);

    // Disposing a port from inside its own callback returns instead of waiting on itself.
    const EndpointRef src = addSource("Keys");
    // Receives 1 if the dispose succeeded. If it waited for its own callback to finish, nothing
    // would be pushed and waitFor would fail after kWait.
    Inbox<int> done;
    PortRef self = 0;
    auto port = server->createInputPort(
        client, "self", [&](const PacketListView&, void*) { done.push(server->disposePort(self).ok() ? 1 : 0); });
    // The callback disposes whatever self holds, so it must be set before the connection can
    // deliver.
    self = *port;
    ASSERT_TRUE(server->connectSource(self, src, nullptr).ok());
    auto list = listOf({{1, {0xF8}}});
    ASSERT_TRUE(device->injectFromSource(src, list.view()).ok());
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.items(), std::vector<int>{1});
}

TEST_P(MidiServerTest, DisposedClientTakesItsEndpointsAndPortsAlong) {
    // A second client, so that disposing it leaves the fixture's own client alone.
    auto other = server->createClient("short-lived", nullptr);
    ASSERT_TRUE(other.ok());
    auto v = server->createVirtualSource(*other, "gone soon");
    auto p = server->createOutputPort(*other, "out");
    ASSERT_TRUE(v.ok() && p.ok());
    ASSERT_TRUE(server->disposeClient(*other).ok());
    // The virtual source was the only source, so the list must now be empty.
    EXPECT_TRUE(server->sources().empty());
    // The port ref is dead along with its client, and so is the client ref itself. Each is
    // reported with its own status.
    EXPECT_EQ(server->disposePort(*p).error().code, status::invalidPort);
    EXPECT_EQ(server->createOutputPort(*other, "x").error().code, status::invalidClient);
}

}  // namespace
}  // namespace qv::midi
