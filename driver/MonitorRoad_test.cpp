// The listener road end to end: another application sends to a destination,
// the built driver module (loaded by the MIDI server's driver host) relays
// it, and the gateway's interceptor hands it to a listener subscriber. The
// gateway is built as the program builds it: its own relay interceptor on the
// process's MIDI layer, nothing injected.
#include <gtest/gtest.h>

#include <filesystem>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIInterceptor.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "driver/RelayTestClient.h"
#include "platform/midi/DriverHost.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiSystem.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Batch = std::vector<MessagePtr>;
using midi::DriverHost;
using midi::MidiServer;

constexpr midi::UniqueID kSynthAID = -20517;

class MonitorRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = dir.path + "/root";
        const fs::path bundle = fs::path(DriverHost::driversFolder(root)) / "QVDriver.plugin";
        fs::create_directories(bundle);
        fs::copy_file(fs::path(QV_DRIVER_BUNDLE_DIR) / "manifest.json", bundle / "manifest.json");
        fs::copy_file(fs::path(QV_DRIVER_BUNDLE_DIR) / "QVDriver.so", bundle / "QVDriver.so");

        MidiServer::DeviceEndpoint synth;
        synth.name = "Synth A";
        synth.uniqueID = kSynthAID;
        synthA.endpointRef = server->addDeviceEndpoint(midi::EndpointKind::destination, synth).value();
        synthA.uniqueID = kSynthAID;
        synthA.displayName = "Synth A";
        midi::MidiSystem::install(server);

        auto started = DriverHost::start(server, {root});
        ASSERT_TRUE(started.ok());
        host = std::move(started).value();
        ASSERT_EQ(host->drivers().size(), 1u) << (host->loadErrors().empty() ? "" : host->loadErrors()[0].message);

        gateway->listenerSubscribers()["activity-tab-1"] = {[this](const Batch& b) { received.push_back(b); }};
        gateway->start(server->createClient("Quorvane", [](const midi::Notification&) {}).value());
        interceptor = dynamic_cast<MIDIInterceptor*>(gateway->interceptor());
        ASSERT_NE(interceptor, nullptr);
        ASSERT_TRUE(interceptor->isAvailable());
        ASSERT_TRUE(test::eventually([&] { return host->monitoringEnabled(); }));

        app = server->createClient("app", nullptr).value();
        out = server->createOutputPort(app, "out").value();
    }
    void TearDown() override {
        gateway->stop();
        host.reset();
    }

    void send(std::initializer_list<std::uint8_t> bytes) {
        midi::PacketListBuilder list;
        list.add(0, std::vector<std::uint8_t>(bytes));
        ASSERT_TRUE(server->send(out, synthA.endpointRef, list.view()).ok());
    }
    // The driver hears of a tap asynchronously: send active sensing until
    // one comes back, then flush it away.
    void tapAndWaitUntilRelayed() {
        interceptor->tapDestination(synthA);
        bool relayed = false;
        for (int attempt = 0; attempt < 20 && !relayed; ++attempt) {
            send({0xFE});
            relayed = test::eventually([&] { return interceptor->pendingMessageCount() > 0; }, 1.0);
        }
        ASSERT_TRUE(relayed);
        time.advance(MIDIInterceptor::kFlushInterval);
        received.clear();
    }

    test::TempRuntimeDir dir;
    runtime::VirtualTimeLoop time;
    DiagnosticLog log{std::nullopt};
    std::shared_ptr<MidiServer> server = MidiServer::create();
    MIDIDestinationInfo synthA;
    std::unique_ptr<DriverHost> host;
    std::shared_ptr<MIDIGateway> gateway = MIDIGateway::create({nullptr, {}, &log});
    MIDIInterceptor* interceptor = nullptr;
    std::vector<Batch> received;
    midi::ClientRef app = 0;
    midi::PortRef out = 0;
};

TEST_F(MonitorRoadTest, WhatAnApplicationSendsToSynthAReachesListenersWithinOneFlush) {
    tapAndWaitUntilRelayed();
    send({0x90, 0x3C, 0x64});
    // A late active-sensing probe may still be on its way: flush whatever is
    // waiting until the note has come, and look for it among the messages.
    const VoiceMessage* note = nullptr;
    for (int round = 0; round < 5 && !note; ++round) {
        ASSERT_TRUE(test::eventually([&] { return interceptor->pendingMessageCount() > 0; }));
        received.clear();
        time.advance(MIDIInterceptor::kFlushInterval);
        ASSERT_EQ(received.size(), 1u);  // one batch per flush
        for (const auto& message : received[0]) {
            if (message->statusByte() == 0xFE) continue;
            ASSERT_EQ(note, nullptr);
            note = dynamic_cast<const VoiceMessage*>(message.get());
            ASSERT_NE(note, nullptr);
        }
    }
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->statusByte(), 0x90);
    EXPECT_EQ(note->dataBytes(), (std::array<std::uint8_t, 2>{0x3C, 0x64}));
    EXPECT_EQ(note->originatingEndpointName(), "Synth A \u2192");
    // The destination itself still gets the traffic.
    EXPECT_FALSE(server->takeDelivered(synthA.endpointRef).empty());
}

TEST_F(MonitorRoadTest, StoppingTheGatewayLetsTheDriverStopMonitoring) {
    tapAndWaitUntilRelayed();
    gateway->stop();
    EXPECT_TRUE(test::eventually([&] { return !host->monitoringEnabled(); }));
    send({0x90, 0x3C, 0x64});
    time.advance(1.0);
    EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace qv
