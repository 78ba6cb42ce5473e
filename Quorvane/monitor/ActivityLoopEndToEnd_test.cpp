// A feedback loop through the application's own ports on the built-in MIDI
// server, at full speed: a studio's MIDI In on "Virtual Input 1" passes
// everything to its MIDI Out on "Virtual Output 1" at once, and a cable from
// outside brings Output 1 back into Input 1. One note then goes round as fast
// as the server carries it, far past the loop detector's budget. The tab
// watching both ports must confirm the loop and mute it within a second.
// MIDI threads run the loop in real time; virtual time moves the drains.
#include <gtest/gtest.h>

#include <atomic>

#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/monitor/testing/RelayedActivityFixture.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using qv::test_support::eventually;

class ActivityLoopEndToEndTest : public testing::RelayedActivityFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startRelay());

        ports->setClientRef(manager->clientRef().get());
        input = ports->createInput("Virtual Input 1");
        output = ports->createOutput("Virtual Output 1");
        ASSERT_NE(input->endpointRef(), 0u);
        ASSERT_NE(output->endpointRef(), 0u);
        manager->rescan();

        // The studio: MIDI In straight to MIDI Out, no delay.
        input->addChainCallback(studio, [this](const std::uint8_t* data, std::int64_t size, clock::HostTime, bool) {
            if (!running) return;
            midi::PacketListBuilder list;
            if (list.add(0, std::span<const std::uint8_t>(data, static_cast<std::size_t>(size))))
                (void)server->received(output->endpointRef(), list.view());
        });
        // The cable from outside: Output 1 into Input 1.
        cable = server->createClient("Cable", nullptr).value();
        cableOut = server->createOutputPort(cable, "out").value();
        cableIn = server
                      ->createInputPort(cable, "in",
                                        [this](const midi::PacketListView& list, void*) {
                                            if (running) (void)server->send(cableOut, input->endpointRef(), list);
                                        })
                      .value();
        ASSERT_TRUE(server->connectSource(cableIn, output->endpointRef(), nullptr).ok());

        state->setSelectedSources({output->uniqueID()});
        state->setSelectedVirtualInputNames({"Virtual Input 1"});
        start(true);
        listener = dynamic_cast<MIDIInterceptor*>(runtime().gateway()->interceptor());
        ASSERT_NE(listener, nullptr);
        ASSERT_TRUE(runtime().systemMapState());
    }
    void TearDown() override {
        running = false;
        (void)server->disconnectSource(cableIn, output->endpointRef());
        input->removeChainCallback(studio);
        runtime().stop();
        driver.reset();
    }

    VirtualPortManager::InputPtr input;
    VirtualPortManager::OutputPtr output;
    const UUID studio = UUID::random();
    std::atomic<bool> running{true};
    midi::ClientRef cable = 0;
    midi::PortRef cableOut = 0, cableIn = 0;
    MIDIInterceptor* listener = nullptr;
};

TEST_F(ActivityLoopEndToEndTest, AZeroDelayLoopThroughTheOwnPortsIsConfirmedAndMutedWithinASecond) {
    // The detector hears the own input as a listened destination.
    EXPECT_EQ(listener->ownInputEndpoints(), std::set<std::uint32_t>{input->endpointRef()});
    midi::PacketListBuilder note;
    ASSERT_TRUE(note.add(0, std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));
    ASSERT_TRUE(server->send(cableOut, input->endpointRef(), note.view()).ok());

    auto* stream = runtime().gateway()->portInputStream();
    const auto& map = *runtime().systemMapState();
    const double step = PortInputStream::kDrainInterval;
    double elapsed = 0;
    while (map.detectedLoops().empty() && elapsed < 1.0) {
        // Time moves once both roads hold a share of what went round meanwhile.
        const auto sources = stream->pendingMessageCount(), listened = listener->pendingMessageCount();
        ASSERT_TRUE(eventually([&] {
            return stream->pendingMessageCount() >= sources + 200 && listener->pendingMessageCount() >= listened + 200;
        })) << "the loop stopped going round";
        time.advance(step);
        elapsed += step;
    }
    ASSERT_EQ(map.detectedLoops().size(), 1u) << "no loop confirmed within " << elapsed << " s";
    EXPECT_EQ(map.detectedLoops()[0].endpoints, (std::vector<std::string>{"Virtual Output 1", "Virtual Input 1"}));
    // Muted: neither port feeds the monitor any more, whatever still goes round.
    EXPECT_EQ(runtime().gateway()->mutedEndpoints(), (MIDIGateway::NameSet{"Virtual Output 1", "Virtual Input 1"}));
    EXPECT_FALSE(stream->connectedEndpoints().contains(output->endpointRef()));
    EXPECT_TRUE(listener->ownInputEndpoints().empty());
    // The virtual-input feed is kept out of the table too.
    const auto before = state->pendingMessageCount();
    feed({testing::ActivityFixture::note("Virtual Input 1")});
    EXPECT_EQ(state->pendingMessageCount(), before);
}

}  // namespace
}  // namespace qv
