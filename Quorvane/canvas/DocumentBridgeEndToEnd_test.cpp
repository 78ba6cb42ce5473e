// A studio brought to life by the document bridge plays through real engine
// threads and the built-in MIDI server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/session/Modular.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using midi::MidiServer;
using Doc = ModularDocument;
using Bytes = std::vector<std::uint8_t>;

// The same two numbers go to the server's endpoints in SetUp and into the nodes' configurations
// below, so they must agree on both sides for the studio to find the devices the test plays.
constexpr midi::UniqueID kKeysID = 7001;
constexpr midi::UniqueID kSynthID = 7002;

// The id is drawn at random on each call, so wires have to read it back from the returned
// snapshot. Position, enabled state and bindings keep their defaults.
Doc::NodeSnapshot savedNode(const char* kind, const char* name, std::optional<ConfigData> config) {
    Doc::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = kind;
    n.name = name;
    n.sizeWidth = 200;
    n.sizeHeight = 80;
    n.configData = std::move(config);
    return n;
}

// Gives each test its own server with a "Keys" source, a "Synth A" destination and a studio that
// is still inactive. The send observer and the waiting test share `sent`, so both touch it only
// under `mutex`.
class StudioEndToEnd : public ::testing::Test {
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
        // The context is process-wide, so the old value is kept for TearDown to put back. Engines
        // copy it when they are made, which is why it must be filled before a test activates the
        // studio.
        savedContext = DocumentBridge::sharedEngineContext();
        DocumentBridge::sharedEngineContext() = {server, client, nullptr, nullptr, nullptr};
        // Each packet to the synth becomes one entry of `sent`, with its bytes copied out because
        // the list is only a view; traffic to other endpoints is ignored.
        observer = server->addSendObserver([this](midi::EndpointRef to, const midi::PacketListView& list) {
            if (to != synth) return;
            std::lock_guard lock(mutex);
            for (const auto packet : list) sent.emplace_back(packet.data.begin(), packet.data.end());
            arrived.notify_all();
        });
    }
    // The observer's callback captures this fixture, so it is removed before the members it writes
    // to are destroyed.
    void TearDown() override {
        server->removeSendObserver(observer);
        DocumentBridge::sharedEngineContext() = savedContext;
    }

    // A MIDI In on "Keys", a Transpose by +2 and a MIDI Out to "Synth A", wired in a line.
    Doc::ModularSnapshot keysThroughTransposeToSynth() {
        // These processors only serve to export configuration bytes; no engine gets them.
        MidiInProcessor in;
        in.modifyConfiguration([](MidiInProcessorConfig& c) {
            c.endpointUniqueID = kKeysID;
            c.endpointName = "Keys";
        });
        TransposeProcessor transpose;
        transpose.modifyConfiguration([](TransposeProcessorConfig& c) { c.semitones = 2; });
        MidiOutProcessor out;
        out.modifyConfiguration([](MidiOutProcessorConfig& c) {
            c.endpointUniqueID = kSynthID;
            c.endpointName = "Synth A";
        });
        Doc::ModularSnapshot s;
        s.id = studio->id();
        s.name = studio->name();
        s.nodes = {savedNode("MidiIn", "Keys", in.exportConfig()),
                   savedNode("Transpose", "Transpose", transpose.exportConfig()),
                   savedNode("MidiOut", "Synth A", out.exportConfig())};
        s.connections = {{UUID::random(), s.nodes[0].id, s.nodes[1].id},
                         {UUID::random(), s.nodes[1].id, s.nodes[2].id}};
        return s;
    }

    // Runs whatever the engine has not carried out yet, on its own thread, in order.
    void settle(EngineThread& engine) {
        // Playing before the graph commands have been carried out could lose the note, so tests
        // settle the engine first.
        testing::runOnEngine(engine, [&] {
            for (const auto& command : engine.drainCommandQueueForTesting()) engine.execute(command);
        });
    }

    // Plays the bytes from "Keys" and returns what "Synth A" got, waiting for `count` messages.
    std::vector<Bytes> play(const Bytes& bytes, std::size_t count) {
        // `sent` is not cleared between calls, so `count` is the total since SetUp and the result
        // includes what earlier calls produced.
        midi::PacketListBuilder list(64);
        list.add(clock::hostTimeNow(), bytes);
        EXPECT_TRUE(server->injectFromSource(keys, list.view()).ok());
        // The lock is taken only after the injection because the observer needs the same mutex.
        // The predicate is tested before any waiting, so messages that have already arrived count;
        // on a timeout the partial list is returned and the caller's comparison fails.
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= count; });
        return sent;
    }

    std::shared_ptr<MidiServer> server = MidiServer::create();
    midi::ClientRef client = 0;
    midi::EndpointRef keys = 0, synth = 0;
    EngineMidiPorts::Setup savedContext;
    MidiServer::ObserverId observer = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> sent;
    // Declared last, so the fixture releases the studio before the buffer, the mutex and the
    // server.
    std::shared_ptr<Modular> studio = Modular::make(UUID::random(), "Live");
};

TEST_F(StudioEndToEnd, AnActivatedStudioPlaysAndKeepsPlayingAfterARebuild) {
    DocumentBridge::activateModular(*studio, keysThroughTransposeToSynth());
    const auto canvas = DocumentBridge::canvasOf(*studio);
    // Holding the engine here keeps it alive after the rebuild replaces it, so the test can still
    // ask whether it was stopped.
    const auto engine = DocumentBridge::engineOf(*studio);
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(canvas->engine(), engine);
    EXPECT_TRUE(canvas->displayDrainIsRunning());
    EXPECT_EQ(canvas->modularID(), studio->id());
    settle(*engine);
    // The note 0x3C (60) is raised by 2 to 0x3E (62); the velocity 0x64 passes unchanged.
    EXPECT_EQ(play({0x90, 0x3C, 0x64}, 1), (std::vector<Bytes>{{0x90, 0x3E, 0x64}}));
    // The note's particles reached the display ring; a drain tick on this thread takes them.
    settle(*engine);
    canvas->displayTick();
    EXPECT_FALSE(canvas->runtime().pendingParticles.empty());

    // Activating again changes nothing.
    DocumentBridge::activateModular(*studio, Doc::ModularSnapshot{});
    EXPECT_EQ(DocumentBridge::engineOf(*studio), engine);

    DocumentBridge::rebuildModular(*studio);
    const auto rebuilt = DocumentBridge::engineOf(*studio);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt, engine);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(DocumentBridge::canvasOf(*studio), canvas);  // the same canvas plays on
    EXPECT_EQ(canvas->engine(), rebuilt);
    EXPECT_EQ(canvas->nodeOrder().size(), 3u);
    // The list expected below starts with the note from the first `play`, since nothing clears it.
    // Its second entry has velocity 0, which in MIDI ends a note, so the total to wait for is 3.
    settle(*rebuilt);
    // The old engine ended the note it left sounding before the new one plays.
    EXPECT_EQ(play({0x90, 0x3C, 0x64}, 3),
              (std::vector<Bytes>{{0x90, 0x3E, 0x64}, {0x90, 0x3E, 0x00}, {0x90, 0x3E, 0x64}}));

    // The test's own pointer keeps the canvas alive past this call, which lets the checks see that
    // it lost its engine and stopped its display drain.
    DocumentBridge::deactivateModular(*studio);
    EXPECT_FALSE(rebuilt->isRunning());
    EXPECT_FALSE(studio->canvasState());
    EXPECT_FALSE(studio->engineThread());
    EXPECT_FALSE(canvas->engine());
    EXPECT_FALSE(canvas->displayDrainIsRunning());
}

// With no canvas to reload from, the rebuild falls back to activation with an empty snapshot. The
// zoom set beforehand must survive, because that snapshot carries the studio's view.
TEST_F(StudioEndToEnd, RebuildingAnInactiveStudioActivatesItEmpty) {
    studio->setCanvasZoom(2.0);
    DocumentBridge::rebuildModular(*studio);
    const auto canvas = DocumentBridge::canvasOf(*studio);
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(DocumentBridge::engineOf(*studio));
    EXPECT_TRUE(canvas->nodes().empty());
    EXPECT_EQ(canvas->zoom(), 2.0);
    EXPECT_EQ(canvas->name(), "Live");
    // Stops the engine this test started before TearDown takes the shared context away.
    DocumentBridge::deactivateModular(*studio);
}

}  // namespace
}  // namespace qv
