// Canvas edits and their undo reach a live studio: real engine threads and
// the built-in MIDI server carry the notes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/session/Modular.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using midi::MidiServer;
using Bytes = std::vector<std::uint8_t>;

constexpr midi::UniqueID kKeysID = 7101;
constexpr midi::UniqueID kSynthID = 7102;

// Notes enter at the Keys endpoint, pass through the studio's engine and leave at Synth A, where a
// send observer collects them. The edits under test are made straight on the canvas, and settle()
// has the engine carry them out before the next note goes in.
class CanvasEditsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        testing::useScratchConfigHome();
        client = *server->createClient("Quorvane", nullptr);
        MidiServer::DeviceEndpoint keysInfo, synthInfo;
        keysInfo.name = "Keys";
        keysInfo.uniqueID = kKeysID;
        synthInfo.name = "Synth A";
        synthInfo.uniqueID = kSynthID;
        keys = *server->addDeviceEndpoint(midi::EndpointKind::source, keysInfo);
        synth = *server->addDeviceEndpoint(midi::EndpointKind::destination, synthInfo);
        // The engine context is shared beyond this fixture, so the old value is kept for TearDown
        // to put back. The new one has to be in place before activateModular starts the studio on
        // this server.
        savedContext = DocumentBridge::sharedEngineContext();
        DocumentBridge::sharedEngineContext() = {server, client, nullptr, nullptr, nullptr};
        observer = server->addSendObserver([this](midi::EndpointRef to, const midi::PacketListView& list) {
            // The observer is told the destination of each send; filtering here keeps the expected
            // lists down to Synth A alone.
            if (to != synth) return;
            std::lock_guard lock(mutex);
            // The bytes are copied into vectors of their own, so a test can still read them after
            // this callback has returned.
            for (const auto packet : list) sent.emplace_back(packet.data.begin(), packet.data.end());
            arrived.notify_all();
        });
        DocumentBridge::activateModular(*studio, DocumentBridge::emptySnapshot(*studio));
        canvas = DocumentBridge::canvasOf(*studio);
        engine = DocumentBridge::engineOf(*studio);
    }
    void TearDown() override {
        // The studio stops first, while its context and the observer still stand. The observer
        // captures this fixture, so it has to be removed before the fixture goes away.
        DocumentBridge::deactivateModular(*studio);
        server->removeSendObserver(observer);
        DocumentBridge::sharedEngineContext() = savedContext;
    }

    // What a node's endpoint picker does: configure, then tell the engine.
    UUID endpointNode(ToolType type, midi::UniqueID endpoint, const char* name) {
        // The node is added through the canvas and counts as one edit. The configuration is then
        // written straight into the processor, which adds nothing to the edit count. Only the cast
        // that fits the node's type succeeds; the other yields null and is skipped.
        const UUID id = canvas->addNode(type, {});
        const auto& processor = canvas->node(id)->processor();
        if (auto* in = dynamic_cast<MidiInProcessor*>(processor.get()))
            in->modifyConfiguration([&](MidiInProcessorConfig& c) {
                c.endpointUniqueID = endpoint;
                c.endpointName = name;
            });
        if (auto* out = dynamic_cast<MidiOutProcessor*>(processor.get()))
            out->modifyConfiguration([&](MidiOutProcessorConfig& c) {
                c.endpointUniqueID = endpoint;
                c.endpointName = name;
            });
        engine->post(EngineCommand::ToolConfigChanged{id, false});
        return id;
    }

    // Runs whatever the engine has not carried out yet, on its own thread, in order.
    void settle() {
        // Without this a note could be injected while the commands of the last edit are still
        // queued, and would meet the old wiring.
        testing::runOnEngine(*engine, [&] {
            for (const auto& command : engine->drainCommandQueueForTesting()) engine->execute(command);
        });
    }

    void inject(const Bytes& bytes) {
        midi::PacketListBuilder list(64);
        list.add(clock::hostTimeNow(), bytes);
        EXPECT_TRUE(server->injectFromSource(keys, list.view()).ok());
    }

    // What "Synth A" got, once it has `count` messages (or after 10 s).
    std::vector<Bytes> sentOnce(std::size_t count) {
        // The list is never emptied, so counts run on through a whole test: the second message
        // needs a count of 2, not 1. On a timeout the list comes back as it is, and the caller's
        // comparison reports what is missing.
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= count; });
        return sent;
    }

    std::shared_ptr<MidiServer> server = MidiServer::create();
    midi::ClientRef client = 0;
    midi::EndpointRef keys = 0, synth = 0;
    EngineMidiPorts::Setup savedContext;
    MidiServer::ObserverId observer = 0;
    // Guards sent, which the observer fills and sentOnce reads.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> sent;
    std::shared_ptr<Modular> studio = Modular::make(UUID::random(), "Live");
    std::shared_ptr<CanvasState> canvas;
    std::shared_ptr<EngineThread> engine;
};

TEST_F(CanvasEditsEndToEnd, AWireEditedAndUndoneStartsStopsAndRestartsTheFlow) {
    ASSERT_TRUE(canvas && engine);
    int edits = 0;
    // Set before the first node is added, so that the total at the end covers every edit of the
    // test.
    canvas->setOnEdited([&] { ++edits; });
    const UUID in = endpointNode(ToolType::midiIn, kKeysID, "Keys");
    const UUID out = endpointNode(ToolType::midiOut, kSynthID, "Synth A");
    // A monitor on the input shows when a note has been through the engine.
    const UUID monitor = canvas->addNode(ToolType::messageList, {});
    ASSERT_TRUE(canvas->addConnection(in, monitor));
    const auto wire = canvas->addConnection(in, out);
    ASSERT_TRUE(wire);
    settle();
    // The monitor hangs on the input by a wire of its own, so it still captures notes once the
    // wire to the synth is cut.
    const auto seen = [&](std::int64_t count) {
        return test_support::eventually([&] {
            auto list = std::dynamic_pointer_cast<MessageListProcessor>(engine->messageListProcessor(monitor));
            return list && list->snapshotHistory().totalCapturedCount >= count;
        });
    };

    // A note-on for key 60 (0x3C) at velocity 100 (0x64). It is never released here, so it still
    // sounds when the wire is cut; the 0x00 velocity expected after that is MIDI's other way of
    // writing a note-off.
    inject({0x90, 0x3C, 0x64});
    EXPECT_EQ(sentOnce(1), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));

    canvas->removeConnection(*wire);
    settle();
    // The cut wire ends the note that went through it.
    EXPECT_EQ(sentOnce(2), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}}));
    // Silence cannot be waited for, so the test waits until the monitor has the note. Had key 64
    // (0x40) reached the synth too, it would stand third in the exact comparison after the undo.
    inject({0x90, 0x40, 0x64});
    ASSERT_TRUE(seen(2));  // through the engine, and not to the synth

    canvas->undoManager().undo(*canvas, engine.get());
    // The wire returns under its old id, and it is on the canvas as soon as undo returns; the
    // engine follows only with settle().
    EXPECT_TRUE(canvas->connections().contains(*wire));
    settle();
    inject({0x90, 0x43, 0x64});
    EXPECT_EQ(sentOnce(3), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}, {0x90, 0x43, 0x64}}));
    // Three nodes, two wires, one removal and one undo.
    EXPECT_EQ(edits, 7);
}

}  // namespace
}  // namespace qv
