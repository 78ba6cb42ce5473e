/*
 * Drives MIDI port binding through a running engine thread and the built-in MIDI server, checking
 * both the bindings reported and the bytes that come out at the far end. The fixture joins a back
 * end that records port calls, virtual inputs kept in a map, a diagnostic log, the engine and its
 * ports. Tests change the graph with engine commands that have run by the time the helper returns,
 * then send packets at a server source, straight into the ports or through a captured
 * virtual-input handler. Packets cross threads on the way, so results gather in mutex-guarded
 * collections and are waited for rather than read at once.
 */
#include "Quorvane/processors/EngineMidiPorts.h"
#include "platform/midi/testing/ForwardingBackend.h"
#include "Quorvane/engine/testing/RunOnEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDILearnCoordinator.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiServer.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using C = EngineCommand;
using midi::EndpointKind;
using midi::MidiServer;

// The built-in server, with the port calls the engine makes written down in order.
class RecordingBackend final : public midi::testing::ForwardingBackend {
public:
    explicit RecordingBackend(std::shared_ptr<MidiServer> s) : ForwardingBackend(std::move(s)) {}
    Result<midi::PortRef> createInputPort(midi::ClientRef c, const std::string& n, midi::ReadCallback r) override {
        auto port = ForwardingBackend::createInputPort(c, n, std::move(r));
        // Noted after forwarding, because the port's number exists only then. A creation that
        // fails leaves no entry in the list.
        if (port) note("createIn " + std::to_string(*port) + " " + n);
        return port;
    }
    Result<midi::PortRef> createOutputPort(midi::ClientRef c, const std::string& n) override {
        auto port = ForwardingBackend::createOutputPort(c, n);
        if (port) note("createOut " + std::to_string(*port) + " " + n);
        return port;
    }
    Status disposePort(midi::PortRef p) override {
        // Noted before forwarding, unlike the creations, so the entry is there whatever the back
        // end answers.
        note("dispose " + std::to_string(p));
        return ForwardingBackend::disposePort(p);
    }
    Status connectSource(midi::PortRef p, midi::EndpointRef s, void* ctx) override {
        note("connect " + std::to_string(p));
        return ForwardingBackend::connectSource(p, s, ctx);
    }
    Status disconnectSource(midi::PortRef p, midi::EndpointRef s) override {
        note("disconnect " + std::to_string(p));
        return ForwardingBackend::disconnectSource(p, s);
    }

    // Hands over the calls so far and empties the list. Tests call it once before the step they
    // study, to drop the calls made by set-up.
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

private:
    void note(std::string call) {
        // Binding makes these calls on the engine thread while the test thread takes the list.
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

// Stands in for the session's virtual port manager: inputs by key.
struct FakeVirtualInputs {
    // Guards the maps below, which binding changes on the engine thread and tests read on their
    // own.
    std::mutex mutex;
    // Keys that count as present. Fill this before the command that binds, since the registrar
    // looks only at that moment.
    std::vector<std::string> existing;
    std::map<std::string, EngineMidiPorts::PacketHandler> attached;
    std::vector<std::string> unregistered;

    EngineMidiPorts::RegisterVirtualInput registrar() {
        // The function captures `this`, so this object must outlive the ports that hold it.
        return [this](const UUID&, const std::string& key, EngineMidiPorts::PacketHandler handler) {
            std::lock_guard lock(mutex);
            // For an unknown key the handler is dropped and `attached` stays as it was; the false
            // result is what makes a binding recorded but not bound.
            if (std::find(existing.begin(), existing.end(), key) == existing.end()) return false;
            attached[key] = std::move(handler);
            return true;
        };
    }
    EngineMidiPorts::UnregisterVirtualInput unregistrar() {
        return [this](const UUID&, const std::string& key) {
            std::lock_guard lock(mutex);
            attached.erase(key);
            // Written down even if nothing was attached under the key, so a test can see a release
            // that follows a failed registration.
            unregistered.push_back(key);
        };
    }
};

// Keeps what reaches it, on the engine thread.
class Sink final : public ToolProcessor {
public:
    // The type matches the one addSink gives in its AddNode command; process() transposes nothing
    // and emits nothing.
    Sink() : ToolProcessor(ToolType::transpose) {}
    void process(const MIDIEvent& e, ProcessorChain&) override {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    std::vector<MIDIEvent> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    std::mutex mutex;
    std::vector<MIDIEvent> events;
};

MidiServer::DeviceEndpoint device(const std::string& name, midi::UniqueID id) {
    MidiServer::DeviceEndpoint d;
    d.name = name;
    d.uniqueID = id;
    return d;
}

// The predicates take the mutex of what they read, so the caller must not hold that mutex here.
template <typename Pred>
bool waitFor(Pred done) {
    return test_support::eventually(done);
}

class EngineMidiPortsTest : public ::testing::Test {
protected:
    explicit EngineMidiPortsTest(bool withClient = true)
        : server(MidiServer::create()), backend(std::make_shared<RecordingBackend>(server)) {
        // A client of 0 is how Setup is told that the application has none; PortsWithoutClientTest
        // takes this path.
        client = withClient ? *server->createClient("Quorvane", nullptr) : 0;
        engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log);
        // The ports receive functions that capture `inputs` and a plain pointer to `log`. Both are
        // declared before `engine` and `ports`, so they are destroyed after them; keep that order
        // when adding members.
        ports = EngineMidiPorts::create(
            {backend, client, inputs.registrar(), inputs.unregistrar(), &log});
        // Set before the start, so that the first command run already finds the binding in place.
        engine->setMidiBinding(ports);
        EXPECT_TRUE(engine->start());
    }
    // Stops the engine while every member is still alive. The result is ignored because a test may
    // have stopped it already.
    ~EngineMidiPortsTest() override { (void)engine->stop(); }

    // Runs `f` on the engine thread and gives back its result, so callers can capture locals by
    // reference. Bindings and the graph belong to that thread, which is why the helpers below go
    // through here.
    template <typename F>
    auto onEngine(F f) {
        return testing::runOnEngine(*engine, std::move(f));
    }
    void run(C command) {
        onEngine([&] { engine->execute(command); });
    }
    // Passes no ProcessorBox, whereas addSink hands over a processor it made itself and so keeps a
    // pointer to look into.
    UUID addNode(ToolType type) {
        const UUID id = UUID::random();
        run(C::AddNode{type, id, {}, nullptr});
        return id;
    }
    std::shared_ptr<Sink> addSink(const UUID& id) {
        auto sink = std::make_shared<Sink>();
        run(C::AddNode{ToolType::transpose, id, {}, std::make_shared<C::ProcessorBox>(C::ProcessorBox{sink})});
        return sink;
    }
    template <typename P>
    P& processor(const UUID& id) {
        // The node must exist and hold a P, as neither pointer is checked. Only the lookup runs on
        // the engine thread; the reference is used afterwards on the caller's and lasts no longer
        // than the node's processor.
        return *onEngine([&] { return dynamic_cast<P*>(engine->graph()->node(id)->processor.get()); });
    }
    std::optional<EngineMidiPorts::MidiInBinding> inBinding(const UUID& id) {
        return onEngine([&] { return ports->midiInBinding(id); });
    }
    std::optional<EngineMidiPorts::MidiOutBinding> outBinding(const UUID& id) {
        // MIDI-out bindings are looked up by processor, not by node, so the processor has to be
        // fetched first, in a trip of its own.
        auto& p = processor<MidiOutProcessor>(id);
        return onEngine([&] { return ports->midiOutBinding(p); });
    }
    // Diagnostic records of one kind, as their five payload bytes.
    std::vector<std::array<std::uint8_t, 5>> records(std::uint8_t kind) {
        const auto image = log.imageCopy();
        // The big-endian word at offset 4 is taken as the end of the written records, so the
        // unused rest of the image is not searched.
        const auto head = DiagnosticLog::readUInt32BE(image, 4);
        std::vector<std::array<std::uint8_t, 5>> out;
        // Records are 8 bytes long with the kind in byte 0. The five bytes returned are bytes 3 to
        // 7, so index 3 in a result is byte 6 of the record and index 4 is byte 7.
        for (std::size_t at = DiagnosticLog::kHeaderSize; at + 8 <= head; at += 8)
            if (image[at] == kind) out.push_back({image[at + 3], image[at + 4], image[at + 5], image[at + 6], image[at + 7]});
        return out;
    }

    DiagnosticLog log{std::nullopt};
    std::shared_ptr<MidiServer> server;
    std::shared_ptr<RecordingBackend> backend;
    midi::ClientRef client = 0;
    FakeVirtualInputs inputs;
    std::shared_ptr<EngineThread> engine;
    std::shared_ptr<EngineMidiPorts> ports;
};

TEST_F(EngineMidiPortsTest, VirtualSourceThroughMidiInAndOutReachesAVirtualDestination) {
    auto other = *server->createClient("Other", nullptr);
    const auto source = *server->createVirtualSource(other, "Keys", 4401);
    std::mutex mutex;
    std::vector<std::uint8_t> got;
    const auto destination = *server->createVirtualDestination(other, "Synth", [&](const midi::PacketListView& l) {
        std::lock_guard lock(mutex);
        for (const auto p : l) got.insert(got.end(), p.data.begin(), p.data.end());
    }, 4402);

    const UUID in = addNode(ToolType::midiIn), out = addNode(ToolType::midiOut);
    run(C::AddConnection{UUID::random(), in, out});
    // The command names an endpoint by its unique ID, while the binding holds the server's
    // reference; the check on `destination` below compares the latter.
    run(C::ConfigureMidiEndpoint{in, source.uniqueID});
    run(C::ConfigureMidiEndpoint{out, destination.uniqueID});
    ASSERT_TRUE(inBinding(in) && inBinding(in)->isBound());
    ASSERT_EQ(outBinding(out)->destination, destination.ref);

    midi::PacketListBuilder list;
    list.add(0, std::vector<std::uint8_t>{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x40});
    ASSERT_TRUE(server->received(source.ref, list.view()));
    // Waits for all six bytes, as the two messages may arrive in separate lists.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return got.size() >= 6;
    }));
    std::lock_guard lock(mutex);
    // The note-off 80 3C 40 leaves as 90 3C 00, a note-on with velocity 0, so the release velocity
    // 0x40 is not carried over.
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x90, 0x3C, 0x64, 0x90, 0x3C, 0x00}));
}

// A new endpoint cuts the path of the notes sounding: the destination left
// behind hears their note-offs, and notes from a source left behind end
// where they play.
TEST_F(EngineMidiPortsTest, ANewEndpointEndsTheNotesOfTheOldOne) {
    auto other = *server->createClient("Other", nullptr);
    const auto keysA = *server->createVirtualSource(other, "Keys A", 4421);
    const auto keysB = *server->createVirtualSource(other, "Keys B", 4422);
    std::mutex mutex;
    std::map<int, std::vector<std::uint8_t>> heard;
    const auto synth = [&](int n, midi::UniqueID id) {
        return *server->createVirtualDestination(
            other, "Synth " + std::to_string(n),
            [&, n](const midi::PacketListView& l) {
                std::lock_guard lock(mutex);
                for (const auto p : l) heard[n].insert(heard[n].end(), p.data.begin(), p.data.end());
            },
            id);
    };
    const auto synth1 = synth(1, 4423), synth2 = synth(2, 4424);
    // Waits until enough bytes have come, then takes them all and compares exactly. Each call
    // therefore covers only what arrived since the previous one for that synth, and surplus bytes
    // already there make it fail.
    const auto hears = [&](int n, std::vector<std::uint8_t> bytes) {
        const bool arrived = waitFor([&] {
            std::lock_guard lock(mutex);
            return heard[n].size() >= bytes.size();
        });
        std::lock_guard lock(mutex);
        EXPECT_TRUE(arrived);
        EXPECT_EQ(std::exchange(heard[n], {}), bytes);
    };
    const auto play = [&](const auto& source, std::vector<std::uint8_t> bytes) {
        midi::PacketListBuilder list;
        list.add(0, bytes);
        ASSERT_TRUE(server->received(source.ref, list.view()));
    };

    const UUID in = addNode(ToolType::midiIn), out = addNode(ToolType::midiOut);
    run(C::AddConnection{UUID::random(), in, out});
    run(C::ConfigureMidiEndpoint{in, keysA.uniqueID});
    run(C::ConfigureMidiEndpoint{out, synth1.uniqueID});
    play(keysA, {0x90, 60, 100});
    hears(1, {0x90, 60, 100});
    run(C::ConfigureMidiEndpoint{out, synth2.uniqueID});
    // Note 60 was still held when the output moved to the second synth, so its note-off goes to
    // the first, where it sounds.
    hears(1, {0x90, 60, 0});

    play(keysA, {0x90, 62, 100});
    hears(2, {0x90, 62, 100});
    run(C::ConfigureMidiEndpoint{in, keysA.uniqueID});  // the same source: nothing ends
    run(C::ConfigureMidiEndpoint{in, keysB.uniqueID});
    // Keys A never sent a note-off for 62; the change of source itself ends the note, at the
    // output that played it.
    hears(2, {0x90, 62, 0});
    play(keysB, {0x80, 62, 0, 0x90, 64, 100});  // its note-off ended already
    // Had the note-off for 62 from Keys B passed through, bytes for it would stand before this
    // note-on.
    hears(2, {0x90, 64, 100});
    // Removing the node is a third way to cut the path: note 64 is still held and must end as
    // well.
    run(C::RemoveNode{out});
    hears(2, {0x90, 64, 0});
    std::lock_guard lock(mutex);
    // Nothing reached the first synth after its note-off, so the later notes went to the new
    // destination alone.
    EXPECT_TRUE(heard[1].empty());
}

TEST_F(EngineMidiPortsTest, AStrumThroughMidiOutArrivesAsThreeListsAQuarterSpreadApart) {
    // Real time: the tool timer and two MIDI threads sit in the path, so each
    // list is checked to come no sooner than its share of the 50 ms spread
    // after the chord was played, which a loaded machine can only make later
    // (the spread's exact steps are the strum's own test, on a virtual clock).
    auto other = *server->createClient("Other", nullptr);
    const auto source = *server->createVirtualSource(other, "Keys", 4411);
    std::mutex mutex;
    std::vector<std::pair<clock::HostTime, std::vector<std::uint8_t>>> lists;
    const auto destination = *server->createVirtualDestination(other, "Synth", [&](const midi::PacketListView& l) {
        std::vector<std::uint8_t> bytes;
        for (const auto p : l) bytes.insert(bytes.end(), p.data.begin(), p.data.end());
        std::lock_guard lock(mutex);
        // The arrival time is read in the destination's callback, before any waiting by the test
        // thread can add to it.
        lists.emplace_back(clock::hostTimeNow(), std::move(bytes));
    }, 4412);

    const UUID in = addNode(ToolType::midiIn), strum = addNode(ToolType::strum), out = addNode(ToolType::midiOut);
    run(C::AddConnection{UUID::random(), in, strum});
    run(C::AddConnection{UUID::random(), strum, out});
    run(C::ConfigureMidiEndpoint{in, source.uniqueID});
    run(C::ConfigureMidiEndpoint{out, destination.uniqueID});

    midi::PacketListBuilder chord;
    // Sent as 64, 60, 67, so the ascending order checked below can't come from passing the chord
    // through unchanged.
    chord.add(0, std::vector<std::uint8_t>{0x90, 64, 100, 0x90, 60, 100, 0x90, 67, 100});
    // Read before the chord is handed to the server, so the delays measured from it can come out
    // longer than the real ones but not shorter.
    const clock::HostTime played = clock::hostTimeNow();
    ASSERT_TRUE(server->received(source.ref, chord.view()));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return lists.size() >= 3;
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(lists.size(), 3u);
        // Lowest first, one note per list, each sent as soon as its time came.
        EXPECT_EQ(lists[0].second, (std::vector<std::uint8_t>{0x90, 60, 100}));
        EXPECT_EQ(lists[1].second, (std::vector<std::uint8_t>{0x90, 64, 100}));
        EXPECT_EQ(lists[2].second, (std::vector<std::uint8_t>{0x90, 67, 100}));
        for (int i = 1; i < 3; ++i) {
            // Dividing by 1e6 takes host time as nanoseconds: a list 27,000,000 after the chord
            // gives 27.0 ms, enough for i = 1, which needs 25, but not for i = 2, which needs 50.
            // The first list has no lower bound to check.
            const double afterMs = static_cast<double>(lists[i].first - played) / 1e6;
            EXPECT_GE(afterMs, 25.0 * i) << i;
        }
    }
    // The held chord ends with its node, while the destination's record is still here.
    run(C::RemoveNode{out});
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return lists.size() >= 4;
    }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(lists.size(), 4u);
    // The three note-offs come together in one list, in rising pitch and without the spread, which
    // is why exactly four lists are expected.
    EXPECT_EQ(lists[3].second, (std::vector<std::uint8_t>{0x90, 60, 0, 0x90, 64, 0, 0x90, 67, 0}));
}

TEST_F(EngineMidiPortsTest, PacketListMarksOnlyItsLastPacketAndStampsZeroWithArrival) {
    const auto source = *server->addDeviceEndpoint(EndpointKind::source, device("Pads", 5100));
    const UUID in = addNode(ToolType::midiIn), sinkID = UUID::random();
    auto sink = addSink(sinkID);
    run(C::AddConnection{UUID::random(), in, sinkID});
    run(C::ConfigureMidiEndpoint{in, 5100});
    (void)source;

    midi::PacketListBuilder list;
    list.add(7, std::vector<std::uint8_t>{0x90, 60, 1});
    list.add(8, std::vector<std::uint8_t>{0x90, 61, 2});
    list.add(0, std::vector<std::uint8_t>{0x90, 62, 3});
    // Fixes host time for the rest of the test, so the packet stamped 0 gets a value that can be
    // compared exactly.
    clock::TestClock clock(5'000'000'000ULL);
    ports->handleInputPacketList(list.view(), in);  // as the port's read block would
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(sink->mutex);
        return sink->events.size() == 3;
    }));
    const auto events = sink->take();
    // Only the third packet closes the list. The stamps 7 and 8 are not 0 and are left alone; the
    // 0 is replaced by the clock's 5,000,000,000.
    EXPECT_FALSE(events[0].isLast);
    EXPECT_FALSE(events[1].isLast);
    EXPECT_TRUE(events[2].isLast);
    EXPECT_EQ(events[0].timeStamp, 7u);
    EXPECT_EQ(events[2].timeStamp, 5'000'000'000ULL);
}

TEST_F(EngineMidiPortsTest, EndpointAndVirtualIDTogetherBindTheVirtualInputOnly) {
    (void)server->addDeviceEndpoint(EndpointKind::source, device("Pads", 5100));
    inputs.existing = {"-12"};
    const UUID in = addNode(ToolType::midiIn);
    // Clears earlier calls, so the empty list at the end speaks for the configuration step alone.
    backend->takeCalls();
    const std::string config = R"({"endpointUniqueID":5100,"endpointName":"Pads","selectedVirtualInputID":-12})";
    // Config data can carry both IDs at once. The two configure commands can't: a non-zero
    // endpoint clears the virtual selection, and a virtual port text sets the endpoint to 0.
    run(C::ApplyToolConfigData{in, ConfigData(config.begin(), config.end()), false});
    const auto binding = inBinding(in);
    ASSERT_TRUE(binding);
    // The key is the selected ID in decimal text, so -12 looks up the entry "-12" listed above.
    EXPECT_EQ(binding->virtualKey, "-12");
    EXPECT_TRUE(binding->virtualAttached);
    EXPECT_EQ(binding->port, 0u);
    // Source 5100 exists and could have been connected, yet no port was even created for it.
    EXPECT_TRUE(backend->takeCalls().empty());
}

TEST_F(EngineMidiPortsTest, VirtualInputThatIsNotThereIsRecordedButNotBound) {
    const UUID in = addNode(ToolType::midiIn);
    // No key is listed in `existing`, so the registrar answers false.
    run(C::ConfigureVirtualPort{in, "77"});
    const auto binding = inBinding(in);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->virtualKey, "77");
    EXPECT_FALSE(binding->isBound());
    const auto logged = records(7);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back()[3], 0);  // not bound
    EXPECT_EQ(logged.back()[4], EngineMidiPorts::kVirtualKind);
    // Teardown stays symmetric: the key recorded is the key released.
    run(C::RemoveNode{in});
    std::lock_guard lock(inputs.mutex);
    EXPECT_EQ(inputs.unregistered, std::vector<std::string>{"77"});
}

TEST_F(EngineMidiPortsTest, MidiOutFallsBackToTheEndpointOrEndsUnbound) {
    const auto dest = *server->addDeviceEndpoint(EndpointKind::destination, device("Synth", 6200));
    const UUID out = addNode(ToolType::midiOut);
    const std::string both = R"({"endpointUniqueID":6200,"endpointName":"","noteOffVelocity":false,"passThrough":false,"selectedVirtualOutputID":999})";
    run(C::ApplyToolConfigData{out, ConfigData(both.begin(), both.end()), false});
    auto binding = outBinding(out);
    ASSERT_TRUE(binding);
    // No virtual output 999 exists, so the endpoint ID in the same configuration is used instead.
    EXPECT_EQ(binding->destination, dest);
    EXPECT_FALSE(binding->sendsToVirtualDestination);
    EXPECT_NE(binding->outputPort, 0u);
    // Payload byte 1 tells the outcomes apart: 1 here, where the endpoint took over, and 3 below,
    // where there is nothing to send to.
    EXPECT_EQ(records(13).back()[1], 1);

    const std::string virtualOnly = R"({"endpointUniqueID":0,"endpointName":"","noteOffVelocity":false,"passThrough":false,"selectedVirtualOutputID":999})";
    const auto port = binding->outputPort;
    run(C::ApplyToolConfigData{out, ConfigData(virtualOnly.begin(), virtualOnly.end()), false});
    binding = outBinding(out);
    // With an endpoint ID of 0 there is nothing to fall back on. The old destination is cleared
    // rather than kept, while the binding record and its port remain.
    EXPECT_EQ(binding->destination, 0u);
    EXPECT_EQ(binding->outputPort, port);  // one port per processor, reused
    EXPECT_EQ(records(13).back()[1], 3);
}

TEST_F(EngineMidiPortsTest, ReconfiguringDisposesTheOldPortBeforeMakingTheNew) {
    (void)server->addDeviceEndpoint(EndpointKind::source, device("A", 5101));
    (void)server->addDeviceEndpoint(EndpointKind::source, device("B", 5102));
    const UUID in = addNode(ToolType::midiIn);
    run(C::ConfigureMidiEndpoint{in, 5101});
    const auto first = inBinding(in)->port;
    backend->takeCalls();
    run(C::ConfigureMidiEndpoint{in, 5102});
    const auto second = inBinding(in)->port;
    const auto calls = backend->takeCalls();
    // Exactly four calls: the old port is disconnected, then disposed, before the new one is
    // created and connected, so the node never has two input ports at once.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "disconnect " + std::to_string(first));
    EXPECT_EQ(calls[1], "dispose " + std::to_string(first));
    EXPECT_EQ(calls[2], "createIn " + std::to_string(second) + " Quorvane Input");
    EXPECT_EQ(calls[3], "connect " + std::to_string(second));
}

TEST_F(EngineMidiPortsTest, VirtualPortTextSelectsANumberOrNothing) {
    const UUID in = addNode(ToolType::midiIn);
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int32_t> selected;
        std::int32_t endpoint;
    };
    // "12a" must not be read as 12, and 99999999999 is beyond the 32-bit maximum of 2,147,483,647;
    // both select nothing. Any text, even an empty or unusable one, still sets the endpoint to 0,
    // while no text at all leaves 321 in place.
    for (const Case& c : {Case{"-12", -12, 0}, Case{"12a", {}, 0}, Case{"", {}, 0}, Case{"99999999999", {}, 0},
                          Case{std::nullopt, {}, 321}}) {
        // Gives each case the same start: a non-zero endpoint also clears the virtual selection
        // left by the case before. No endpoint 321 exists in the server, but the configuration
        // keeps the ID all the same.
        run(C::ConfigureMidiEndpoint{in, 321});
        run(C::ConfigureVirtualPort{in, c.text});
        const auto config = processor<MidiInProcessor>(in).configuration();
        EXPECT_EQ(config.selectedVirtualInputID, c.selected) << c.text.value_or("(none)");
        EXPECT_EQ(config.endpointUniqueID, c.endpoint) << c.text.value_or("(none)");
    }
    // An endpoint of 0 keeps the virtual selection; any other clears it.
    run(C::ConfigureVirtualPort{in, "5"});
    run(C::ConfigureMidiEndpoint{in, 0});
    EXPECT_EQ(processor<MidiInProcessor>(in).configuration().selectedVirtualInputID, 5);
    run(C::ConfigureMidiEndpoint{in, 9});
    EXPECT_EQ(processor<MidiInProcessor>(in).configuration().selectedVirtualInputID, std::nullopt);
}

TEST_F(EngineMidiPortsTest, DisabledMidiInFeedsMidiLearnOnTheEngineThreadOnly) {
    inputs.existing = {"3"};
    const UUID in = addNode(ToolType::midiIn), sinkID = UUID::random();
    auto sink = addSink(sinkID);
    run(C::AddConnection{UUID::random(), in, sinkID});
    run(C::ConfigureVirtualPort{in, "3"});
    run(C::SetNodeEnabled{in, false});
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::uint8_t>, bool>> learned;
    onEngine([&] {
        engine->graph()->setMIDILearnFeed(
            {[] { return std::optional<UUID>(); },
             [&](std::span<const std::uint8_t> bytes) {
                 std::lock_guard lock(mutex);
                 learned.emplace_back(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                      engine->isOnThisEngineThread());
             }});
        return 0;
    });
    EngineMidiPorts::PacketHandler handler;
    {
        std::lock_guard lock(inputs.mutex);
        // Copied out so that it can be called without the lock. The test thread then plays the
        // part of the MIDI thread.
        handler = inputs.attached.at("3");
    }
    const std::uint8_t first[] = {0xB0, 7, 1}, second[] = {0xB0, 7, 2};
    // The stamps 10 and 11 keep to the handler's rule that a time stamp is never 0.
    handler(first, 3, 10, false);
    handler(second, 3, 11, true);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return learned.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(learned[0].first, (std::vector<std::uint8_t>{0xB0, 7, 1}));
    EXPECT_EQ(learned[1].first, (std::vector<std::uint8_t>{0xB0, 7, 2}));
    // The handler was called on the test thread, so this shows that the bytes moved to the engine
    // thread before reaching the feed.
    EXPECT_TRUE(learned[0].second && learned[1].second);
    // An empty trip gives the engine thread a turn before the sink is checked; otherwise the sink
    // might be empty merely because an event was still on its way.
    onEngine([] { return 0; });
    EXPECT_TRUE(sink->take().empty());
}

// No feed is set by hand: the engine's own link to the coordinator carries
// the CC from a source through MIDI in to the learn armed on the sink.
TEST_F(EngineMidiPortsTest, ACCThroughARunningStudioCompletesAPendingLearn) {
    auto other = *server->createClient("Other", nullptr);
    const auto source = *server->createVirtualSource(other, "Knobs", 4421);
    const UUID in = addNode(ToolType::midiIn), sinkID = UUID::random();
    (void)addSink(sinkID);
    run(C::AddConnection{UUID::random(), in, sinkID});
    run(C::ConfigureMidiEndpoint{in, source.uniqueID});
    ASSERT_TRUE(inBinding(in) && inBinding(in)->isBound());

    // The coordinator is shared by the whole process, so a learn left pending would carry over
    // into other tests.
    auto& coordinator = MIDILearnCoordinator::shared();
    std::optional<std::uint8_t> learned;
    coordinator.startLearning(LearnType::ccNumber, sinkID.string() + ":cutoff",
                              [&](std::uint8_t value) { learned = value; });
    midi::PacketListBuilder list;
    list.add(0, std::vector<std::uint8_t>{0xB2, 74, 90});
    ASSERT_TRUE(server->received(source.ref, list.view()));
    // The learned value reaches the coordinator on the main thread.
    const bool completed = waitFor([&] {
        // Runs the main loop's due work from this thread, so the callback sets `learned` here and
        // no lock is needed.
        runtime::RunLoop::main()->performDue();
        return learned.has_value();
    });
    // Cancelled before the assertion, which would otherwise leave the test with the learn armed
    // and its callback pointing at a dead local.
    if (!completed) coordinator.cancelLearning();
    ASSERT_TRUE(completed);
    // In B2 4A 5A the controller number is 74 and its value 90; a ccNumber learn yields the
    // number.
    EXPECT_EQ(*learned, 74);
    EXPECT_FALSE(coordinator.isLearning().get());
    EXPECT_EQ(MIDILearnCoordinator::learnTargetNodeID(), std::nullopt);
}

TEST_F(EngineMidiPortsTest, StopUnbindsMidiInAndKeepsMidiOutPorts) {
    (void)server->addDeviceEndpoint(EndpointKind::source, device("A", 5101));
    (void)server->addDeviceEndpoint(EndpointKind::destination, device("Synth", 6200));
    const UUID in = addNode(ToolType::midiIn), out = addNode(ToolType::midiOut);
    run(C::ConfigureMidiEndpoint{in, 5101});
    run(C::ConfigureMidiEndpoint{out, 6200});
    const auto port = inBinding(in)->port;
    // Fetched before the stop, since the lookup needs a running engine thread.
    auto& midiOut = processor<MidiOutProcessor>(out);
    ASSERT_TRUE(engine->stop());
    // Read directly from the test thread, which is possible because the engine thread has ended.
    // The record itself is gone, not merely marked unbound.
    EXPECT_FALSE(ports->midiInBinding(in));
    const auto calls = backend->takeCalls();
    // Searched for rather than compared by position, because the list still holds the calls made
    // while binding.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "dispose " + std::to_string(port)), calls.end());
    EXPECT_TRUE(midiOut.hasSender());
    EXPECT_NE(ports->midiOutBinding(midiOut)->outputPort, 0u);
}

class PortsWithoutClientTest : public EngineMidiPortsTest {
protected:
    PortsWithoutClientTest() : EngineMidiPortsTest(false) {}
};

TEST_F(PortsWithoutClientTest, BindsVirtualInputsOnlyAndMakesNoOutputPorts) {
    (void)server->addDeviceEndpoint(EndpointKind::source, device("A", 5101));
    inputs.existing = {"4"};
    const UUID hardware = addNode(ToolType::midiIn), virtualIn = addNode(ToolType::midiIn),
               out = addNode(ToolType::midiOut);
    run(C::ConfigureMidiEndpoint{hardware, 5101});
    run(C::ConfigureVirtualPort{virtualIn, "4"});
    run(C::ConfigureMidiEndpoint{out, 5101});
    // Without a client a hardware source leaves no record at all, whereas a virtual input binds
    // through the registrar and needs no client.
    EXPECT_FALSE(inBinding(hardware));
    EXPECT_TRUE(inBinding(virtualIn)->isBound());
    // The MIDI-out processor still gets a record, with 0 in place of a port.
    EXPECT_EQ(outBinding(out)->outputPort, 0u);
    // Connecting and disposing are noted even when they fail, so an empty list also rules out
    // attempts at those.
    EXPECT_TRUE(backend->takeCalls().empty());
}

}  // namespace
}  // namespace qv
