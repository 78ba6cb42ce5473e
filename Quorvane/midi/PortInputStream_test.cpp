/*
 * Runs the stream against an in-process MIDI server. Two clocks are at work: the server's thread
 * parses and buffers in real time, while the drain timer runs on a virtual main loop that moves
 * only when a test advances it. A typical test therefore starts the stream, connects a source,
 * sends, waits until the messages are pending, and only then ticks and looks at the batches.
 * Ticking without that wait could drain before the messages arrive.
 */
#include "Quorvane/midi/PortInputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QuorvaneCore/Messages.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiServer.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using midi::EndpointKind;
using midi::MidiServer;
using Bytes = std::vector<std::uint8_t>;

class PortInputStreamTest : public ::testing::Test {
protected:
    // Declared before the stream, so the virtual loop is in place when the stream takes the main
    // loop and is still there when the stream is destroyed.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<MidiServer> server = MidiServer::create();
    midi::ClientRef client = server->createClient("test", [](const midi::Notification&) {}).value();
    std::shared_ptr<PortInputStream> stream = PortInputStream::create(client, server);
    std::vector<std::vector<MessagePtr>> batches;

    void SetUp() override {
        stream->setMessageHandler([this](std::vector<MessagePtr> batch) { batches.push_back(std::move(batch)); });
    }
    // Ends the timer and the callbacks while batches still exists: it is declared after the stream
    // and so destroyed before it.
    void TearDown() override { stream->stop(); }

    MIDISourceInfo addSource(const std::string& name) {
        MidiServer::DeviceEndpoint info;
        info.name = name;
        const auto ref = server->addDeviceEndpoint(EndpointKind::source, info).value();
        return MIDISourceInfo{0, name, "", "", "", ref};
    }
    void send(const MIDISourceInfo& source, std::initializer_list<Bytes> packets) {
        midi::PacketListBuilder list;
        for (const auto& p : packets) list.add(1, p);
        ASSERT_TRUE(server->injectFromSource(source.endpointRef, list.view()).ok());
    }
    // The MIDI thread's delivery into the buffers, waited for in real time.
    bool waitForPending(std::int64_t n) {
        // Counts what is undrained over all connected sources, so n must include messages still
        // waiting from earlier sends.
        return test_support::eventually([&] { return stream->pendingMessageCount() >= n; });
    }
    void tick() { time.advance(PortInputStream::kDrainInterval); }
};

TEST_F(PortInputStreamTest, ConnectsOnlyWhileStartedAndOncePerSource) {
    const auto keys = addSource("Keys");
    stream->connectSource(keys);
    EXPECT_TRUE(stream->connectedEndpoints().empty());
    stream->start();
    const auto port = stream->inputPortRef();
    EXPECT_NE(port, 0u);
    stream->start();
    EXPECT_EQ(stream->inputPortRef(), port);
    stream->connectSource(keys);
    stream->connectSource(keys);
    EXPECT_EQ(stream->connectedEndpoints(), std::set<std::uint32_t>{keys.endpointRef});

    send(keys, {{0x90, 0x3C, 0x64}});
    ASSERT_TRUE(waitForPending(1));
    tick();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);  // one context: delivered once
    EXPECT_EQ(batches[0][0]->originatingEndpointName(), "Keys");

    tick();
    EXPECT_EQ(batches.size(), 1u);  // empty buffers: no handler call

    stream->stop();
    EXPECT_EQ(stream->inputPortRef(), 0u);
    // Stopping dropped the connections along with the port, so a restart gets a new port and has
    // no sources until they are connected again.
    stream->start();
    EXPECT_NE(stream->inputPortRef(), 0u);
    EXPECT_NE(stream->inputPortRef(), port);
    EXPECT_TRUE(stream->connectedEndpoints().empty());
}

TEST_F(PortInputStreamTest, FailuresLeaveStreamOrSourceUnconnected) {
    server->failNextCreate();
    stream->start();
    EXPECT_FALSE(stream->isStarted());
    // The failed start left the port reference at 0, so this call tries again and succeeds.
    stream->start();
    stream->connectSource(MIDISourceInfo{0, "Gone", "", "", "", 9999});  // no such endpoint
    EXPECT_TRUE(stream->connectedEndpoints().empty());
    EXPECT_EQ(stream->pendingMessageCount(), 0);
}

TEST_F(PortInputStreamTest, BatchesAreGroupedBySourceNotInterleaved) {
    const auto a = addSource("A");
    const auto b = addSource("B");
    stream->start();
    stream->connectSource(a);
    stream->connectSource(b);
    // B is sent first and waited for, so order of arrival alone would put it in front.
    send(b, {{0x90, 1, 1}});
    ASSERT_TRUE(waitForPending(1));
    send(a, {{0x90, 2, 1}, {0x90, 3, 1}});
    ASSERT_TRUE(waitForPending(3));
    tick();
    ASSERT_EQ(batches.size(), 1u);
    std::vector<std::string> names;
    for (const auto& m : batches[0]) names.emplace_back(*m->originatingEndpointName());
    // The drain walks the contexts by endpoint reference, and A, added first, has the lower one.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A", "B"}));
}

// At rest the drain timer sleeps; a message wakes it, and it drains at the
// next tick of its grid, as it would have awake.
TEST_F(PortInputStreamTest, AQuietStreamSleepsUntilAMessageWakesItOnItsGrid) {
    const auto a = addSource("A");
    stream->start();
    stream->connectSource(a);
    // The first deadline fixes the grid that later wake-ups are measured against.
    const auto first = time.loop().nextDeadline();
    ASSERT_TRUE(first);
    tick();
    EXPECT_FALSE(time.loop().nextDeadline()) << "a fire that found nothing parks the timer";
    // Half a second is 15 intervals of 1/30 s, so the message comes long after the timer went to
    // sleep.
    time.advance(0.5);
    send(a, {{0x90, 1, 1}});
    (void)test_support::eventually([&] { return time.loop().nextDeadline().has_value(); });
    const auto woken = time.loop().nextDeadline();
    ASSERT_TRUE(woken);
    const auto step = clock::secondsToHostTime(PortInputStream::kDrainInterval);
    // A whole number of steps must lie between the two deadlines; a timer restarted from the
    // moment of the message could land between grid points.
    EXPECT_EQ((*woken - *first) % step, 0u) << "on the grid it kept";
    EXPECT_LE(*woken - clock::hostTimeNow(), step);
    tick();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 1u);
}

// For patient readers (a loop watch alone) the drain looks a tenth of a
// second apart; what waits when the reader changes is drained, once.
TEST_F(PortInputStreamTest, APatientStreamIsDrainedATenthOfASecondApartAndKeepsWhatWaits) {
    const auto a = addSource("A");
    stream->start();
    stream->connectSource(a);
    stream->setPatient(true);
    EXPECT_EQ(stream->drainInterval(), PortInputStream::kPatientDrainInterval);
    send(a, {{0x90, 1, 1}});
    ASSERT_TRUE(waitForPending(1));
    // Not at the usual drain's time, nor as early as a ride on another pass may come.
    time.advance(PortInputStream::kPatientDrainInterval * 0.5);
    // At 50 ms the usual drain, due at 33 ms, would have run. The patient one is due at 100 ms
    // and, with its tolerance of 0.4 intervals, may come no earlier than 60 ms.
    EXPECT_TRUE(batches.empty());
    time.advance(PortInputStream::kPatientDrainInterval * 0.5);
    ASSERT_EQ(batches.size(), 1u);

    send(a, {{0x90, 2, 1}});
    ASSERT_TRUE(waitForPending(1));
    // Remakes the timer while a message waits. The buffers are untouched and the waker is kept, so
    // the new timer finds the message within one short interval.
    stream->setPatient(false);
    EXPECT_EQ(stream->drainInterval(), PortInputStream::kDrainInterval);
    tick();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].size(), 1u);
    // Kept across a restart, and the new port is told.
    stream->setPatient(true);
    stream->stop();
    stream->start();
    EXPECT_EQ(stream->drainInterval(), PortInputStream::kPatientDrainInterval);
}

TEST_F(PortInputStreamTest, DisconnectDiscardsUndrainedAndStopsDelivery) {
    const auto keys = addSource("Keys");
    stream->start();
    stream->connectSource(keys);
    send(keys, {{0x90, 0x3C, 0x64}});
    ASSERT_TRUE(waitForPending(1));
    // Drops the source's context, and its buffer with the waiting note.
    stream->disconnectSource(keys);
    EXPECT_TRUE(stream->connectedEndpoints().empty());
    tick();
    EXPECT_TRUE(batches.empty());

    // Reconnected: a fresh buffer, nothing of the old traffic.
    stream->connectSource(keys);
    send(keys, {{0x80, 0x3C, 0x00}});
    ASSERT_TRUE(waitForPending(1));
    tick();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 1u);
}

TEST_F(PortInputStreamTest, SysExOverThreePacketsArrivesOnceAfterItsLastPacket) {
    const auto keys = addSource("Keys");
    stream->start();
    stream->connectSource(keys);
    // The note shows that the first two packets were received.
    send(keys, {{0x90, 0x3C, 0x64, 0xF0, 0x01, 0x02}, {0x03, 0x04}});
    // The callback appends only after parsing the whole packet list, so a pending note means the
    // unfinished SysEx has been parsed as well.
    ASSERT_TRUE(waitForPending(1));
    tick();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_NE(dynamic_cast<const VoiceMessage*>(batches[0][0].get()), nullptr);

    // The parser belongs to the connection and keeps the open SysEx across the drain; the closing
    // 0xF7 completes it.
    send(keys, {{0x05, 0xF7}});
    ASSERT_TRUE(waitForPending(1));
    tick();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[1].size(), 1u);
    const auto* sysex = dynamic_cast<const SystemExclusiveMessage*>(batches[1][0].get());
    ASSERT_NE(sysex, nullptr);
    // The data leaves out the framing bytes 0xF0 and 0xF7.
    EXPECT_EQ(sysex->data(), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05}));
    tick();
    EXPECT_EQ(batches.size(), 2u);
}

TEST_F(PortInputStreamTest, RenamedSourceStampsLaterMessagesOnly) {
    auto keys = addSource("Keys");
    const auto other = addSource("Other");
    stream->start();
    stream->connectSource(keys);
    send(keys, {{0x90, 1, 1}});
    // Names are stamped when a message is parsed, so the first one must be through before the
    // rename.
    ASSERT_TRUE(waitForPending(1));
    auto renamed = keys;
    renamed.displayName = "Keys II";
    auto otherRenamed = other;
    otherRenamed.displayName = "Nobody";
    // The second source was never connected, so its new name is skipped and no connection is made
    // for it.
    stream->updateEndpointNames({renamed, otherRenamed});
    send(keys, {{0x90, 2, 1}});
    // Two, because the first message has not been drained yet.
    ASSERT_TRUE(waitForPending(2));
    tick();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    EXPECT_EQ(batches[0][0]->originatingEndpointName(), "Keys");
    EXPECT_EQ(batches[0][1]->originatingEndpointName(), "Keys II");
    EXPECT_EQ(stream->connectedEndpoints().size(), 1u);
}

// Run under ThreadSanitizer too: the MIDI thread parses and appends while the
// main thread connects, drains and disconnects.
TEST_F(PortInputStreamTest, ConnectDisconnectLoopWhileSourceFloods) {
    const auto keys = addSource("Keys");
    stream->start();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        midi::PacketListBuilder list;
        for (int i = 0; i < 64; ++i) list.add(1, Bytes{0x90, static_cast<std::uint8_t>(i), 100});
        while (flooding.load()) (void)server->injectFromSource(keys.endpointRef, list.view());
    });
    std::size_t delivered = 0;
    for (int round = 0; round < 200; ++round) {
        stream->connectSource(keys);
        // Every third round drains while the source is connected; the other rounds throw away what
        // was buffered.
        if (round % 3 == 0) tick();
        stream->disconnectSource(keys);
        const auto before = batches.size();
        tick();
        // Disconnecting waits for a running callback and then drops the buffer, so this tick has
        // nothing left to deliver.
        ASSERT_EQ(batches.size(), before) << "delivery after disconnect in round " << round;
    }
    // Must come before the join, since the flooding thread ends only when it sees the flag
    // cleared.
    flooding = false;
    flood.join();
    for (const auto& b : batches) delivered += b.size();
    const auto afterLoop = batches.size();
    tick();
    EXPECT_EQ(batches.size(), afterLoop);
    EXPECT_TRUE(stream->connectedEndpoints().empty());
    // The total depends on thread timing, so it is reported and not checked.
    SUCCEED() << delivered << " messages delivered";
}

}  // namespace
}  // namespace qv
