// The tab pipeline on the real monitor roads: the built-in MIDI server feeds
// the gateway's input stream, and a stand-in driver relays what a program
// sends to a listened destination. MIDI and relay threads hand messages over
// in real time; virtual time moves the drains and the display tick.
#include <gtest/gtest.h>

#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/monitor/testing/RelayedActivityFixture.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using qv::test_support::eventually;

// Follows one message down each road into the table: injected at a source and drained by the input
// stream, or sent to a destination and relayed to the listener. Each step waits in real time until
// the message is pending, then advances virtual time by that road's interval and ticks the
// display. Advancing before the message is pending would drain an empty queue.
class ActivityPipelineEndToEndTest : public testing::RelayedActivityFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startRelay());

        keys = addSource("Keys");
        synth = addDestination("Synth A");
        program = server->createClient("Player", nullptr).value();
        out = server->createOutputPort(program, "out").value();
        state->setSelectedSources({keys.uniqueID});
        state->setSelectedListenerDestinations({synth.uniqueID});
        start();
        listener = dynamic_cast<MIDIInterceptor*>(runtime().gateway()->interceptor());
        ASSERT_NE(listener, nullptr);
        // The tap reaches the driver asynchronously; a note sent before the driver has its watcher
        // would not be relayed.
        ASSERT_TRUE(driver->waitUntil([&] { return driver->watchersOf(synth.uniqueID).size() == 1; }));
    }
    void TearDown() override {
        // Stopped while the driver still exists, so the listener is not left running without its
        // peer.
        runtime().stop();
        driver.reset();
    }
    static midi::PacketListBuilder noteOn(std::uint8_t note) {
        midi::PacketListBuilder list;
        // EXPECT is used because ASSERT cannot return from a function that yields a value.
        EXPECT_TRUE(list.add(0, std::vector<std::uint8_t>{0x90, note, 0x64}));
        return list;
    }

    MIDISourceInfo keys;
    MIDIDestinationInfo synth;
    midi::ClientRef program = 0;
    midi::PortRef out = 0;
    MIDIInterceptor* listener = nullptr;
};

TEST_F(ActivityPipelineEndToEndTest, SourceAndListenedTrafficReachTheTableNamedByEndpoint) {
    auto* stream = runtime().gateway()->portInputStream();
    ASSERT_TRUE(server->injectFromSource(keys.endpointRef, noteOn(0x3C).view()).ok());
    ASSERT_TRUE(eventually([&] { return stream->pendingMessageCount() == 1; }));
    time.advance(PortInputStream::kDrainInterval);  // one drain
    tick();
    ASSERT_EQ(state->displayedMessages().size(), 1u);
    const auto& fromKeys = *state->displayedMessages()[0];
    EXPECT_EQ(fromKeys.originatingEndpointName(), "Keys");
    EXPECT_EQ(fromKeys.statusByte(), 0x90);
    // The status byte is kept apart, so 0x90 0x3C 0x64 leaves two data bytes.
    EXPECT_EQ(fromKeys.otherData()->size(), 2u);
    EXPECT_EQ((*fromKeys.otherData())[0], 0x3C);

    ASSERT_TRUE(server->send(out, synth.endpointRef, noteOn(0x40).view()).ok());
    ASSERT_TRUE(eventually([&] { return listener->pendingMessageCount() == 1; }));
    time.advance(MIDIInterceptor::kFlushInterval);
    tick();
    ASSERT_EQ(state->displayedMessages().size(), 2u);
    EXPECT_EQ(state->displayedMessages()[1]->originatingEndpointName(), "Synth A \u2192");

    state->setSelectedSources({});
    // Changing the selection alone disconnects nothing; this call does. The next tick then removes
    // the rows of the deselected source, taking the table from two rows to one.
    runtime().applySelection(*manager, ports.get());
    EXPECT_TRUE(stream->connectedEndpoints().empty());
    tick();
    ASSERT_EQ(state->displayedMessages().size(), 1u);
    EXPECT_EQ(state->displayedMessages()[0]->originatingEndpointName(), "Synth A \u2192");
}

}  // namespace
}  // namespace qv
