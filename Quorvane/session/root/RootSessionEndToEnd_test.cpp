// A studio built through the root model plays through real engine threads
// and the built-in MIDI server, from a device source and from the
// application's own virtual input.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using midi::EndpointKind;

class RootEndToEnd : public testing::RootSessionFixture {
protected:
    void SetUp() override {
        keys = plug(EndpointKind::source, "Keys", 7001);
        synth = plug(EndpointKind::destination, "Synth A", 7002);
        // Packets to other endpoints are left out so that waitFor counts only what reaches the
        // synth. The list is filled under the mutex because the test thread reads it while packets
        // may still be arriving.
        observer = server->addSendObserver([this](midi::EndpointRef to, const midi::PacketListView& list) {
            if (to != synth) return;
            std::lock_guard lock(mutex);
            for (const auto packet : list) sent.emplace_back(packet.data.begin(), packet.data.end());
            arrived.notify_all();
        });
    }
    // The observer captures this fixture, so it has to go before the members it writes to are
    // destroyed.
    void TearDown() override { server->removeSendObserver(observer); }

    // Carries out what the engine has queued, on its own thread, in order.
    static void settle(EngineThread& engine) {
        testing::runOnEngine(engine, [&] {
            for (const auto& command : engine.drainCommandQueueForTesting()) engine.execute(command);
        });
    }
    // Gives a copy of everything received since SetUp, not just what is new, so count is a running
    // total: the test asks for 1, then 2. After ten seconds it returns what there is, and the
    // caller's comparison fails instead of hanging.
    std::vector<Bytes> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= count; });
        return sent;
    }
    static midi::PacketListBuilder packet(const Bytes& bytes) {
        midi::PacketListBuilder list(64);
        list.add(clock::hostTimeNow(), bytes);
        return list;
    }

    midi::EndpointRef keys = 0, synth = 0;
    midi::MidiServer::ObserverId observer = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> sent;
};

TEST_F(RootEndToEnd, KeysPlayThroughATransposeToTheSynthAndAVirtualInputPlaysToo) {
    makeSetUp();
    const auto input = ports->createInput("Quorvane In");
    ASSERT_NE(input->endpointRef(), 0u);
    const auto tab = model->createTab(true, true);
    const auto studio = tab->modular();
    model->addNode(ToolType::midiIn, studio, false, 0, 0);
    model->addNode(ToolType::transpose, studio, false, 200, 0);
    model->addNode(ToolType::midiOut, studio, false, 400, 0);
    model->addNode(ToolType::midiIn, studio, false, 0, 200);
    const auto canvas = DocumentBridge::canvasOf(*studio);
    const auto engine = DocumentBridge::engineOf(*studio);
    ASSERT_TRUE(engine && engine->isRunning());
    const auto order = canvas->nodeOrder();
    ASSERT_EQ(order.size(), 4u);
    // The ids are told apart by the order of the addNode calls; the two MIDI In nodes have the
    // same type, so position alone separates them.
    const UUID in = order[0], transpose = order[1], out = order[2], virtualIn = order[3];
    std::dynamic_pointer_cast<TransposeProcessor>(canvas->node(transpose)->processor())
        ->modifyConfiguration([](TransposeProcessorConfig& c) { c.semitones = 2; });
    ASSERT_TRUE(canvas->addConnection(in, transpose));
    ASSERT_TRUE(canvas->addConnection(transpose, out));
    // Both inputs feed the same transpose, so either route must come out two semitones higher.
    ASSERT_TRUE(canvas->addConnection(virtualIn, transpose));
    // What the endpoint picker posts.
    engine->post(EngineCommand::ConfigureMidiEndpoint{in, 7001});
    engine->post(EngineCommand::ConfigureMidiEndpoint{out, 7002});
    engine->post(EngineCommand::ConfigureVirtualPort{virtualIn, std::to_string(input->uniqueID())});
    // The endpoint commands must have been carried out before a note is injected, or it could
    // arrive while the nodes are still unbound.
    settle(*engine);
    // One callback shows that the virtual port command tied a single node to the input.
    EXPECT_EQ(input->chainCallbacks()->size(), 1u);

    const auto fromKeys = packet({0x90, 0x3C, 0x64});
    ASSERT_TRUE(server->injectFromSource(keys, fromKeys.view()).ok());
    // Note 0x3C is 60; two semitones up gives 62, or 0x3E. Status 0x90 and velocity 0x64 pass
    // unchanged.
    EXPECT_EQ(waitFor(1), (std::vector<Bytes>{{0x90, 0x3E, 0x64}}));

    // Another program sends to the application's virtual input.
    const auto other = server->createClient("Other", nullptr).value();
    const auto port = server->createOutputPort(other, "Out").value();
    const auto fromOther = packet({0x90, 0x40, 0x50});
    ASSERT_TRUE(server->send(port, input->endpointRef(), fromOther.view()).ok());
    // The first packet is still in the list. The new note goes from 0x40 (64) to 0x42 (66), with
    // its velocity 0x50 kept.
    EXPECT_EQ(waitFor(2), (std::vector<Bytes>{{0x90, 0x3E, 0x64}, {0x90, 0x42, 0x50}}));

    // The studio is saved with its wiring on the next structural change.
    model->markDirty();
    const auto doc = ModularDocument::read(stateFile()).value();
    // The tab's studio was added after one the model already had, so it is at index 1; its three
    // connections are the wires made above.
    ASSERT_EQ(doc.modulars.size(), 2u);
    EXPECT_EQ(doc.modulars[1].connections.size(), 3u);
}

}  // namespace
}  // namespace qv
