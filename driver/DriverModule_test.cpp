// The built module, loaded by the built-in MIDI server's driver host, with
// protocol-speaking clients over real sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "driver/RelayTestClient.h"
#include "platform/midi/DriverHost.h"
#include "platform/midi/MidiServer.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using midi::DriverHost;
using midi::MidiServer;
using test::Bytes;

// Stands first in each relayed payload as four raw bytes in host order. -20517 is 0xFFFFAFDB, so
// on a little-endian machine the payload starts DB AF FF FF.
constexpr midi::UniqueID kSynthID = -20517;

class DriverModuleTest : public ::testing::Test {
protected:
    // The bundle must be complete on disk before the host starts, because its drivers are counted
    // as soon as start returns.
    void SetUp() override {
        root = dir.path + "/root";
        const fs::path bundle = fs::path(DriverHost::driversFolder(root)) / "QVDriver.plugin";
        fs::create_directories(bundle);
        fs::copy_file(fs::path(QV_DRIVER_BUNDLE_DIR) / "manifest.json", bundle / "manifest.json");
        fs::copy_file(fs::path(QV_DRIVER_BUNDLE_DIR) / "QVDriver.so", bundle / "QVDriver.so");

        MidiServer::DeviceEndpoint synth;
        synth.name = "Synth A";
        synth.uniqueID = kSynthID;
        synthA = server->addDeviceEndpoint(midi::EndpointKind::destination, synth).value();
        auto started = DriverHost::start(server, {root});
        ASSERT_TRUE(started.ok());
        host = std::move(started).value();
        ASSERT_EQ(host->drivers().size(), 1u) << (host->loadErrors().empty() ? "" : host->loadErrors()[0].message);

        app = server->createClient("app", nullptr).value();
        out = server->createOutputPort(app, "out").value();
    }
    // Resetting an empty pointer does nothing, so a test may drop the host itself before this
    // runs.
    void TearDown() override { host.reset(); }

    // Two packets of 3 and 1 bytes. By QVDriver::packetListSize that is 4 + 13 + 11 = 28 bytes,
    // and 32 as a payload with the ID in front.
    midi::PacketListBuilder listOf(std::uint8_t note) {
        midi::PacketListBuilder b(256);
        const std::uint8_t on[] = {0x90, note, 100};
        const std::uint8_t clock[] = {0xF8};
        b.add(1234, on);
        b.add(0, clock);
        return b;
    }
    // The driver's record opens with the endpoint reference, but clients get the destination's
    // unique ID in its place, with the list unchanged after it.
    static Bytes expectedPayload(const midi::PacketListBuilder& list) {
        Bytes b(4);
        std::memcpy(b.data(), &kSynthID, 4);
        b.insert(b.end(), list.bytes().begin(), list.bytes().end());
        return b;
    }

    // Members are destroyed in reverse order, so the host goes before the server it was started
    // on, and the directory goes last.
    test::TempRuntimeDir dir;
    std::string root;
    std::shared_ptr<MidiServer> server = MidiServer::create();
    midi::EndpointRef synthA = 0;
    std::unique_ptr<DriverHost> host;
    midi::ClientRef app = 0;
    midi::PortRef out = 0;
};

TEST_F(DriverModuleTest, LoadsTheBundleAndRegistersOneInstance) {
    const auto loaded = host->drivers()[0];
    EXPECT_EQ(loaded.identifier, "com.velmorra.QVDriver");
    EXPECT_FALSE(loaded.version.empty());
    EXPECT_EQ(host->factoryInstanceCount(), 1);
    // Loading the driver is not enough: monitoring waits for a registered client.
    EXPECT_FALSE(host->monitoringEnabled());
    host.reset();
}

TEST_F(DriverModuleTest, RelaysWhatAnyClientSendsToTappingClients) {
    test::RelayTestClient a, b;
    ASSERT_TRUE(a.connected());
    EXPECT_EQ(a.getClientID(), 1);
    EXPECT_EQ(b.getClientID(), 2);
    ASSERT_TRUE(a.registerAs(1));
    ASSERT_TRUE(test::eventually([&] { return host->monitoringEnabled(); }));
    ASSERT_TRUE(b.registerAs(2));
    a.watch(kSynthID);
    b.watch(kSynthID);

    const auto first = listOf(60);
    ASSERT_TRUE(server->send(out, synthA, first.view()).ok());
    ASSERT_TRUE(a.waitFor(1));
    ASSERT_TRUE(b.waitFor(1));
    EXPECT_EQ(a.inbox()[0].id, 0);
    EXPECT_EQ(a.inbox()[0].data, expectedPayload(first));
    EXPECT_EQ(b.inbox()[0].data, expectedPayload(first));

    // Untapped, a stops receiving; b goes on.
    a.unwatch(kSynthID);
    // Another note, so this payload cannot be mistaken for the first.
    const auto second = listOf(61);
    ASSERT_TRUE(server->send(out, synthA, second.view()).ok());
    ASSERT_TRUE(b.waitFor(2));
    EXPECT_EQ(b.inbox()[1].data, expectedPayload(second));
    // b already has the second list, so once a is flushed, a count still at 1 means a was skipped,
    // not that its copy is late.
    a.flush();
    EXPECT_EQ(a.inbox().size(), 1u);

    // The last client to close switches monitoring off.
    a.close();
    b.close();
    ASSERT_TRUE(test::eventually([&] { return !host->monitoringEnabled(); }));
    // The third send of the test, made with monitoring off: the destination has now been sent
    // first once and second twice.
    ASSERT_TRUE(server->send(out, synthA, second.view()).ok());
    // The destination still gets its traffic, with or without the driver.
    EXPECT_EQ(server->takeDelivered(synthA).size(), 3u);
}

TEST_F(DriverModuleTest, ReleasingTheDriverFreesThePortAndItsInstance) {
    test::RelayTestClient a;
    ASSERT_TRUE(a.registerAs(a.getClientID()));
    ASSERT_TRUE(test::eventually([&] { return host->monitoringEnabled(); }));
    // Client a is still registered here, so the driver goes down with monitoring on.
    host.reset();
    // The name is free for a new host's driver, whose ids start again at 1.
    auto again = DriverHost::start(server, {root});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->factoryInstanceCount(), 1);
    test::RelayTestClient b;
    EXPECT_EQ(b.getClientID(), 1);
}

}  // namespace
}  // namespace qv
