#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIInterceptor.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/PortInputStream.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiSystem.h"
#include "platform/midi/testing/ForwardingBackend.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using Batch = std::vector<MessagePtr>;

// Stands in for the destination interceptor: the test hands batches to the
// listener road through it.
class FakeInterceptor final : public MIDIGatewayInterceptor {
public:
    void setOnMessages(BatchHandler handler) override { onMessages = std::move(handler); }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void tapDestination(const MIDIDestinationInfo&) override {}
    void untapDestination(const MIDIDestinationInfo&) override {}
    bool isAvailable() const override { return starts > stops; }
    void setPatient(bool value) override { patient = value; }

    void deliver(Batch batch) const { onMessages(std::move(batch)); }
    BatchHandler onMessages;
    int starts = 0;
    int stops = 0;
    bool patient = false;
};

// The built-in server, and what the gateway says of its ports' readers.
class PatienceBackend final : public midi::testing::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    Status setPatientReader(midi::ObjectRef port, bool patient) override {
        patience[port] = patient;
        return {};
    }
    std::map<midi::ObjectRef, bool> patience;
};

Batch messagesFrom(std::optional<std::string> name, int n) {
    Batch out;
    for (int i = 0; i < n; ++i)
        out.push_back(VoiceMessage::create(1, 0x90, static_cast<std::uint8_t>(i % 128), 100, EndpointName(name)));
    return out;
}

std::size_t recordCount(DiagnosticLog& log, std::uint8_t kind) {
    std::size_t n = 0;
    const auto image = log.imageCopy();
    for (std::size_t at = DiagnosticLog::kHeaderSize; at + 8 <= image.size() && image[at] != 0; at += 8)
        n += image[at] == kind ? 1 : 0;
    return n;
}

constexpr std::uint8_t kFloodRecord = 15;
constexpr std::uint8_t kMutedRecord = 16;

class MIDIGatewayTest : public ::testing::Test {
protected:
    runtime::VirtualTimeLoop time;
    DiagnosticLog log{std::nullopt};
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    midi::ClientRef client = server->createClient("test", [](const midi::Notification&) {}).value();
    std::shared_ptr<FakeInterceptor> interceptor;
    std::shared_ptr<PatienceBackend> backend = std::make_shared<PatienceBackend>(server);
    std::shared_ptr<MIDIGateway> gateway = MIDIGateway::create({backend,
                                                                [this] {
                                                                    interceptor = std::make_shared<FakeInterceptor>();
                                                                    return interceptor;
                                                                },
                                                                &log});
    std::vector<Batch> received;

    void SetUp() override {
        gateway->start(client);
        gateway->listenerSubscribers()["tab"] = {[this](const Batch& b) { received.push_back(b); }};
    }
    void TearDown() override {
        gateway->stop();
        RenderGate::isMainWindowOccluded = false;
    }
    // One listener batch, then the clock moves on by `ms`; returns how many messages passed.
    std::size_t feed(const Batch& batch, double ms = 100) {
        const auto before = received.size();
        interceptor->deliver(batch);
        time.clock().advanceSeconds(ms / 1000);
        return received.size() == before ? 0 : received.back().size();
    }
};

TEST_F(MIDIGatewayTest, KeysNoteReachesSourceSubscriberWithinOneDrain) {
    midi::MidiServer::DeviceEndpoint info;
    info.name = "Keys";
    const auto ref = server->addDeviceEndpoint(midi::EndpointKind::source, info).value();
    std::vector<Batch> sourceBatches;
    gateway->sourceSubscribers()["activity-tab-1"] = {[&](const Batch& b) { sourceBatches.push_back(b); }};
    ASSERT_NE(gateway->portInputStream(), nullptr);
    gateway->portInputStream()->connectSource(MIDISourceInfo{1, "Keys", "", "", "", ref});

    midi::PacketListBuilder list;
    list.add(0, std::vector<std::uint8_t>{0x90, 0x3C, 0x64});
    ASSERT_TRUE(server->injectFromSource(ref, list.view()).ok());
    ASSERT_TRUE(test_support::eventually([&] { return gateway->portInputStream()->pendingMessageCount() >= 1; }));

    time.advance(1.0 / 30.0);
    ASSERT_EQ(sourceBatches.size(), 1u);
    ASSERT_EQ(sourceBatches[0].size(), 1u);
    const auto* note = dynamic_cast<const VoiceMessage*>(sourceBatches[0][0].get());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->statusByte(), 0x90);
    EXPECT_EQ(note->dataBytes(), (std::array<std::uint8_t, 2>{0x3C, 0x64}));
    EXPECT_EQ(note->originatingEndpointName(), "Keys");
    EXPECT_TRUE(received.empty());  // the listener road saw nothing
}

// Batches every 100 ms: how many messages each sends and how many pass.
TEST_F(MIDIGatewayTest, FloodModeEntersAndLeavesByJudgedWindows) {
    struct Case {
        const char* name;
        std::vector<int> sent;
        std::vector<std::size_t> passed;
        bool floodingAtEnd;
    };
    std::vector<Case> cases = {
        {"three busy windows", {600, 600, 600, 600, 600, 600}, {600, 600, 600, 1, 1, 1}, true},
        {"busy streak broken", {600, 600, 10, 600, 600, 10}, {600, 600, 10, 600, 600, 10}, false},
        {"exactly 500 is busy", {500, 500, 500, 3}, {500, 500, 500, 1}, true},
        {"499 is quiet", {499, 499, 499, 3}, {499, 499, 499, 3}, false},
    };
    // Flooding, then quiet: one message per batch until the 20th quiet window is judged.
    Case leaving{"twenty quiet windows", {600, 600, 600, 600}, {600, 600, 600, 1}, false};
    for (int i = 0; i < 20; ++i) {
        leaving.sent.push_back(10);
        leaving.passed.push_back(1);  // the first judges the last busy window, then 19 quiet
    }
    leaving.sent.push_back(10);
    leaving.passed.push_back(10);
    cases.push_back(leaving);

    // What was left out is told, batch by batch.
    std::vector<std::int64_t> skipped;
    gateway->listenerSubscribers()["tab"].skipped = [&](std::int64_t n) { skipped.push_back(n); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            SCOPED_TRACE(i);
            const Batch batch = messagesFrom(name, c.sent[i]);
            skipped.clear();
            EXPECT_EQ(feed(batch), c.passed[i]);
            const auto left = static_cast<std::int64_t>(c.sent[i] - static_cast<int>(c.passed[i]));
            EXPECT_EQ(skipped, left > 0 ? std::vector<std::int64_t>{left} : std::vector<std::int64_t>{});
            if (c.passed[i] == 1 && c.sent[i] > 1) {
                EXPECT_EQ(received.back()[0], batch[0]);  // the first one
            }
        }
        EXPECT_EQ(gateway->floodingEndpoints().contains(name), c.floodingAtEnd);
    }
    // Three entries and three exits: the quiet windows' one, and the two
    // senders left flooding, forgotten once silent for as long.
    EXPECT_EQ(recordCount(log, kFloodRecord), 6u);
}

TEST_F(MIDIGatewayTest, WindowIsJudgedOnlyAfter100ms) {
    // Many batches inside one window add up; the window is judged once.
    for (int window = 0; window < 3; ++window) {
        for (int i = 0; i < 6; ++i) EXPECT_EQ(feed(messagesFrom("Pads", 100), 16), 100u);
        time.clock().advanceSeconds(0.01);
    }
    EXPECT_EQ(feed(messagesFrom("Pads", 100), 0), 1u);
    EXPECT_TRUE(gateway->floodingEndpoints().contains("Pads"));
    EXPECT_EQ(gateway->floodState().at("Pads").lastSampledBatch, gateway->batchCounter());
}

TEST_F(MIDIGatewayTest, NamelessMessagesFloodAsUnknownAndEndpointsAreCountedApart) {
    for (int i = 0; i < 3; ++i) {
        Batch mixed = messagesFrom(std::nullopt, 600);
        const Batch quiet = messagesFrom("Keys", 2);
        mixed.insert(mixed.end(), quiet.begin(), quiet.end());
        EXPECT_EQ(feed(mixed), 602u);
    }
    Batch mixed = messagesFrom(std::nullopt, 600);
    const Batch quiet = messagesFrom("Keys", 2);
    mixed.insert(mixed.end(), quiet.begin(), quiet.end());
    EXPECT_EQ(feed(mixed), 3u);
    EXPECT_EQ(gateway->floodingEndpoints(), MIDIGateway::NameSet{"Unknown"});
}

TEST_F(MIDIGatewayTest, NamelessMessagesAndAnEndpointNamedUnknownAreOneGroup) {
    // 300 of each a batch: together busy, so three windows enter flood mode,
    // and the flooding group passes one message a batch, not one per spelling.
    auto both = [this] {
        Batch batch = messagesFrom(std::nullopt, 300);
        const Batch named = messagesFrom("Unknown", 300);
        batch.insert(batch.end(), named.begin(), named.end());
        return batch;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(feed(both()), 600u);
    EXPECT_EQ(feed(both()), 1u);
    EXPECT_EQ(gateway->floodingEndpoints(), MIDIGateway::NameSet{"Unknown"});
    EXPECT_EQ(gateway->floodState().size(), 1u);
}

// Programs that come and go: a sender's flood record lasts only while it
// plays, so the map holds the senders of the last two seconds, not every name
// ever seen; one that flooded and went silent has left flood mode.
TEST_F(MIDIGatewayTest, ASilentSendersFloodStateIsForgotten) {
    for (int i = 0; i < 4; ++i) feed(messagesFrom("Pads", 600));
    ASSERT_EQ(gateway->floodingEndpoints(), MIDIGateway::NameSet{"Pads"});
    for (int i = 0; i < 300; ++i) feed(messagesFrom("Program " + std::to_string(i), 1));
    EXPECT_LE(gateway->floodState().size(), 21u);
    EXPECT_FALSE(gateway->floodState().contains("Pads"));
    EXPECT_TRUE(gateway->floodingEndpoints().empty());
    EXPECT_EQ(recordCount(log, kFloodRecord), 2u);  // entered, then left
    // A sender that keeps playing keeps its record.
    for (int i = 0; i < 40; ++i) {
        feed(messagesFrom("Keys", 2), 50);
        feed(messagesFrom("Other " + std::to_string(i), 1), 50);
    }
    EXPECT_TRUE(gateway->floodState().contains("Keys"));
    EXPECT_EQ(feed(messagesFrom("Pads", 5)), 5u);
}

TEST_F(MIDIGatewayTest, MutedEndpointsAreDroppedAndRecordedOnlyWhenMixed) {
    gateway->mutedEndpoints().insert("Loop");
    EXPECT_EQ(feed(messagesFrom("Loop", 5)), 0u);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(gateway->batchCounter(), 0u);
    EXPECT_EQ(recordCount(log, kMutedRecord), 0u);

    Batch mixed = messagesFrom("Loop", 5);
    const Batch keys = messagesFrom("Keys", 2);
    mixed.insert(mixed.end(), keys.begin(), keys.end());
    EXPECT_EQ(feed(mixed), 2u);
    EXPECT_EQ(received.back(), keys);
    EXPECT_EQ(recordCount(log, kMutedRecord), 1u);
    EXPECT_FALSE(gateway->floodState().contains("Loop"));

    // A nameless message is not under a muted name, but the empty name can be muted.
    gateway->mutedEndpoints().insert("");
    EXPECT_EQ(feed(messagesFrom(std::nullopt, 1)), 0u);
    EXPECT_EQ(received.size(), 1u);

    gateway->unmute("Loop");
    EXPECT_EQ(feed(messagesFrom("Loop", 5)), 5u);
}

TEST_F(MIDIGatewayTest, NothingMovesWithoutSubscribersOrWhileOccluded) {
    gateway->listenerSubscribers().clear();
    feed(messagesFrom("Keys", 600));
    EXPECT_EQ(gateway->batchCounter(), 0u);
    EXPECT_TRUE(gateway->floodState().empty());

    gateway->listenerSubscribers()["tab"] = {[this](const Batch& b) { received.push_back(b); }};
    RenderGate::isMainWindowOccluded = true;
    feed(messagesFrom("Keys", 600));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(gateway->batchCounter(), 0u);
    RenderGate::isMainWindowOccluded = false;
    EXPECT_EQ(feed(messagesFrom("Keys", 3)), 3u);
    EXPECT_EQ(gateway->batchCounter(), 1u);
}

// A loop watch alone (a studio in front) gets every message, and nothing is
// sampled for a table that is not subscribed.
TEST_F(MIDIGatewayTest, WithOnlyWholeTrafficSubscribersNothingIsSampled) {
    gateway->listenerSubscribers().clear();
    std::size_t whole = 0;
    MIDIGateway::Subscription watch{[&](const Batch& b) { whole += b.size(); }};
    watch.wholeTraffic = true;
    gateway->listenerSubscribers()["radar"] = watch;
    for (int i = 0; i < 5; ++i) feed(messagesFrom("Keys", 600));
    EXPECT_EQ(whole, 3000u);
    EXPECT_EQ(gateway->batchCounter(), 0u);
    EXPECT_TRUE(gateway->floodState().empty());
    gateway->mutedEndpoints().insert("Keys");
    feed(messagesFrom("Keys", 10));
    EXPECT_EQ(whole, 3000u);  // muted stays muted
}

// A loop watch alone lets the inputs gather for longer; a table that
// subscribes makes them eager again at the next pass, and a restart's new
// inputs are told at once.
TEST_F(MIDIGatewayTest, TheInputsArePatientWhileOnlyTheLoopWatchListens) {
    gateway->listenerSubscribers().clear();
    MIDIGateway::Subscription watch{[](const Batch&) {}};
    watch.wholeTraffic = true;
    gateway->listenerSubscribers()["radar"] = watch;
    gateway->sourceSubscribers()["radar"] = watch;
    const auto portPatient = [&] { return backend->patience[gateway->portInputStream()->inputPortRef()]; };
    feed(messagesFrom("Keys", 1));
    EXPECT_TRUE(portPatient());
    EXPECT_TRUE(interceptor->patient);

    gateway->sourceSubscribers()["tab"] = {[](const Batch&) {}};
    feed(messagesFrom("Keys", 1));
    EXPECT_FALSE(portPatient());
    EXPECT_FALSE(interceptor->patient);

    gateway->sourceSubscribers().erase("tab");
    gateway->stop();
    gateway->start(client);
    EXPECT_TRUE(portPatient());
    EXPECT_TRUE(interceptor->patient);
}

// The loop watch gets what is not muted of a batch, in order, whichever
// endpoints' runs come and go in it.
TEST_F(MIDIGatewayTest, TheLoopWatchGetsEveryUnmutedRunOfAMixedBatchInOrder) {
    gateway->listenerSubscribers().clear();
    Batch got;
    MIDIGateway::Subscription watch{[&](const Batch& b) { got = b; }};
    watch.wholeTraffic = true;
    gateway->listenerSubscribers()["radar"] = watch;
    gateway->mutedEndpoints().insert("Loop");
    Batch batch, expected;
    for (const auto& [name, muted] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"Loop", true}, {"Keys", false}, {"Loop", true}, {std::nullopt, false}, {"Keys", false}}) {
        const Batch run = messagesFrom(name, 2);
        batch.insert(batch.end(), run.begin(), run.end());
        if (!muted) expected.insert(expected.end(), run.begin(), run.end());
    }
    feed(batch);
    EXPECT_EQ(got, expected);
}

// The loop watch takes a batch before flood control samples the views'
// share; what it mutes then counts from the next batch on, as before.
TEST_F(MIDIGatewayTest, WhatTheLoopWatchMutesInABatchStillReachesTheViewsInThatBatch) {
    MIDIGateway::Subscription watch{[this](const Batch&) { gateway->mutedEndpoints().insert("Keys"); }};
    watch.wholeTraffic = true;
    gateway->listenerSubscribers()["radar"] = watch;
    EXPECT_EQ(feed(messagesFrom("Keys", 3)), 3u);
    EXPECT_EQ(feed(messagesFrom("Keys", 3)), 0u);
}

TEST_F(MIDIGatewayTest, RestartForgetsMutesAndFloodButKeepsSubscribers) {
    for (int i = 0; i < 4; ++i) feed(messagesFrom("Keys", 600));
    gateway->mutedEndpoints().insert("Loop");
    ASSERT_TRUE(gateway->floodingEndpoints().contains("Keys"));
    const auto first = interceptor;

    gateway->stop();
    EXPECT_EQ(gateway->portInputStream(), nullptr);
    EXPECT_EQ(gateway->interceptor(), nullptr);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(gateway->batchCounter(), 4u);  // kept until the next start
    gateway->start(client);
    EXPECT_NE(interceptor, first);  // a new interceptor per start
    EXPECT_EQ(interceptor->starts, 1);
    EXPECT_EQ(gateway->batchCounter(), 0u);
    EXPECT_TRUE(gateway->mutedEndpoints().empty());
    EXPECT_TRUE(gateway->floodingEndpoints().empty());
    EXPECT_EQ(feed(messagesFrom("Keys", 600)), 600u);
    EXPECT_EQ(feed(messagesFrom("Loop", 2)), 2u);
}

TEST_F(MIDIGatewayTest, SubscribersAreReplacedByIdAndBatchesAfterGatewayGoAreDropped) {
    int other = 0;
    gateway->listenerSubscribers()["tab"] = {[&](const Batch&) { ++other; }};
    gateway->listenerSubscribers()["map"] = {[&](const Batch&) { ++other; }};
    feed(messagesFrom("Keys", 1));
    EXPECT_EQ(other, 2);
    EXPECT_TRUE(received.empty());

    const auto handler = interceptor->onMessages;
    gateway.reset();
    handler(messagesFrom("Keys", 1));  // holds the gateway weakly
    EXPECT_EQ(other, 2);
    gateway = MIDIGateway::create();  // TearDown stops it
}

// Without a driver the relay's interceptor stays unavailable, but it is the
// one the gateway runs: the listener road of the program is not left out.
TEST_F(MIDIGatewayTest, DefaultGatewayListensThroughTheDriverRelay) {
    char pattern[] = "/tmp/qv-gateway-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);  // no driver port there
    midi::MidiSystem::install(server);
    auto plain = MIDIGateway::create({server, {}, &log});
    plain->start(client);
    EXPECT_NE(dynamic_cast<MIDIInterceptor*>(plain->interceptor()), nullptr);
    EXPECT_FALSE(plain->interceptor()->isAvailable());
    plain->stop();
    EXPECT_EQ(plain->interceptor(), nullptr);
    std::filesystem::remove_all(pattern);
    if (previous)
        ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qv
