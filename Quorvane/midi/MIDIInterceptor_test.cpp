/*
 * Tests the interceptor against a fake relay driver and an in-process MIDI server, with a virtual
 * clock for the flush timer. A test taps a destination, has the driver relay a packet list, waits
 * in real time until the messages are buffered, and then advances the virtual clock so that the
 * timer hands them over as one batch. That order matters: advancing before the messages are
 * buffered would flush too early. The tests cover connecting, timing, the buffer limit, late
 * traffic and shutdown.
 */
#include "Quorvane/midi/MIDIInterceptor.h"

#include <gtest/gtest.h>

#include "platform/base/testing/Eventually.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Quorvane/midi/MessageParser.h"
#include "Quorvane/midi/testing/FakeRelayDriver.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiSystem.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using Batch = std::vector<MessagePtr>;
using Bytes = std::vector<std::uint8_t>;
using testing::FakeRelayDriver;

constexpr midi::UniqueID kSynthAID = 3101;
constexpr midi::UniqueID kSynthBID = 3102;

// Puts each byte run in a packet of its own, in the given order, so that a test decides exactly
// what arrives together as one list.
Bytes packetList(std::initializer_list<Bytes> packets) {
    midi::PacketListBuilder builder;
    for (const auto& p : packets) builder.add(42, p);
    return builder.bytes();
}

// `packets` packets of one note-on and `perPacket - 1` running-status repeats each.
Bytes floodList(std::size_t packets, std::size_t perPacket) {
    // The status byte is written once and each further note-on adds two data bytes: perPacket = 3
    // gives 90 3C 64 3C 64 3C 64, seven bytes for three messages.
    Bytes data{0x90, 0x3C, 0x64};
    for (std::size_t i = 1; i < perPacket; ++i) data.insert(data.end(), {0x3C, 0x64});
    // Leaves 16 spare bytes for each packet and 16 for the list. With 7 packets of 32,767
    // messages, a packet holds 3 + 2 * 32,766 = 65,535 bytes and the builder gets 7 * 65,551 + 16
    // = 458,873. A packet that did not fit would fail the expectation below.
    midi::PacketListBuilder builder(packets * (data.size() + 16) + 16);
    for (std::size_t i = 0; i < packets; ++i) EXPECT_TRUE(builder.add(42, data));
    return builder.bytes();
}

using qv::test_support::eventually;

// Members are built in the order declared and destroyed in reverse, so the virtual clock exists
// before the interceptor is created and outlives it. Keep `time` above `interceptor`.
class MIDIInterceptorTest : public ::testing::Test {
protected:
    std::string runtimeDir;
    runtime::VirtualTimeLoop time;
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    MIDIDestinationInfo synthA, synthB;
    std::unique_ptr<FakeRelayDriver> driver;
    std::shared_ptr<MIDIInterceptor> interceptor = MIDIInterceptor::create();
    std::vector<Batch> batches;

    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/qv-interceptor-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        midi::MidiSystem::install(server);
        synthA = destination("Synth A", kSynthAID);
        synthB = destination("Synth B", kSynthBID);
        // The handler captures the fixture, which is why TearDown stops the interceptor before the
        // members go away.
        interceptor->setOnMessages([this](Batch b) { batches.push_back(std::move(b)); });
    }
    void TearDown() override {
        // The pointer is null after the test that drops the interceptor itself. Stopping comes
        // before the driver's reset, so the interceptor disconnects while the driver is still
        // there.
        if (interceptor) interceptor->stop();
        driver.reset();
        std::filesystem::remove_all(runtimeDir);
    }

    // Registers the endpoint with the server and returns the matching record. Both ids are needed:
    // the tests look up parsers and active endpoints by endpointRef, while the fake driver is
    // addressed by uniqueID.
    MIDIDestinationInfo destination(std::string name, midi::UniqueID id) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        info.uniqueID = id;
        MIDIDestinationInfo d;
        d.uniqueID = id;
        d.displayName = std::move(name);
        d.endpointRef = server->addDeviceEndpoint(midi::EndpointKind::destination, info).value();
        return d;
    }
    void startDriver() {
        auto d = FakeRelayDriver::start(server);
        ASSERT_TRUE(d.ok()) << d.error().message;
        driver = std::move(d.value());
    }
    void listen() {
        startDriver();
        interceptor->start();
        ASSERT_TRUE(interceptor->isAvailable());
        // The interceptor can report itself available before the driver has noted the new client,
        // so the driver's side is awaited too.
        ASSERT_TRUE(driver->waitUntil([&] { return driver->registeredClients().size() == 1; }));
    }
    void tap(const MIDIDestinationInfo& d, std::size_t watchers = 1) {
        interceptor->tapDestination(d);
        // Waits for the driver's view of the tap; a list relayed before that would find no
        // watcher.
        ASSERT_TRUE(driver->waitUntil([&] { return driver->watchersOf(d.uniqueID).size() == watchers; }));
    }
    // Relays and waits until the relay thread has buffered `pending` messages in all.
    void relayAndWait(midi::UniqueID id, const Bytes& list, std::int64_t pending) {
        // The result 1 means that exactly one client was watching. `pending` is a total over all
        // tapped destinations, not the number this list adds, so count in whatever already waits.
        ASSERT_EQ(driver->relay(id, list), 1u);
        ASSERT_TRUE(eventually([&] { return interceptor->pendingMessageCount() >= pending; }));
    }
    // Counts messages however they were split into batches.
    std::size_t deliveredCount() const {
        std::size_t n = 0;
        for (const auto& b : batches) n += b.size();
        return n;
    }
};

TEST_F(MIDIInterceptorTest, StartConnectsOnceAndStopDisconnects) {
    EXPECT_FALSE(interceptor->isAvailable());
    listen();
    interceptor->start();  // a second start changes nothing
    EXPECT_TRUE(interceptor->isAvailable());
    EXPECT_EQ(driver->countOf(0), 1u);
    EXPECT_EQ(driver->registeredClients().size(), 1u);

    interceptor->stop();
    EXPECT_FALSE(interceptor->isAvailable());
    EXPECT_TRUE(driver->waitUntil([&] { return driver->registeredClients().empty(); }));
    interceptor->stop();  // stopping a stopped interceptor is harmless
}

TEST_F(MIDIInterceptorTest, DriverAbsentLeavesItUnavailableAndTapsDoNothingUntilTheNextStart) {
    interceptor->start();
    EXPECT_FALSE(interceptor->isAvailable());
    interceptor->tapDestination(synthA);
    EXPECT_TRUE(interceptor->activeEndpoints().empty());
    EXPECT_EQ(interceptor->parserFor(synthA.endpointRef), nullptr);
    // One second of virtual time is ten flush intervals, ample for a stray timer to show itself.
    time.advance(1.0);
    EXPECT_TRUE(batches.empty());

    // No retry of its own; the next start tries again.
    startDriver();
    interceptor->start();
    EXPECT_TRUE(interceptor->isAvailable());
}

TEST_F(MIDIInterceptorTest, TappedDestinationArrivesNamedWithArrowWithinOneFlush) {
    listen();
    tap(synthA);
    interceptor->tapDestination(synthA);  // twice: one parser, one relay tap
    EXPECT_EQ(interceptor->activeEndpoints(), std::set<std::uint32_t>{synthA.endpointRef});
    ASSERT_NE(interceptor->parserFor(synthA.endpointRef), nullptr);
    EXPECT_EQ(interceptor->parserFor(synthA.endpointRef)->originatingEndpointName(), "Synth A \u2192");
    EXPECT_EQ(driver->countOf(2), 1u);

    relayAndWait(kSynthAID, packetList({{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}), 2);
    // The two steps bracket the 0.1 s interval: nothing at 0.099 s, one batch at 0.1 s. Virtual
    // time has stood still since the start, so the interval is still whole here.
    time.advance(0.099);
    EXPECT_TRUE(batches.empty());
    time.advance(0.001);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    const auto* on = dynamic_cast<const VoiceMessage*>(batches[0][0].get());
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->statusByte(), 0x90);
    EXPECT_EQ(on->dataBytes(), (std::array<std::uint8_t, 2>{0x3C, 0x64}));
    EXPECT_EQ(on->originatingEndpointName(), "Synth A \u2192");
    EXPECT_EQ(batches[0][1]->originatingEndpointName(), "Synth A \u2192");

    // Empty flushes call nobody.
    time.advance(0.5);
    EXPECT_EQ(batches.size(), 1u);
}

// The gateway's source pass flushes every 1/30 s while sources play: the
// flush timer then waits a full interval after each such flush, so it
// wakes the main thread only once those passes stop.
TEST_F(MIDIInterceptorTest, AFlushFromAnotherPassHoldsTheTimerOffForAFullInterval) {
    listen();
    tap(synthA);
    relayAndWait(kSynthAID, packetList({{0x90, 0x3C, 0x64}}), 1);
    time.advance(0.05);
    // This flush comes at 0.05 s and moves the timer's next turn from 0.1 s to 0.15 s. The steps
    // below therefore reach 0.149 s with nothing delivered and 0.15 s with the second batch.
    EXPECT_TRUE(interceptor->flush());
    ASSERT_EQ(batches.size(), 1u);
    relayAndWait(kSynthAID, packetList({{0x80, 0x3C, 0x00}}), 1);
    time.advance(0.099);  // past the timer's own 0.1 s
    EXPECT_EQ(batches.size(), 1u);
    time.advance(0.001);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].size(), 1u);
    EXPECT_FALSE(interceptor->flush());  // nothing waits: nobody is called
    time.advance(0.5);
    EXPECT_EQ(batches.size(), 2u);
}

// The timer's fire lets the owner's pass go first (the gateway's sources,
// which flush the destinations within them): when it flushes, the timer hands
// on nothing twice; when it does not, the timer delivers as before.
TEST_F(MIDIInterceptorTest, TheTimerLetsTheOwnersPassGoFirst) {
    listen();
    tap(synthA);
    std::vector<std::string> order;
    bool passFlushes = true;
    interceptor->setBeforeTimerFlush([&] {
        order.push_back("sources");
        if (passFlushes) {
            EXPECT_TRUE(interceptor->flush());
        }
        return true;
    });
    // Takes the place of the fixture's handler. It notes the order of the calls and still fills
    // `batches`, which deliveredCount reads.
    interceptor->setOnMessages([&](Batch b) {
        order.push_back("destinations " + std::to_string(b.size()));
        batches.push_back(std::move(b));
    });
    relayAndWait(kSynthAID, packetList({{0x90, 0x3C, 0x64}}), 1);
    time.advance(0.1);
    EXPECT_EQ(order, (std::vector<std::string>{"sources", "destinations 1"}));

    passFlushes = false;
    order.clear();
    relayAndWait(kSynthAID, packetList({{0x80, 0x3C, 0x00}}), 1);
    time.advance(0.1);
    EXPECT_EQ(order, (std::vector<std::string>{"sources", "destinations 1"}));
    // One message was relayed in each round, so a total of two shows that neither was lost or
    // delivered twice.
    EXPECT_EQ(deliveredCount(), 2u);
}

TEST_F(MIDIInterceptorTest, RefusedTapLeavesNothingBehind) {
    listen();
    MIDIDestinationInfo nowhere = synthA;
    // The uniqueID stays valid, so the refusal can come only from the endpoint number.
    nowhere.endpointRef = 0;  // the relay client refuses endpoint 0
    interceptor->tapDestination(nowhere);
    EXPECT_TRUE(interceptor->activeEndpoints().empty());
    EXPECT_EQ(interceptor->parserFor(0), nullptr);
    EXPECT_EQ(driver->countOf(2), 0u);
}

TEST_F(MIDIInterceptorTest, TrafficStillRelayedAfterUntapIsDropped) {
    listen();
    tap(synthA);
    tap(synthB);
    relayAndWait(kSynthAID, packetList({{0x90, 0x3C, 0x64}}), 1);
    interceptor->untapDestination(synthA);  // discards the waiting message
    EXPECT_EQ(interceptor->parserFor(synthA.endpointRef), nullptr);
    // From here the driver has no watcher for Synth A and relay would reach nobody, which is why
    // the late packet is sent raw to the client.
    ASSERT_TRUE(driver->waitUntil([&] { return driver->watchersOf(kSynthAID).empty(); }));

    // A late packet as the driver might still send it, then one for Synth B
    // behind it on the same connection.
    Bytes late(4);
    // A raw relay message is the four bytes of the unique id in host byte order, followed by the
    // packet list.
    std::memcpy(late.data(), &kSynthAID, 4);
    const auto list = packetList({{0x90, 0x3D, 0x64}});
    late.insert(late.end(), list.begin(), list.end());
    ASSERT_TRUE(driver->sendRaw(driver->registeredClients()[0], late));
    // Messages on one connection are handled in order, so once Synth B's is buffered the late one
    // has been dealt with. Had it been kept, the batch below would hold two messages.
    relayAndWait(kSynthBID, packetList({{0x91, 0x40, 0x50}}), 1);

    time.advance(0.1);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0]->originatingEndpointName(), "Synth B \u2192");
    interceptor->untapDestination(synthA);  // not tapped: nothing
    // Two untap calls were made, yet the count is 1: the second, for a destination no longer
    // tapped, sent the driver nothing.
    EXPECT_EQ(driver->countOf(3), 1u);
}

TEST_F(MIDIInterceptorTest, FullBufferDropsWholePacketListsUntilFlushed) {
    listen();
    tap(synthA);
    tap(synthB);
    // 7 x 32,767 messages: the buffer keeps the newest 200,000.
    relayAndWait(kSynthAID, floodList(7, 32'767), MIDIInterceptor::kBufferCapacity);
    // The list carried 7 * 32,767 = 229,369 messages, 29,369 over the limit, so the limit holds
    // within a single list as well.
    EXPECT_EQ(interceptor->pendingMessageCount(), MIDIInterceptor::kBufferCapacity);
    // Dropped whole at the full buffer; Synth B's list behind it shows it was handled.
    ASSERT_EQ(driver->relay(kSynthAID, packetList({{0x92, 0x10, 0x20}})), 1u);
    relayAndWait(kSynthBID, packetList({{0x91, 0x40, 0x50}}), MIDIInterceptor::kBufferCapacity + 1);
    // The limit counts per destination: Synth A's full buffer does not keep Synth B's message out,
    // and the total goes one past the capacity.
    EXPECT_EQ(interceptor->pendingMessageCount(), MIDIInterceptor::kBufferCapacity + 1);

    time.advance(0.1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), static_cast<std::size_t>(MIDIInterceptor::kBufferCapacity + 1));
    std::size_t fromA = 0;
    for (const auto& m : batches[0]) {
        if (m->originatingEndpointName() != "Synth A \u2192") continue;
        ++fromA;
        ASSERT_EQ(m->statusByte(), 0x90);  // the dropped list's note never arrived
    }
    EXPECT_EQ(fromA, static_cast<std::size_t>(MIDIInterceptor::kBufferCapacity));

    // Drained, the destination takes traffic again.
    relayAndWait(kSynthAID, packetList({{0x92, 0x10, 0x20}}), 1);
    time.advance(0.1);
    ASSERT_EQ(batches.size(), 2u);
    // This is the same message that was dropped before; it gets through now because the flush
    // emptied Synth A's buffer.
    EXPECT_EQ(batches[1][0]->statusByte(), 0x92);
}

TEST_F(MIDIInterceptorTest, StopDiscardsWaitingMessagesAndRestartBeginsEmpty) {
    listen();
    tap(synthA);
    relayAndWait(kSynthAID, packetList({{0x90, 0x3C, 0x64}}), 1);
    interceptor->stop();
    // The old watcher must be gone before the restart, or the wait in tap could be met by it
    // instead of by the new tap.
    ASSERT_TRUE(driver->waitUntil([&] { return driver->watchersOf(kSynthAID).empty(); }));
    EXPECT_TRUE(interceptor->activeEndpoints().empty());
    time.advance(0.5);
    EXPECT_TRUE(batches.empty());

    interceptor->start();
    ASSERT_TRUE(interceptor->isAvailable());
    ASSERT_TRUE(driver->waitUntil([&] { return driver->registeredClients().size() == 1; }));
    // Stop cleared the active endpoints, so the destination has to be tapped again.
    tap(synthA);
    EXPECT_EQ(interceptor->pendingMessageCount(), 0);
    time.advance(0.1);
    EXPECT_TRUE(batches.empty());
    // The handler set before the first start still receives.
    relayAndWait(kSynthAID, packetList({{0x90, 0x3E, 0x64}}), 1);
    time.advance(0.1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 1u);
}

TEST_F(MIDIInterceptorTest, DroppedInterceptorStopsFlushingAndGivesBackItsRelayClient) {
    listen();
    tap(synthA);
    relayAndWait(kSynthAID, packetList({{0x90, 0x3C, 0x64}}), 1);
    // Releases the last reference without calling stop. If the timer held a strong one, the object
    // would live on and the next 0.5 s would deliver the waiting message.
    interceptor.reset();  // the timer held it only weakly
    time.advance(0.5);
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(driver->waitUntil([&] { return driver->registeredClients().empty(); }));
}

}  // namespace
}  // namespace qv
