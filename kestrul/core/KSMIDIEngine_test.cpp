/*
 * Exercises the engine against a MIDI server object and a virtual clock. Two kinds of time meet
 * here: injected packets reach the engine on another thread in real time, so tests poll with
 * eventually(), while drains, flushes and queued main-loop tasks run when a test moves the virtual
 * loop. The usual path is start, connect, inject, wait for pending rows, advance 0.2 s, then read
 * the device state. Tests that need exact counts call handlePacketList directly and skip the wait.
 */
#include "kestrul/core/KSMIDIEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/testing/Eventually.h"
#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSLiveMIDIState.h"
#include "kestrul/core/KSNRPNAssembler.h"
#include "platform/midi/MidiServer.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::kestrul {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr midi::UniqueID kKeysID = 4242;

Bytes packetList(std::initializer_list<Bytes> packets) {
    midi::PacketListBuilder builder;
    for (const auto& p : packets) builder.add(0, p);
    return builder.bytes();
}

using qv::test_support::eventually;

class KSMIDIEngineTest : public ::testing::Test {
protected:
    // Declared before the engine, which takes RunLoop::main() while it is constructed; members die
    // in reverse order, so this loop also outlives the engine.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    midi::EndpointRef keysRef = 0;
    std::shared_ptr<KSMIDIEngine> engine = KSMIDIEngine::create(server);
    std::shared_ptr<KSLiveMIDIState> live = KSLiveMIDIState::create();
    std::shared_ptr<KSDeviceState> keys = KSDeviceState::create("Keys");

    void SetUp() override {
        midi::MidiServer::DeviceEndpoint info;
        info.name = "Keys";
        info.uniqueID = kKeysID;
        keysRef = server->addDeviceEndpoint(midi::EndpointKind::source, info).value();
        engine->setLiveState(live);
    }
    KSSourceInfo keysInfo() { return KSSourceInfo{"Keys", kKeysID, keysRef}; }
    void inject(const Bytes& list) { ASSERT_TRUE(server->injectFromSource(keysRef, midi::viewOfValidBytes(list))); }
    // Waits for the rows before the caller advances time: a drain that ran first would find
    // nothing. Virtual time stands still meanwhile, so rows that have arrived stay countable.
    void injectAndWait(const Bytes& list, std::size_t pending) {
        inject(list);
        ASSERT_TRUE(eventually([&] { return engine->pendingMessageCount() >= pending; }));
    }
};

TEST_F(KSMIDIEngineTest, ListsEndpointsWithNamesAndUniqueIDs) {
    engine->start();
    EXPECT_NE(engine->clientRef(), 0u);
    EXPECT_NE(engine->inputPortRef(), 0u);
    midi::MidiServer::DeviceEndpoint pad;
    pad.name = "Pad";
    pad.uniqueID = 77;
    const auto padRef = server->addDeviceEndpoint(midi::EndpointKind::destination, pad).value();
    const auto sources = engine->sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0], keysInfo());
    EXPECT_EQ(engine->destinations(), (std::vector<KSSourceInfo>{{"Pad", 77, padRef}}));

    server->failNextPropertyRead();
    const auto unreadable = engine->sources();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].name, "Unknown");
}

TEST(KSMIDIEngineTables, TheFirstOfSeveralEndpointsWithOneNameStandsForIt) {
    // The fields are name, unique ID and endpoint ref. Refs 10 and 12 share the name Keys; 10
    // comes first in the vector and stands.
    const auto table = endpointsByName({{"Keys", 1, 10}, {"Pad", 2, 11}, {"Keys", 3, 12}});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("Keys").endpointRef, 10u);
    EXPECT_EQ(table.at("Pad").endpointRef, 11u);
}

TEST_F(KSMIDIEngineTest, ConnectBeforeStartDoesNothing) {
    engine->connect(keysInfo(), keys);
    EXPECT_TRUE(engine->connectedIDs().empty());
    EXPECT_TRUE(engine->deviceStates().empty());
    EXPECT_TRUE(engine->nrpnAssemblers().empty());
    EXPECT_FALSE(engine->hasTimers());
}

TEST_F(KSMIDIEngineTest, OneConnectionPerUniqueIDKeepingTheFirstDeviceState) {
    engine->start();
    auto other = KSDeviceState::create("Keys");
    engine->connect(keysInfo(), keys);
    engine->connect(keysInfo(), other);
    EXPECT_EQ(engine->connectedIDs(), (std::map<std::int32_t, std::uint32_t>{{kKeysID, keysRef}}));
    EXPECT_EQ(engine->deviceStates().at(keysRef), keys);
    injectAndWait(packetList({{0x90, 0x3C, 0x64}}), 1);
    // Equals kDrainInterval, so one drain falls due.
    time.advance(0.2);
    EXPECT_EQ(keys->totalAdded().get(), 1);
    EXPECT_EQ(other->totalAdded().get(), 0);
    ASSERT_EQ(keys->pendingBuffer().size(), 1u);
    EXPECT_EQ(keys->pendingBuffer()[0].src, "Keys");
}

TEST_F(KSMIDIEngineTest, LiveRowsArriveAtOnceAndRawWhileTheDeviceGetsThemAssembled) {
    engine->start();
    engine->connect(keysInfo(), keys);
    engine->markLive(keysRef);
    // One NRPN spread over two packets: 99 and 98 carry the parameter, 6 and 38 the value. The
    // assembler has to keep its state across the packet border.
    inject(packetList({{0xB0, 99, 1, 0xB0, 98, 2}, {0xB0, 6, 3, 0xB0, 38, 4}}));
    // Raw: the controller look of the last row, controller 38.
    ASSERT_TRUE(eventually([&] {
        time.drain();
        return live->lastEventText() == "1 38 4";
    }));
    EXPECT_EQ(keys->totalAdded().get(), 0);
    time.advance(0.2);
    ASSERT_EQ(keys->pendingBuffer().size(), 1u);
    const KSMessage& row = keys->pendingBuffer()[0];
    ASSERT_TRUE(row.nrpn);
    // 1 * 128 + 2 = 130 for the parameter; the value below is 3 * 128 + 4 = 388.
    EXPECT_EQ(row.nrpn->paramNumber, 130);
    EXPECT_EQ(row.nrpn->value, 388);
    EXPECT_EQ(row.nrpn->rawMessages.size(), 4u);
}

TEST_F(KSMIDIEngineTest, AWatchedSourceThatIsNotLiveLeavesTheIndicatorAlone) {
    engine->start();
    engine->connect(keysInfo(), keys);
    // Only the first packet yields a row: the second is empty, and the lone 0x3C of the third is a
    // data byte without a status, which the parser drops.
    injectAndWait(packetList({{0x90, 0x3C, 0x64}, {}, {0x3C}}), 1);
    time.advance(0.2);
    EXPECT_EQ(keys->totalAdded().get(), 1);
    EXPECT_EQ(live->lastEventText(), "");
}

TEST_F(KSMIDIEngineTest, HeldNRPNRowsReachTheDeviceThroughTheFlushes) {
    engine->start();
    engine->connect(keysInfo(), keys);
    injectAndWait(packetList({{0xB0, 99, 1}}), 1);
    time.advance(0.2);  // drained into the assembler, which waits 0.05 s for 98
    // Takes the clock past the assembler's 0.05 s wait but short of another 0.2 s interval; the
    // lone controller 99 comes out as a plain row.
    time.advance(0.06);
    ASSERT_EQ(keys->pendingBuffer().size(), 1u);
    EXPECT_EQ(keys->pendingBuffer()[0].d1, 99);

    injectAndWait(packetList({{0xB0, 99, 1, 0xB0, 98, 2, 0xB0, 6, 3}}), 3);
    time.advance(0.2);
    time.advance(0.2);  // the next flush gives the partly assembled row
    ASSERT_EQ(keys->pendingBuffer().size(), 2u);
    // Index 1, because the lone row from above is still buffered. Without controller 38 the value
    // is the plain data byte 3, not 3 * 128 = 384.
    EXPECT_EQ(keys->pendingBuffer()[1].nrpn->value, 3);
}

TEST_F(KSMIDIEngineTest, EveryNotificationRunsTheCallbackOnce) {
    engine->start();
    int changes = 0;
    engine->setOnDevicesChanged([&] { ++changes; });
    for (int i = 0; i < 3; ++i) engine->handleNotification(midi::Notification{});
    EXPECT_EQ(changes, 0);  // later, on the main loop
    time.drain();
    EXPECT_EQ(changes, 3);

    midi::MidiServer::DeviceEndpoint pad;
    pad.name = "Pad";
    // The same path from the server's side. The test asks only for more than 3, since it does not
    // fix how many notifications one new endpoint causes.
    ASSERT_TRUE(server->addDeviceEndpoint(midi::EndpointKind::source, pad));
    EXPECT_TRUE(eventually([&] {
        time.drain();
        return changes > 3;
    }));
}

TEST_F(KSMIDIEngineTest, PendingRowsSurviveARebuild) {
    engine->start();
    engine->connect(keysInfo(), keys);
    injectAndWait(packetList({{0x90, 0x3C, 0x64}}), 1);
    engine->disconnectAll();
    EXPECT_TRUE(engine->connectedIDs().empty());
    EXPECT_FALSE(engine->hasTimers());
    EXPECT_EQ(engine->pendingMessageCount(), 1u);
    // Same endpoint ref as before, so the new connection's drain picks up the row that waited
    // under that ref.
    engine->connect(keysInfo(), keys);
    time.advance(0.2);
    EXPECT_EQ(keys->totalAdded().get(), 1);
    EXPECT_EQ(engine->pendingMessageCount(), 0u);
}

TEST_F(KSMIDIEngineTest, AFloodingSourceKeepsOnlyTheNewestRowsPending) {
    engine->start();
    engine->connect(keysInfo(), keys);
    keys->setPanelVisible(true);
    // 25,000 clock bytes in one packet, then one note-on: the oldest clocks go.
    const Bytes clocks(25'000, 0xF8);
    midi::PacketListBuilder builder;
    ASSERT_TRUE(builder.add(0, clocks));
    ASSERT_TRUE(builder.add(0, Bytes{0x90, 0x3C, 0x64}));
    // Runs on the test thread, so the count below is final at once. 25,000 clocks and one note-on
    // make 25,001 rows; the cap of 20,000 drops the 5,001 oldest and leaves 19,999 clocks and the
    // note-on.
    engine->handlePacketList(builder.view(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(keysRef)));
    EXPECT_EQ(engine->pendingMessageCount(), KSMIDIEngine::kMaxPendingPerEndpoint);
    time.advance(0.2);
    EXPECT_EQ(keys->totalAdded().get(), static_cast<std::int64_t>(KSMIDIEngine::kMaxPendingPerEndpoint));
    ASSERT_EQ(keys->messages().get().size(), KSDeviceState::kMaxMessages);
    // The note-on came last, so finding it at the end shows that both limits cut from the front.
    EXPECT_EQ(keys->messages().get().back().s0, 0x90);
}

TEST_F(KSMIDIEngineTest, ABacklogOfLiveRowsIsBoundedAndHandedOverInOneStep) {
    engine->start();
    engine->connect(keysInfo(), keys);
    engine->markLive(keysRef);
    const Bytes note = packetList({{0x90, 0x3C, 0x64}});
    const Bytes control = packetList({{0xB0, 0x07, 0x64}});
    void* context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(keysRef));
    for (int i = 0; i < 25'000; ++i) engine->handlePacketList(midi::viewOfValidBytes(note), context);
    engine->handlePacketList(midi::viewOfValidBytes(control), context);
    EXPECT_TRUE(runtime::RunLoop::main()->performDue());  // one step hands everything over
    EXPECT_FALSE(runtime::RunLoop::main()->performDue());
    // The controller was sent last; seeing it (channel 1, controller 7, 0x64 = 100) shows that the
    // newest row outlived the cap.
    EXPECT_EQ(live->lastEventText(), "1 7 100");
    // 25,000 note-ons for note 60 (0x3C) were sent and no note-off, so a count within 20,000 shows
    // that the surplus never reached the indicator.
    EXPECT_LE(live->activeNotes().at(60), static_cast<int>(KSMIDIEngine::kMaxPendingPerEndpoint));
}

TEST_F(KSMIDIEngineTest, RowsOfAnUnknownContextWaitUnderTheNameUnknown) {
    engine->start();
    const Bytes list = packetList({{0xF8}});
    engine->handlePacketList(midi::viewOfValidBytes(list), reinterpret_cast<void*>(std::uintptr_t{999}));
    EXPECT_EQ(engine->pendingMessageCount(), 1u);
    time.advance(0.2);  // no timers without a connection: the rows wait
    EXPECT_EQ(engine->pendingMessageCount(), 1u);
    engine->drainBuffers();  // no device state: dropped
    EXPECT_EQ(engine->pendingMessageCount(), 0u);
}

// Races connect, markLive, drains and disconnectAll on the test thread against packets arriving
// from the flood. Exact counts depend on scheduling, so the checks at the end are bounds only.
TEST_F(KSMIDIEngineTest, ConnectingAndDisconnectingWhileASourceFloods) {
    engine->start();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    const Bytes list = packetList({{0x90, 0x3C, 0x64, 0xB0, 0x07, 0x64}, {0xF8}});
    std::thread flood([&] {
        while (!stop.load()) {
            (void)server->injectFromSource(keysRef, midi::viewOfValidBytes(list));
            // Paced only so that the server's own delivery queue keeps up under the sanitizers.
            sent.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // At least 50 rebuilds, and as many as it takes for the flood to send 2,000 lists meanwhile.
    for (int i = 0; i < 50 || (sent.load() < 2000 && i < 100'000); ++i) {
        engine->connect(keysInfo(), keys);
        engine->markLive(keysRef);
        time.advance(0.2);
        engine->disconnectAll();
        time.drain();
    }
    engine->connect(keysInfo(), keys);
    ASSERT_TRUE(eventually([&] { return engine->pendingMessageCount() > 0; }));
    // The thread uses locals of this test by reference, so it must be joined before they go out of
    // scope.
    stop = true;
    flood.join();
    // With the sender gone, one last rebuild and drain: rows left pending by the flood must still
    // reach the device state.
    engine->disconnectAll();
    engine->connect(keysInfo(), keys);
    time.advance(0.2);
    EXPECT_GT(sent.load(), 0u);
    EXPECT_GT(keys->totalAdded().get(), 0);
    EXPECT_LE(keys->pendingBuffer().size(), KSDeviceState::kMaxMessages);
}

}  // namespace
}  // namespace qv::kestrul
