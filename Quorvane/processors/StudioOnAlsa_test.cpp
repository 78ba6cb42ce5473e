// A studio on the ALSA sequencer, in the rig (tools/alsa-tests.sh): MIDI In
// -> Transpose -> MIDI Out to another program (a plain alsa-lib client in a
// process of its own) at full speed, from a sending program that is killed
// and started again, and from a device the studio reads on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/EngineMidiPorts.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "platform/clock/HostClock.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/PacketList.h"
#include "platform/midi/testing/AlsaPeer.h"
#include "platform/midi/testing/AlsaRig.h"

namespace qv {
namespace {

using C = EngineCommand;
using midi::testing::AlsaPeer;
using test_support::eventually;

// Counts what reaches it, on the engine thread: what the studio hands its
// MIDI Out; a note-on is only noted.
class CountingSink final : public ToolProcessor {
public:
    CountingSink() : ToolProcessor(ToolType::transpose) {}
    void process(const MIDIEvent& e, ProcessorChain&) override {
        if (e.size == 3 && (e.bytes[0] & 0xF0) == 0x90)
            noteOn = true;
        else if (e.size > 0)
            count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> count{0};
    std::atomic<bool> noteOn{false};
};

class StudioOnAlsa : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_ALSA_RIG();
        auto opened = midi::AlsaMidiBackend::open("Quorvane test");
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        backend = opened.value();
        client = backend->createClient("Quorvane", nullptr).value();
        engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log);
        ports = EngineMidiPorts::create({backend, client, nullptr, nullptr, &log});
        engine->setMidiBinding(ports);
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override {
        if (engine) (void)engine->stop();
    }
    void run(C command) {
        testing::runOnEngine(*engine, [&] { engine->execute(command); });
    }
    UUID addNode(ToolType type) {
        const UUID id = UUID::random();
        run(C::AddNode{type, id, {}, nullptr});
        return id;
    }
    // The unique ID of another program's port, once listed.
    midi::UniqueID uniqueIDOf(midi::EndpointKind kind, const std::string& name) {
        midi::UniqueID id = 0;
        (void)eventually([&] {
            for (auto ref : kind == midi::EndpointKind::source ? backend->sources() : backend->destinations())
                if (backend->stringProperty(ref, midi::Property::name).valueOr("") == name)
                    id = backend->integerProperty(ref, midi::Property::uniqueID).valueOr(0);
            return id != 0;
        });
        return id;
    }
    // MIDI In -> Transpose -> MIDI Out to "Synth In", and a sink counting
    // what the Transpose hands on.
    struct Studio {
        UUID in, out;
        std::shared_ptr<CountingSink> sink;
    };
    Studio transposingStudio() {
        const UUID in = addNode(ToolType::midiIn), transpose = addNode(ToolType::transpose),
                   out = addNode(ToolType::midiOut), sinkID = UUID::random();
        auto sink = std::make_shared<CountingSink>();
        run(C::AddNode{ToolType::transpose, sinkID, {}, std::make_shared<C::ProcessorBox>(C::ProcessorBox{sink})});
        run(C::AddConnection{UUID::random(), in, transpose});
        run(C::AddConnection{UUID::random(), transpose, out});
        run(C::AddConnection{UUID::random(), transpose, sinkID});
        run(C::ConfigureMidiEndpoint{out, uniqueIDOf(midi::EndpointKind::destination, "Synth In")});
        return {in, out, sink};
    }
    MidiOutProcessor& midiOut(const UUID& id) {
        return *testing::runOnEngine(
            *engine, [&] { return dynamic_cast<MidiOutProcessor*>(engine->graph()->node(id)->processor.get()); });
    }

    // A virtual destination of ours that keeps what reaches it, as hex.
    auto listenAt(const std::string& name) {
        return backend->createVirtualDestination(client, name, [this](const midi::PacketListView& list) {
            std::lock_guard lock(heardLock);
            char buf[4];
            for (const auto& packet : list)
                for (auto b : packet.data) {
                    std::snprintf(buf, sizeof buf, "%02X", b);
                    heard += buf;
                }
        });
    }
    std::string heardNow() {
        std::lock_guard lock(heardLock);
        return heard;
    }

    midi::testing::ScratchDir dir;
    DiagnosticLog log{std::nullopt};
    std::mutex heardLock;
    std::string heard;  // hex of what reached the destinations of `listenAt`
    std::shared_ptr<midi::AlsaMidiBackend> backend;
    midi::ClientRef client = 0;
    std::shared_ptr<EngineThread> engine;
    std::shared_ptr<EngineMidiPorts> ports;
};

TEST_F(StudioOnAlsa, AFullSpeedBurstArrivesInOrderAndWhatCannotIsCountedOnTheMidiOut) {
    constexpr long kEvents = 100'000;
    AlsaPeer receiver("receiver:Peer Synth:Synth In", dir / "receiver.txt");
    ASSERT_TRUE(receiver.ready()) << receiver.output();
    const auto [in, out, sink] = transposingStudio();
    // Asked before the burst: behind it the engine may take long to answer.
    auto& midiOutNode = midiOut(out);

    // Into the MIDI In as its MIDI thread hands it lists, as fast as the
    // studio takes them: the MIDI Out sends faster than the other program reads.
    for (long i = 0; i < kEvents;) {
        midi::PacketListBuilder list;
        for (int k = 0; k < 256 && i < kEvents; ++k, ++i)
            list.add(clock::hostTimeNow(), std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xB0 | (i >> 14)),
                                                                     static_cast<std::uint8_t>((i >> 7) & 0x7F),
                                                                     static_cast<std::uint8_t>(i & 0x7F)});
        ports->handleInputPacketList(list.view(), in);
    }
    ASSERT_TRUE(eventually([&] { return sink->count.load() == kEvents; }, 120.0)) << sink->count.load();
    // Each event arrives in order, or the MIDI Out counts it, or the
    // receiver was told it overran: the sequencer empties a receiver's
    // queue once it refused a sender for want of room.
    const auto bound = [&] {
        const auto r = receiver.received();
        return r.count + static_cast<long>(midiOutNode.undeliveredEventCount()) +
               r.overruns * midi::testing::kPeerPoolEvents;
    };
    EXPECT_TRUE(eventually([&] { return bound() >= kEvents; }, 120.0)) << receiver.output();
    const auto r = receiver.received();
    std::printf("arrived %ld of %ld, counted on the MIDI Out %llu, receiver overruns %ld\n", r.count, kEvents,
                static_cast<unsigned long long>(midiOutNode.undeliveredEventCount()), r.overruns);
    EXPECT_TRUE(r.ordered);
    EXPECT_LE(r.count + static_cast<long>(midiOutNode.undeliveredEventCount()), kEvents);
}

// Another program streams at full speed into MIDI In -> Transpose -> MIDI
// Out through the sequencer: its events reach the studio, or the MIDI In
// counts what the sequencer dropped before the studio read it.
TEST_F(StudioOnAlsa, AFullSpeedStreamFromAnotherProgramReachesTheStudioOrIsCountedOnItsMidiIn) {
    constexpr long kEvents = 100'000;
    AlsaPeer sender("sender:Peer Keys:Keys Out:" + std::to_string(kEvents), dir / "sender.txt");
    AlsaPeer receiver("receiver:Peer Synth:Synth In", dir / "receiver.txt");
    ASSERT_TRUE(sender.ready() && receiver.ready());
    const auto [in, out, sink] = transposingStudio();
    run(C::ConfigureMidiEndpoint{in, uniqueIDOf(midi::EndpointKind::source, "Keys Out")});
    auto& midiIn = *testing::runOnEngine(
        *engine, [&] { return dynamic_cast<MidiInProcessor*>(engine->graph()->node(in)->processor.get()); });

    sender.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return sender.output().find("sent ") != std::string::npos; }, 120.0))
        << sender.output();
    long sent = 0;
    std::sscanf(sender.output().c_str() + sender.output().find("sent "), "sent %ld", &sent);
    // Its last note comes after all of the stream that survived.
    ASSERT_TRUE(eventually(
        [&] {
            sender.signal(SIGHUP);
            return eventually([&] { return sink->noteOn.load(); }, 2.0);
        },
        120.0));
    const long reached = sink->count.load();
    const auto lost = static_cast<long>(midiIn.lostEventCount());
    std::printf("sent %ld (of %ld tried), reached the studio %ld, counted lost on the MIDI In %ld, overruns %llu\n",
                sent, kEvents, reached, lost, static_cast<unsigned long long>(backend->inputOverruns()));
    // Never more than was lost; short of it by no more than what came in the
    // moments between a look at the kernel's pool and the next read.
    EXPECT_LE(reached + lost, sent);
    EXPECT_GE(reached + static_cast<long>(backend->inputOverruns()) * 2000, sent);
}

TEST_F(StudioOnAlsa, AProgramKilledAndStartedAgainIsBoundAgainAndPasses) {
    constexpr long kEvents = 50;
    const std::string spec = "sender:Peer Keys:Keys Out:" + std::to_string(kEvents);
    std::optional<AlsaPeer> sender;
    sender.emplace(spec, dir / "sender1.txt");
    AlsaPeer receiver("receiver:Peer Synth:Synth In", dir / "receiver.txt");
    ASSERT_TRUE(sender->ready() && receiver.ready());
    const UUID in = addNode(ToolType::midiIn), out = addNode(ToolType::midiOut);
    run(C::AddConnection{UUID::random(), in, out});
    const auto keys = uniqueIDOf(midi::EndpointKind::source, "Keys Out");
    run(C::ConfigureMidiEndpoint{in, keys});
    run(C::ConfigureMidiEndpoint{out, uniqueIDOf(midi::EndpointKind::destination, "Synth In")});
    sender->signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return receiver.received().count == kEvents; })) << receiver.output();

    sender->signal(SIGKILL);
    sender->child().wait();
    ASSERT_TRUE(eventually([&] { return backend->findByUniqueID(keys).ok() == false; }));
    sender.emplace(spec, dir / "sender2.txt");
    ASSERT_TRUE(sender->ready()) << sender->output();
    EXPECT_EQ(uniqueIDOf(midi::EndpointKind::source, "Keys Out"), keys);  // the same program by name
    // What the session posts when a port it names appears.
    run(C::ConfigureMidiEndpoint{in, keys});
    sender->signal(SIGUSR1);
    EXPECT_TRUE(eventually([&] { return receiver.received().count == 2 * kEvents; })) << receiver.output();
}

TEST_F(StudioOnAlsa, AMidiInIsReadByTheEnginesOwnClientRoutesAndEndsItsNoteWhenBoundElsewhere) {
    auto dest = listenAt("Studio Check");
    ASSERT_TRUE(dest.ok());
    const auto send = [&](const std::string& device, const std::string& bytes) {
        auto [code, out] = midi::testing::runProgram({"amidi", "-p", device, "--send-hex", bytes}, dir / "amidi.txt");
        ASSERT_EQ(code, 0) << out;
    };
    const UUID in = addNode(ToolType::midiIn), out = addNode(ToolType::midiOut);
    run(C::AddConnection{UUID::random(), in, out});
    run(C::ConfigureMidiEndpoint{out, dest->uniqueID});
    run(C::ConfigureMidiEndpoint{in, uniqueIDOf(midi::EndpointKind::source, "VirMIDI 0-0")});
    // Its port lives on a client of the engine's loop, not on the one the
    // back end's own thread reads.
    const auto binding = testing::runOnEngine(*engine, [&] { return ports->midiInBinding(in); });
    ASSERT_TRUE(binding && binding->port);
    const int reader = backend->alsaClientOfInputPort(binding->port);
    ASSERT_GE(reader, 0);
    EXPECT_NE(reader, backend->alsaClient());

    send("hw:0,0", "90 3C 64");
    ASSERT_TRUE(eventually([&] { return heardNow().find("903C64") != std::string::npos; })) << heardNow();
    // Bound to another device, the note the first one left sounding ends,
    // and only the new device is heard.
    run(C::ConfigureMidiEndpoint{in, uniqueIDOf(midi::EndpointKind::source, "VirMIDI 0-2")});
    EXPECT_TRUE(eventually([&] {
        const auto h = heardNow();
        return h.find("803C") != std::string::npos || h.find("903C00") != std::string::npos;
    })) << heardNow();
    send("hw:0,0", "90 3D 64");
    send("hw:0,2", "90 3E 64");
    EXPECT_TRUE(eventually([&] { return heardNow().find("903E64") != std::string::npos; })) << heardNow();
    EXPECT_EQ(heardNow().find("903D64"), std::string::npos) << heardNow();

    // The engine's end closes its client: no event can reach a graph that went.
    ASSERT_TRUE(engine->stop());
    EXPECT_TRUE(eventually([&] {
        const auto clients = midi::testing::readFile("/proc/asound/seq/clients");
        return clients.find("Client " + std::to_string(reader) + " :") == std::string::npos &&
               clients.find("Client  " + std::to_string(reader) + " :") == std::string::npos;
    }));
    // The note-offs of the engine's end may still be on their way: none reaches the gone locals.
    ASSERT_TRUE(backend->disposeEndpoint(dest->ref).ok());
}

// A script sends a press as bytes the sequencer's encoder reads its own way
// (a control change cut short by the note-on): what the studio counts is
// what the encoder reads, so the press sounds at the destination and its
// note-off, which the script passes as it comes, ends it there.
TEST_F(StudioOnAlsa, APressAScriptSendsInMisreadBytesSoundsAndEndsAtTheDestination) {
    auto dest = listenAt("Studio Check");
    ASSERT_TRUE(dest.ok());
    const UUID in = addNode(ToolType::midiIn), script = addNode(ToolType::script), out = addNode(ToolType::midiOut);
    const std::string record =
        R"({"language":1,"isInstalled":true,"scriptSource":"function onMessage(m) )"
        R"(if m.type == 0x90 and m.data2 > 0 then block() send({0xB0, 7, m.status, m.data1, m.data2}) end end"})";
    run(C::ApplyToolConfigData{script, ConfigData(record.begin(), record.end())});
    run(C::AddConnection{UUID::random(), in, script});
    run(C::AddConnection{UUID::random(), script, out});
    run(C::ConfigureMidiEndpoint{out, dest->uniqueID});
    run(C::ConfigureMidiEndpoint{in, uniqueIDOf(midi::EndpointKind::source, "VirMIDI 0-0")});
    const auto send = [&](const std::string& bytes) {
        auto [code, output] =
            midi::testing::runProgram({"amidi", "-p", "hw:0,0", "--send-hex", bytes}, dir / "amidi.txt");
        ASSERT_EQ(code, 0) << output;
    };
    send("90 3D 64");
    ASSERT_TRUE(eventually([&] { return heardNow().find("903D64") != std::string::npos; })) << heardNow();
    send("80 3D 00");
    EXPECT_TRUE(eventually([&] {
        const auto h = heardNow();
        const auto on = h.find("903D64");
        return h.find("803D", on) != std::string::npos || h.find("903D00", on) != std::string::npos;
    })) << heardNow();
    ASSERT_TRUE(engine->stop());
    ASSERT_TRUE(backend->disposeEndpoint(dest->ref).ok());
}

}  // namespace
}  // namespace qv
