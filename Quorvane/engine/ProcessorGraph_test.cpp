/*
 * Exercises ProcessorGraph through small recording processors: MIDI delivery along wires, value
 * routing into ports, MIDI learn, display particles, diagnostic records, and the note-offs that
 * end sounding notes when an edit cuts a path. Tests build a graph by node and wire id, inject
 * events with a node's chain emit, and then inspect what the probes stored, what the display ring
 * holds and what the log image contains. The ring and the probe lists accumulate, so tests empty
 * them before the step they measure. Learn bindings live outside the graph, keyed by node id, so
 * the tests that set them also remove them.
 */
#include "Quorvane/engine/ProcessorGraph.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/MIDIEventReader.h"
#include "Quorvane/engine/MidiEndpointNode.h"
#include "Quorvane/engine/RunningStateReporting.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/engine/testing/FakeEngineThread.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

using Trace = std::vector<std::string>;

// Records what reaches it into a shared trace, and passes events on.
class GraphProbe : public ToolProcessor {
public:
    // A null trace is allowed, for tests that check only ordering, indexes or values. The ports
    // and the multiple flag decide which value wires the graph accepts into this probe.
    GraphProbe(std::string name, Trace* trace, std::vector<ValuePort> ports = {}, bool multiple = false)
        : ToolProcessor(ToolType::transpose),
          name(std::move(name)),
          trace(trace),
          ports(std::move(ports)),
          multiple(multiple) {}
    // The name goes into the trace before the event is emitted, so anything reached by the emit is
    // logged after this node. That ordering is what lets the trace show depth-first delivery.
    void process(const MIDIEvent& e, ProcessorChain& chain) override {
        if (trace) trace->push_back(name);
        received.push_back(e);
        chain.emit(e);
    }
    // Leaves a differently marked trace entry and hands the event to the base class. It does not
    // add to received, so a bypassed probe shows up in the trace but not in its event list.
    void processBypassed(const MIDIEvent& e, ProcessorChain& chain) override {
        if (trace) trace->push_back(name + " (bypassed)");
        ToolProcessor::processBypassed(e, chain);
    }
    // Copies the port name into a string because a string_view does not own its characters. An
    // empty optional means the port was cleared, which the tests keep distinct from a value of
    // 0.0.
    void setValue(std::optional<double> v, std::string_view port) override {
        values.push_back({std::string(port), v});
        valueThreads.push_back(std::this_thread::get_id());
    }
    std::span<const ValuePort> valuePorts() const override { return ports; }
    bool acceptsMultipleValueInputs() const override { return multiple; }
    void reset() override { ++resets; }

    std::string name;
    Trace* trace;
    std::vector<ValuePort> ports;
    bool multiple;
    std::vector<MIDIEvent> received;
    std::vector<std::pair<std::string, std::optional<double>>> values;
    // Runs parallel to values: entry i is the thread that delivered values[i], so both lists must
    // be cleared together.
    std::vector<std::thread::id> valueThreads;
    int resets = 0;
};

// A producer whose stored value changes only if a test assigns it. Calling notifyValueChanged with
// another number leaves currentValue as it was, so pushed values and values read back by the graph
// can be told apart.
class GraphConstant final : public ValueProducerProcessor {
public:
    explicit GraphConstant(double v) : ValueProducerProcessor(ToolType::constant), value(v) {}
    double currentValue() const override { return value; }
    double value;
};

// Keeps the handler the graph installs in a public field, so a test can play the part of a tool
// that starts by itself, simply by calling it.
class Generator final : public GeneratorProcessor, public RunningStateReporting {
public:
    Generator() : GeneratorProcessor(ToolType::timingClock) {}
    void setOnRunningStateChanged(RunningStateChanged h) override { onRunning = std::move(h); }
    RunningStateChanged onRunning;
};

// Counts resets and unbinds and stores the index it is given, which makes the graph's handling of
// an endpoint's lifetime observable without any MIDI device.
class Endpoint final : public ToolProcessor, public MidiEndpointNode {
public:
    Endpoint() : ToolProcessor(ToolType::midiIn) {}
    void setDiagnosticNodeIndex(std::uint8_t i) override { index = i; }
    std::uint8_t diagnosticNodeIndex() const override { return index; }
    void unbindEndpoint() override { ++unbinds; }
    void reset() override { ++resets; }
    std::uint8_t index = 0;
    int unbinds = 0, resets = 0;
};

// Shared by most value tests. A learn binding carries its own range, so values arriving here need
// not span 0 to 127.
const ValuePort kPort{"amount", "Amount", {0.0, 127.0}};

// Middle C on the first channel. Velocity 0 keeps the 0x90 status, which the particle test relies
// on.
MIDIEvent note(std::uint8_t velocity = 100, bool last = true) {
    return MIDIEvent::shortMessage(0x90, 60, velocity, 3, 0, last);
}

class GraphTest : public ::testing::Test {
protected:
    // Passes null for both the scheduler and the engine-thread check, so these tests run the graph
    // directly on the test thread. The graph gets a pointer to log, which is declared before it
    // and therefore is constructed earlier and destroyed later.
    GraphTest() : ring(DisplayBuffer::create(kDisplayBufferCapacity)), graph(ring, nullptr, nullptr, &log) {}

    // Probes added here share the fixture's trace, and insertion order matters: it sets the node
    // order that indexes and multi-input routing depend on.
    std::shared_ptr<GraphProbe> add(const UUID& id, std::string name, std::vector<ValuePort> ports = {},
                                    bool multiple = false) {
        auto p = std::make_shared<GraphProbe>(std::move(name), &trace, std::move(ports), multiple);
        graph.addNode(id, ToolType::transpose, p, {});
        return p;
    }
    // Dereferences the looked-up node without a check, so the id must already be in the graph.
    // Emitting on this chain acts as output of that node: its own process is not run, and the
    // nodes wired below it are reached first.
    ProcessorChain& chain(const UUID& id) { return *graph.node(id)->chain; }
    template <typename Case>
    std::vector<Case> drained() {
        // Draining empties the whole ring, so events of other kinds are discarded too. Two kinds
        // from the same step cannot be fetched with two calls.
        std::vector<Case> out;
        for (auto& e : ring->drain())
            if (auto* c = e.as<Case>()) out.push_back(*c);
        return out;
    }
    // Diagnostic records of one kind, as their five payload bytes.
    std::vector<std::array<std::uint8_t, 5>> records(std::uint8_t kind) {
        // The big-endian number at offset 4 marks where written data ends. Records are 8 bytes
        // long, with the kind in byte 0 and the payload in bytes 3 to 7; the loop condition keeps
        // it from reading a partial record. Reading does not empty the log, so later calls also
        // return earlier records.
        const auto image = log.imageCopy();
        const auto head = DiagnosticLog::readUInt32BE(image, 4);
        std::vector<std::array<std::uint8_t, 5>> out;
        for (std::size_t at = DiagnosticLog::kHeaderSize; at + 8 <= head; at += 8)
            if (image[at] == kind)
                out.push_back({image[at + 3], image[at + 4], image[at + 5], image[at + 6], image[at + 7]});
        return out;
    }

    // Declared first so that it outlives the graph. It is not passed to the graph, yet the
    // throttle test moves time solely by advancing it.
    clock::TestClock clock;
    DiagnosticLog log{std::nullopt};
    Trace trace;
    std::shared_ptr<DisplayBuffer> ring;
    ProcessorGraph graph;
    // Random ids carry no order of their own, so an expected order can come only from the order of
    // insertion.
    const UUID a = UUID::random(), b = UUID::random(), c = UUID::random(), d = UUID::random();
};

// Starts from a to b to c. The one accepted case comes last, so the refusals are all tested
// against the same two wires; d is never added and serves as the unknown node.
TEST_F(GraphTest, MidiWiresRefuseSelfDuplicateReverseAndCycles) {
    for (const auto& id : {a, b, c}) add(id, "n");
    EXPECT_TRUE(graph.addConnection(UUID::random(), a, b));
    EXPECT_TRUE(graph.addConnection(UUID::random(), b, c));
    struct Case {
        const char* what;
        UUID source, target;
        bool accepted;
    } cases[] = {
        {"self", a, a, false},           {"duplicate under a new id", a, b, false},
        {"reverse", b, a, false},        {"closing a cycle", c, a, false},
        {"unknown source", d, a, false}, {"shortcut", a, c, true},
    };
    for (const auto& k : cases) {
        // Taken by value, so the comparison is against the earlier list and not against a
        // reference to the live one.
        const auto before = graph.connections();
        EXPECT_EQ(graph.addConnection(UUID::random(), k.source, k.target), k.accepted) << k.what;
        if (!k.accepted) {
            EXPECT_EQ(graph.connections(), before) << k.what;
        }
    }
    // A node counts as reachable from itself even with no wire, which fits the refusal of a wire
    // from a node to itself.
    EXPECT_TRUE(graph.isReachable(a, a));
    // The accepted shortcut was the last wire added, so it must be at the back of the list.
    EXPECT_EQ(graph.connectionID(a, c), graph.connections().back().id);
}

// Node b gets a wire in, a wire out and a value wire, so its removal has to clean up all three.
// The wires a to d and k to c do not touch b and must survive with their ids.
TEST_F(GraphTest, RemovingANodeDropsItsWiresAndKeepsTheOthersOrder) {
    for (const auto& id : {a, b, c, d}) add(id, "n", {kPort});
    auto constant = std::make_shared<GraphConstant>(1.0);
    const UUID k = UUID::random();
    graph.addNode(k, ToolType::constant, constant, {});
    ASSERT_TRUE(graph.addConnection(UUID::random(), a, b));
    ASSERT_TRUE(graph.addConnection(UUID::random(), b, c));
    const UUID kept = UUID::random();
    ASSERT_TRUE(graph.addConnection(kept, a, d));
    ASSERT_TRUE(graph.addValueConnection(UUID::random(), k, b, "amount"));
    const UUID keptValue = UUID::random();
    ASSERT_TRUE(graph.addValueConnection(keptValue, k, c, "amount"));

    graph.removeNode(b);
    // Exact vector equality shows that the remaining nodes close the gap without being reordered.
    EXPECT_EQ(graph.nodeOrder(), (std::vector<UUID>{a, c, d, k}));
    ASSERT_EQ(graph.connections().size(), 1u);
    EXPECT_EQ(graph.connections()[0].id, kept);
    ASSERT_EQ(graph.valueConnections().size(), 1u);
    EXPECT_EQ(graph.valueConnections()[0].id, keptValue);
    graph.removeNode(UUID::random());  // absent: nothing
    EXPECT_EQ(graph.nodes().size(), 4u);
}

// Uses 300 nodes to pass the range of one byte. The index saturates: position 299 gives 255, where
// a plain narrowing would give 43. Zero is ambiguous, as it stands both for the first node and for
// an unknown id.
TEST_F(GraphTest, NodeOrderIndexCapsAt255AndIsZeroWhenAbsent) {
    std::vector<UUID> ids;
    for (int i = 0; i < 300; ++i) {
        ids.push_back(UUID::random());
        graph.addNode(ids.back(), ToolType::transpose, std::make_shared<GraphProbe>("n", nullptr), {});
    }
    EXPECT_EQ(graph.nodeOrderIndex(ids[1]), 1);
    EXPECT_EQ(graph.nodeOrderIndex(ids[299]), 255);
    EXPECT_EQ(graph.nodeOrderIndex(UUID::random()), 0);
}

// Compares the chain pointer itself. Generators hold on to the chain they were given, so a rebuild
// that swapped the object would leave them emitting into a stale one.
TEST_F(GraphTest, EveryNodeKeepsOneChainAcrossRebuildsAndDefaultSize) {
    add(a, "a");
    const auto first = graph.node(a)->chain;
    ASSERT_TRUE(first);
    add(b, "b");
    graph.addConnection(UUID::random(), a, b);
    graph.rebuildChains();
    EXPECT_EQ(graph.node(a)->chain, first);
    EXPECT_TRUE(graph.node(b)->chain);
    EXPECT_EQ(graph.node(a)->size, defaultNodeSize(ToolType::transpose));
}

TEST_F(GraphTest, RebuildLogsTopologyAndAnnouncesIt) {
    // Rebuilding the empty graph gives a baseline in which there is exactly one record of each
    // checked kind and one topology event.
    graph.rebuildChains();
    EXPECT_EQ(records(12), (std::vector<std::array<std::uint8_t, 5>>{{0, 0, 7, 0, 0}}));
    EXPECT_EQ(records(3), (std::vector<std::array<std::uint8_t, 5>>{{0, 0, 0, 0, 0}}));
    EXPECT_EQ(drained<DisplayEvent::TopologyChanged>().size(), 1u);

    auto endpoint = std::make_shared<Endpoint>();
    add(a, "a");
    graph.addNode(b, ToolType::midiIn, endpoint, {});
    // The endpoint is the second node, so it receives index 1. The same index appears in the
    // second payload byte of the newest kind 2 record, which lets log entries be matched to the
    // endpoint.
    EXPECT_EQ(endpoint->index, 1);
    EXPECT_EQ(records(2).back(), (std::array<std::uint8_t, 5>{0, 1, catalogueIndex(ToolType::midiIn), 1, 0}));
}

// Adding an id a second time is a replacement and not an error. The old processor is still held by
// the test, so its counters can show that it was reset and unbound once each, while the id keeps
// its place ahead of b.
TEST_F(GraphTest, ARepeatedNodeIdReplacesTheRecordAfterResettingAndUnbindingTheOld) {
    auto old = std::make_shared<Endpoint>();
    graph.addNode(a, ToolType::midiIn, old, {});
    add(b, "b");
    graph.addNode(a, ToolType::midiIn, std::make_shared<Endpoint>(), {});
    EXPECT_EQ(old->resets, 1);
    EXPECT_EQ(old->unbinds, 1);
    EXPECT_EQ(graph.nodeOrder(), (std::vector<UUID>{a, b}));
    EXPECT_NE(graph.node(a)->processor, old);
}

TEST_F(GraphTest, DeliveryIsDepthFirstAndBatchEndsReachEveryNode) {
    add(a, "A");
    add(b, "B");
    add(c, "C");
    add(d, "D");
    graph.addConnection(UUID::random(), a, b);
    graph.addConnection(UUID::random(), a, c);
    graph.addConnection(UUID::random(), b, d);
    // A has two outgoing wires, to B and to C, and their relative order is left open. What is
    // fixed is that D follows directly after B, before the walk returns to the other branch.
    chain(a).emit(note());
    EXPECT_TRUE(trace == (Trace{"B", "D", "C"}) || trace == (Trace{"C", "B", "D"})) << ::testing::PrintToString(trace);

    trace.clear();
    // Throws away the particles of the note above, so the emptiness check below concerns the
    // placeholder alone.
    ring->drain();
    // A placeholder has no MIDI bytes but still carries the end-of-batch flag. It has to visit B,
    // C and D so that they learn the batch is over, yet nothing is shown for it.
    chain(a).emit(MIDIEvent::placeholder(5, true));
    EXPECT_EQ(trace.size(), 3u);
    EXPECT_TRUE(drained<DisplayEvent::ParticleSpawn>().empty());
}

// The event uses a pitch bend with distinctive data and a non-zero fifth argument, so the equality
// check at the sink would reveal a change to any compared field, not just to the note bytes.
TEST_F(GraphTest, ADisabledNodeInMidPathForwardsUnchangedWithParticles) {
    add(a, "A");
    auto mid = add(b, "B");
    auto end = add(c, "C");
    graph.addConnection(UUID::random(), a, b);
    const UUID wire = UUID::random();
    graph.addConnection(wire, b, c);
    mid->setEnabled(false);
    ring->drain();
    const auto e = MIDIEvent::shortMessage(0xE3, 1, 2, 3, 77, true);
    chain(a).emit(e);
    EXPECT_EQ(trace, (Trace{"B (bypassed)", "C"}));
    EXPECT_EQ(end->received, std::vector<MIDIEvent>{e});
    const auto spawns = drained<DisplayEvent::ParticleSpawn>();
    // One particle for the wire into B and one for the wire out of it: a disabled node does not
    // hide the flow passing through it.
    EXPECT_EQ(spawns.size(), 2u);
    // Depth first: the wire below the disabled node spawns before the one into it.
    EXPECT_EQ(spawns.front(), (DisplayEvent::ParticleSpawn{wire, DisplayEvent::ParticleKind::pitchBend}));
}

// An exit record is written where an event leaves a node that has no outgoing wire. Emitting on A
// writes none for A itself, but the probe at B emits the note again and B is a sink. A two-byte
// program change and a one-byte clock are padded with zeros to the same record length.
TEST_F(GraphTest, SinksWriteExitRecordsWithZeroForMissingBytes) {
    add(a, "A");
    add(b, "B");
    graph.addConnection(UUID::random(), a, b);
    chain(b).emit(MIDIEvent::shortMessage(0xC2, 7, 0, 2, 0, true));
    chain(b).emit(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
    chain(b).emit(MIDIEvent::placeholder(0, true));  // no record
    chain(a).emit(note());                           // reaches B, a sink
    EXPECT_EQ(records(20), (std::vector<std::array<std::uint8_t, 5>>{
                               {1, 0xC2, 7, 0, 0}, {1, 0xF8, 0, 0, 0}, {1, 0x90, 60, 100, 0}}));
}

// Three wires leave A, so expected counts are per-wire counts times three, which shows that the
// limit applies to each wire separately.
TEST_F(GraphTest, ParticleThrottleAdmitsFifteenThenOneEvery120ms) {
    add(a, "A");
    for (const auto& id : {b, c, d}) {
        add(id, "n");
        graph.addConnection(UUID::random(), a, id);
    }
    ring->drain();
    for (int i = 0; i < 20; ++i) {
        chain(a).emit(note());
        // Time is in nanoseconds. Twenty events at this spacing cover 10 ms, well within one 120
        // ms interval, so 15 pass on each wire and the last 5 are held back.
        clock.advance(500'000);  // 0.5 ms
    }
    EXPECT_EQ(drained<DisplayEvent::ParticleSpawn>().size(), 15u * 3);

    // Even after 0.6 s of silence the full burst allowance does not return. The next five events
    // span about 10 ms, so just the first one is shown on each wire.
    clock.advanceSeconds(0.6);
    for (int i = 0; i < 5; ++i) {
        chain(a).emit(note());
        clock.advance(2'000'000);
    }
    // The count stays at 16 after a busy window: one particle per 120 ms.
    EXPECT_EQ(drained<DisplayEvent::ParticleSpawn>().size(), 1u * 3);

    // Rebuilding discards the throttle's count. The five events that follow share one instant and
    // are all shown, giving 5 on each of the 3 wires.
    graph.rebuildChains();  // a fresh throttle
    ring->drain();
    for (int i = 0; i < 5; ++i) chain(a).emit(note());
    EXPECT_EQ(drained<DisplayEvent::ParticleSpawn>().size(), 5u * 3);
}

TEST_F(GraphTest, ParticleKindsFollowTheStatusByte) {
    add(a, "A");
    add(b, "B");
    graph.addConnection(UUID::random(), a, b);
    ring->drain();
    // Velocity 0 means a note-off in MIDI, but the particle kind is taken from the status byte, so
    // this still shows as noteOn.
    chain(a).emit(note(0));
    chain(a).emit(MIDIEvent::shortMessage(0xFE, 0, 0, 1, 0, true));
    chain(a).emit(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
    const auto spawns = drained<DisplayEvent::ParticleSpawn>();
    ASSERT_EQ(spawns.size(), 3u);
    EXPECT_EQ(spawns[0].kind, DisplayEvent::ParticleKind::noteOn);
    EXPECT_EQ(spawns[1].kind, DisplayEvent::ParticleKind::system);
    EXPECT_EQ(spawns[2].kind, DisplayEvent::ParticleKind::clock);
}

// Adding the node is enough to hand the generator its chain and install the running-state handler;
// no explicit rebuild is needed. The boolean reaches the display as a number, true becoming 1.0.
TEST_F(GraphTest, GeneratorsGetTheirChainAndReportRunningState) {
    auto gen = std::make_shared<Generator>();
    graph.addNode(a, ToolType::timingClock, gen, {});
    EXPECT_EQ(gen->engineChain(), graph.node(a)->chain);
    ring->drain();
    ASSERT_TRUE(gen->onRunning);
    gen->onRunning(true);
    EXPECT_EQ(drained<DisplayEvent::ToolDisplayUpdate>(),
              (std::vector<DisplayEvent::ToolDisplayUpdate>{{a, "isRunning", 1.0}}));
}

TEST_F(GraphTest, ControlChangesFromSourcesReachBindingsOfNodesNotBelowThem) {
    auto gen = std::make_shared<Generator>();
    graph.addNode(a, ToolType::timingClock, gen, {});
    auto below = add(b, "below", {kPort});
    auto aside = add(c, "aside", {kPort});
    graph.addConnection(UUID::random(), a, b);
    for (const auto& id : {a, b, c})
        setMIDILearnBinding({20, "amount", 0.0, 127.0, MIDILearnTriggerMode::continuous}, id);
    // Clearing here leaves only the writes caused by the emit below, so the size check can detect
    // a node being served twice.
    below->values.clear();
    aside->values.clear();
    chain(a).emit(MIDIEvent::shortMessage(0xB0, 20, 64, 3, 0, true));
    // Once at the node below (its own learn step), once aside via the broadcast.
    EXPECT_EQ(below->values.size(), 1u);
    // The binding maps controller values 0 to 127 onto 0.0 to 127.0, so 64 arrives as 64.0
    // unchanged.
    EXPECT_EQ(aside->values, (decltype(aside->values){{"amount", 64.0}}));
    // Bindings and live values are kept in storage that takes no graph argument, so they would
    // outlast this fixture if they were not removed by id.
    for (const auto& id : {a, b, c}) {
        removeAllMIDILearnBindings(id);
        forgetMIDILearnLiveValue(id, "amount");
    }
}

TEST_F(GraphTest, LearningAimedAtANodeIsFedOnlyByNodesWiredDirectlyToIt) {
    std::vector<std::vector<std::uint8_t>> fed;
    std::optional<UUID> target;
    // Both callbacks capture by reference, so assigning target later changes the answer without
    // installing the feed again. The bytes are copied because a span does not own them.
    graph.setMIDILearnFeed(
        {[&] { return target; }, [&](std::span<const std::uint8_t> m) { fed.emplace_back(m.begin(), m.end()); }});
    add(a, "A");
    add(b, "B");
    add(c, "C");
    graph.addConnection(UUID::random(), a, b);
    graph.addConnection(UUID::random(), b, c);
    const auto cc = MIDIEvent::shortMessage(0xB0, 1, 2, 3, 0, true);
    chain(a).emit(cc);
    // One emission each from A, B and C, since the probes pass the event on.
    EXPECT_EQ(fed.size(), 3u);  // no target: every emission feeds
    fed.clear();
    target = c;
    chain(a).emit(cc);
    EXPECT_EQ(fed, (std::vector<std::vector<std::uint8_t>>{{0xB0, 1, 2}}));  // only B's
    // B is wired directly to the target c. A reaches it only through B, and feeding from A as well
    // would present the same controller twice.
    EXPECT_TRUE(graph.shouldFeedMIDILearn(b));
    EXPECT_FALSE(graph.shouldFeedMIDILearn(a));
}

// Lives at namespace scope because the lambda that reads it captures nothing. The test sets it
// before each phase and puts it back to false at the end.
bool gGraphTestLearning = false;

// The per-event cost while nobody learns: one look at the flag, no call
// into the coordinator.
TEST_F(GraphTest, WhileNoLearnRunsTheFeedIsNeitherAskedNorFed) {
    int asked = 0, fed = 0;
    graph.setMIDILearnFeed({[&] {
                                ++asked;
                                return std::optional<UUID>();
                            },
                            [&](std::span<const std::uint8_t>) { ++fed; }, [] { return gGraphTestLearning; }});
    add(a, "A");
    add(b, "B");
    graph.addConnection(UUID::random(), a, b);
    const auto cc = MIDIEvent::shortMessage(0xB0, 1, 2, 3, 0, true);
    gGraphTestLearning = false;
    chain(a).emit(cc);
    graph.observeInput(cc, a);
    // Summing both counters checks in one step that neither callback ran, on the emit path or on
    // the input path.
    EXPECT_EQ(asked + fed, 0);
    gGraphTestLearning = true;
    chain(a).emit(cc);
    graph.observeInput(cc, a);
    EXPECT_EQ(fed, 3);  // both exits and the input
    EXPECT_GT(asked, 0);
    gGraphTestLearning = false;
}

// ---- value routing ----

TEST_F(GraphTest, ValueWiresCheckProducerPortsAndMultiplicity) {
    // Two separate producers are needed, since the multi-input case must be told apart from a
    // repeat of the same wire.
    auto k1 = std::make_shared<GraphConstant>(1.0), k2 = std::make_shared<GraphConstant>(2.0);
    const UUID p1 = UUID::random(), p2 = UUID::random();
    graph.addNode(p1, ToolType::constant, k1, {});
    graph.addNode(p2, ToolType::constant, k2, {});
    add(a, "single", {kPort});
    add(b, "multi", {kPort}, true);
    struct Case {
        const char* what;
        UUID source, target;
        const char* port;
        bool accepted;
    } cases[] = {
        {"unknown port", p1, a, "other", false},
        {"not a producer", b, a, "amount", false},
        {"first wire", p1, a, "amount", true},
        {"same wire again", p1, a, "amount", false},
        {"second wire into a single port", p2, a, "amount", false},
        {"first into multi", p1, b, "amount", true},
        {"second into multi", p2, b, "amount", true},
    };
    for (const auto& k : cases)
        EXPECT_EQ(graph.addValueConnection(UUID::random(), k.source, k.target, k.port), k.accepted) << k.what;
}

TEST_F(GraphTest, ValueWiresRefuseCycles) {
    // Producers that also take values.
    class Relay final : public ValueProducerProcessor {
    public:
        Relay() : ValueProducerProcessor(ToolType::logic) {}
        double currentValue() const override { return 0; }
        // Gives the relay an input port next to its output. Without one, the wire back from b to a
        // would be refused for its port and the test would not reach the cycle check.
        std::span<const ValuePort> valuePorts() const override { return {&kPort, 1}; }
    };
    for (const auto& id : {a, b}) graph.addNode(id, ToolType::logic, std::make_shared<Relay>(), {});
    EXPECT_TRUE(graph.addValueConnection(UUID::random(), a, b, "amount"));
    EXPECT_FALSE(graph.addValueConnection(UUID::random(), b, a, "amount"));
    EXPECT_TRUE(graph.addConnection(UUID::random(), b, a));  // MIDI wires play no part
}

TEST_F(GraphTest, ProducedValuesReachThePortAtOnceAndZeroWhileDisabled) {
    auto constant = std::make_shared<GraphConstant>(5.0);
    const UUID k = UUID::random();
    graph.addNode(k, ToolType::constant, constant, {});
    auto target = add(a, "t", {kPort});
    target->values.clear();
    ring->drain();
    const UUID wire = UUID::random();
    // Connecting pushes the producer's current value, 5.0, without waiting for a change. The
    // display event carries the source tool's name as the origin of the value.
    ASSERT_TRUE(graph.addValueConnection(wire, k, a, "amount"));
    EXPECT_EQ(target->values.back(), (std::pair<std::string, std::optional<double>>{"amount", 5.0}));
    EXPECT_EQ(drained<DisplayEvent::CCValue>().back(),
              (DisplayEvent::CCValue{a, "amount", 5.0, std::string(displayName(ToolType::constant))}));

    constant->notifyValueChanged(7.0);
    EXPECT_EQ(target->values.back().second, 7.0);
    // The producer's own value is still 5.0 and the notification says 9.0, yet the port gets 0.0.
    // The refresh that follows reads the producer again and must make the same substitution, so
    // both routes are covered.
    constant->setEnabled(false);
    constant->notifyValueChanged(9.0);
    EXPECT_EQ(target->values.back().second, 0.0);
    graph.refreshValueRouting();
    EXPECT_EQ(target->values.back().second, 0.0);

    graph.removeValueConnection(wire);
    target->values.clear();
    constant->setEnabled(true);
    constant->notifyValueChanged(3.0);
    // Looks for 3.0 specifically instead of demanding an empty list, so other writes to the port,
    // such as a clear, do not fail the test.
    EXPECT_TRUE(
        std::none_of(target->values.begin(), target->values.end(), [](const auto& v) { return v.second == 3.0; }));
}

TEST_F(GraphTest, LearnedPortsTakeTheScaledValueOrAreCleared) {
    auto target = add(a, "t", {kPort, ValuePort{"depth", "Depth", {0, 1}}});
    // The binding's range of 0 to 1 applies here, not the port's 0 to 127: a learned 127 becomes
    // 1.0. Controller 75 gets a binding but no live value, so depth has to be cleared.
    setMIDILearnBinding({74, "amount", 0.0, 1.0, MIDILearnTriggerMode::continuous}, a);
    setMIDILearnBinding({75, "depth", 0.0, 1.0, MIDILearnTriggerMode::continuous}, a);
    struct Case {
        std::uint8_t learned;
        double expected;
    } cases[] = {{127, 1.0}, {0, 0.0}};
    // The learned value 0 is the edge case: it must arrive as 0.0 and not be mistaken for having
    // no learned value, which would give nullopt as for depth.
    for (const auto& k : cases) {
        recordMIDILearnLiveValue(k.learned, a, "amount");
        target->values.clear();
        ring->drain();
        graph.refreshValueRouting();
        EXPECT_EQ(target->values, (decltype(target->values){{"amount", k.expected}, {"depth", std::nullopt}}));
        const auto events = ring->drain();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], DisplayEvent(DisplayEvent::CCValue{a, "amount", k.expected, std::string("CC 74")}));
        EXPECT_EQ(events[1], DisplayEvent(DisplayEvent::ClearCCValue{a, "depth"}));
    }
    removeAllMIDILearnBindings(a);
    forgetMIDILearnLiveValue(a, "amount");
}

// The wires are added in the opposite order to the nodes, so an implementation that followed wire
// order would deliver 2.0 before 1.0. The leading nullopt clears the port before the refreshed set
// arrives.
TEST_F(GraphTest, MultiInputPortsReceiveEveryProducerInNodeOrder) {
    const UUID p1 = UUID::random(), p2 = UUID::random();
    graph.addNode(p1, ToolType::constant, std::make_shared<GraphConstant>(1.0), {});
    graph.addNode(p2, ToolType::constant, std::make_shared<GraphConstant>(2.0), {});
    auto logic = add(a, "logic", {kPort}, true);
    graph.addValueConnection(UUID::random(), p2, a, "amount");
    graph.addValueConnection(UUID::random(), p1, a, "amount");
    logic->values.clear();
    graph.refreshValueRouting();
    EXPECT_EQ(logic->values, (decltype(logic->values){{"amount", std::nullopt}, {"amount", 1.0}, {"amount", 2.0}}));
}

TEST(GraphValueThreads, AValueProducedOffTheEngineThreadHopsThereWithItsValue) {
    DiagnosticLog log{std::nullopt};
    testing::ManualScheduler engine;
    // Makes the test thread the engine thread, so a delivery on the engine thread can be
    // recognised later by comparing thread ids.
    engine.becomeEngineThread();
    auto ring = DisplayBuffer::create(64);
    ProcessorGraph graph(ring, engine.scheduler(), engine.isOnEngineThread(), &log);
    auto constant = std::make_shared<GraphConstant>(1.0);
    auto target = std::make_shared<GraphProbe>("t", nullptr, std::vector<ValuePort>{kPort});
    const UUID k = UUID::random(), t = UUID::random();
    graph.addNode(k, ToolType::constant, constant, {});
    graph.addNode(t, ToolType::transpose, target, {});
    graph.addValueConnection(UUID::random(), k, t, "amount");
    target->values.clear();
    target->valueThreads.clear();

    // Joining ensures the notification has returned before the lists are read, so the reads do not
    // race with the producer. The values must still be empty then, because delivery waits for the
    // engine to run its pending work.
    std::thread producer([&] { constant->notifyValueChanged(42.0); });
    producer.join();
    EXPECT_TRUE(target->values.empty());
    engine.runPending();
    ASSERT_EQ(target->values.size(), 1u);
    // The producer's stored value is still 1.0, so receiving 42.0 proves that the notified value
    // travelled with the hop and was not read again on arrival.
    EXPECT_EQ(target->values[0].second, 42.0);
    EXPECT_EQ(target->valueThreads[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace qv

// --- notes cut off by edits ---------------------------------------------------------------

namespace qv {
namespace {

// Raises every note a semitone while enabled, as a tool whose output differs
// from its input; forgets nothing it could be asked to end.
class Raise final : public ToolProcessor {
public:
    Raise() : ToolProcessor(ToolType::transpose) {}
    void process(const MIDIEvent& e, ProcessorChain& chain) override {
        MIDIEvent out = e;
        // The mask 0xE0 matches 0x80 to 0x9F, so note-offs and note-ons shift alike and a release
        // still meets its press: 60 becomes 61 both times. Other messages pass unchanged.
        if (e.size == 3 && (e.bytes[0] & 0xE0) == 0x80) out.bytes[1] = static_cast<std::uint8_t>(e.bytes[1] + 1);
        chain.emit(out);
    }
};

// Renders an event as key and channel, for example "on 61/0". A note-on with velocity 0 reads as
// "off", and an event without bytes reads as "-", which is how a bare batch end shows up in the
// expectations.
std::string noteText(const MIDIEvent& e) {
    if (e.size != 3) return e.size <= 0 ? "-" : "other";
    const bool on = (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
    if (!on && (e.bytes[0] & 0xE0) != 0x80) return "other";
    return std::string(on ? "on " : "off ") + std::to_string(e.bytes[1]) + "/" + std::to_string(e.bytes[0] & 0x0F);
}

MIDIEvent key(bool on, std::uint8_t k, std::uint8_t channel = 0) {
    return MIDIEvent::shortMessage(static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel), k, on ? 100 : 0, 3, 0,
                                   true);
}

// A keyboard (`a`) into a raising tool (`b`) into a sink (`c`); a second
// keyboard `d` also plays into `b`.
class CutTest : public GraphTest {
protected:
    // Also called by hand inside a test to rebuild the same layout. That works only after the four
    // nodes are removed and raise is replaced, as the wire ids are constant and get reused.
    void SetUp() override {
        add(a, "A");
        graph.addNode(b, ToolType::transpose, raise, {});
        sink = add(c, "C");
        add(d, "D");
        graph.addConnection(ab, a, b);
        graph.addConnection(bc, b, c);
        graph.addConnection(db, d, b);
    }
    std::vector<std::string> heard() {
        std::vector<std::string> r;
        // Exchanging the list with an empty one means each call reports only what arrived since
        // the previous call.
        for (const auto& e : std::exchange(sink->received, {})) r.push_back(noteText(e));
        return r;
    }

    std::shared_ptr<Raise> raise = std::make_shared<Raise>();
    std::shared_ptr<GraphProbe> sink;
    const UUID ab = UUID::random(), bc = UUID::random(), db = UUID::random();
};

TEST_F(CutTest, EveryEditThatCutsAPathEndsItsNotesBelowTheCutOnce) {
    using V = std::vector<std::string>;
    // An empty list means nothing reached the sink at all, while "-" means a batch end arrived
    // without a note. The difference shows whether the path is still connected after the edit.
    const struct {
        const char* edit;
        std::function<void()> apply;
        V atEdit;     // what the sink hears from the edit itself
        V atRelease;  // and when the key then goes up
    } cases[] = {
        {"wire into the sink removed", [this] { graph.removeConnection(bc); }, {"off 61/0"}, {}},
        {"wire into the tool removed", [this] { graph.removeConnection(ab); }, {"off 61/0"}, {}},
        {"tool removed", [this] { graph.removeNode(b); }, {"off 61/0"}, {}},
        {"keyboard removed", [this] { graph.removeNode(a); }, {"off 61/0"}, {}},
        // The key's note-off then comes by unraised, or a second time: it
        // stops at the wire, whose batch still ends ("-").
        {"tool switched off", [this] { graph.setNodeEnabled(b, false); }, {"off 61/0"}, {"-"}},
        {"tool reset", [this] { graph.resetNode(b); }, {"off 61/0"}, {"-"}},
        {"everything reset", [this] { graph.resetAll(); }, {"off 61/0"}, {"-"}},
        {"tool switched from MIDI learn",
         [this] { graph.node(b)->chain->setNodeEnabledFromMIDILearn(false); },
         {"off 61/0"},
         {"-"}},
        {"keyboard switched off", [this] { graph.setNodeEnabled(a, false); }, {"off 61/0"}, {"-"}},
        {"other keyboard's wire removed", [this] { graph.removeConnection(db); }, {}, {"off 61/0"}},
        {"a switch to the same state", [this] { graph.setNodeEnabled(b, true); }, {}, {"off 61/0"}},
    };
    for (const auto& k : cases) {
        // Some cases have already removed a or b. Removing an absent id does nothing, so the loop
        // can name all four.
        for (const auto& id : {a, b, c, d}) graph.removeNode(id);
        // A fresh tool is needed because several cases leave the old one switched off.
        raise = std::make_shared<Raise>();
        SetUp();
        chain(a).emit(key(true, 60));
        EXPECT_EQ(heard(), V{"on 61/0"}) << k.edit;
        k.apply();
        EXPECT_EQ(heard(), k.atEdit) << k.edit;
        // Skipped when the edit removed the keyboard itself; its expected release list is then
        // empty.
        if (const auto* n = graph.node(a)) n->chain->emit(key(false, 60));
        EXPECT_EQ(heard(), k.atRelease) << k.edit;
        // Whichever way the note ended, no surviving wire may still count it, or a later cut would
        // send a second note-off.
        for (const auto& w : graph.connections()) EXPECT_TRUE(graph.wireNotes(w.id)->empty()) << k.edit;
    }
}

TEST_F(CutTest, WiresCountRepeatedNotesAndKeepThemThroughAllNotesOff) {
    using V = std::vector<std::string>;
    // The same note from both keyboards sounds twice below the tool: one cut
    // ends one of them, the other keyboard's release the other.
    chain(a).emit(key(true, 60));
    // With both keyboards holding 60, the wire into the sink counts key 61 twice on channel 0. The
    // two further notes use channel 3, the channel addressed by the controller messages below.
    chain(d).emit(key(true, 60));
    chain(d).emit(key(true, 62, 3));
    chain(d).emit(key(true, 64, 3));
    heard();
    graph.removeConnection(ab);
    EXPECT_EQ(heard(), V{"off 61/0"});
    chain(d).emit(key(false, 60));
    EXPECT_EQ(heard(), V{"off 61/0"});
    // A third release of 60 has no sounding note left to match, so it stops at the wire and only
    // the batch end comes through.
    chain(d).emit(key(false, 60));
    EXPECT_EQ(heard(), V{"-"});

    // A wire cannot know that all notes off (or any channel-mode message)
    // reaches a receiver that obeys it: a node below may swallow it. Its
    // notes still sound there, so the real note-off passes, and a cut still
    // ends what has not ended.
    for (const std::uint8_t controller : {120, 123, 124, 127}) {
        chain(d).emit(MIDIEvent::shortMessage(0xB3, controller, 0, 3, 0, true));
        EXPECT_EQ(heard(), V{"other"}) << int(controller);
    }
    chain(d).emit(key(false, 62, 3));
    EXPECT_EQ(heard(), V{"off 63/3"});
    // Of the two notes on channel 3, 63 was already released, so the cut ends just 65. The later
    // release of 64 passes the disabled tool unraised and finds nothing to end.
    graph.setNodeEnabled(b, false);
    EXPECT_EQ(heard(), V{"off 65/3"});
    chain(d).emit(key(false, 64, 3));
    EXPECT_EQ(heard(), V{"-"});
}

// A chord sent in one go (running status included) is read into its notes
// where it enters, so a wire counts each, and counts of any size.
TEST_F(GraphTest, AWireCountsEveryNoteOfAChordSentInOneGoAndAnyNumberOfNotes) {
    // These local ids hide the fixture's members of the same names, so the nodes here are separate
    // from the fixture's ids.
    const UUID a = UUID::random(), b = UUID::random(), ab = UUID::random();
    add(a, "A");
    const auto sink = add(b, "B");
    graph.addConnection(ab, a, b);
    // Counts only messages with status 0x80 and empties the sink's list as it goes, so the later
    // size check starts from zero.
    const auto offs = [&] {
        int n = 0;
        for (const auto& e : std::exchange(sink->received, {}))
            if (e.size == 3 && (e.bytes[0] & 0xF0) == 0x80) ++n;
        return n;
    };
    const auto enter = [&](std::vector<std::uint8_t> bytes) {
        readMIDIEvents(bytes, 0, true, [&](MIDIEvent&& e) { chain(a).emit(e); });
    };
    // The last pair has no status byte and takes the 0x90 before it, so this yields three
    // note-ons: 60, 64 and 67.
    enter({0x90, 60, 100, 0x90, 64, 100, 67, 100});
    for (const std::uint8_t k : {60, 64, 67, 72}) chain(a).emit(key(false, k));
    EXPECT_EQ(offs(), 3);  // 72 never sounded
    EXPECT_TRUE(graph.wireNotes(ab)->empty());

    // A chord's note-offs in one go pass, counted; the cut then has nothing to end.
    chain(a).emit(key(true, 60));
    chain(a).emit(key(true, 61));
    // One status byte covers both releases. Together with the two presses above, the sink has four
    // events.
    enter({0x80, 60, 0, 61, 0});
    EXPECT_EQ(sink->received.size(), 4u);
    EXPECT_TRUE(graph.wireNotes(ab)->empty());

    // Goes past 255, so a count held in a single byte would wrap and lose note-offs.
    for (int i = 0; i < 300; ++i) chain(a).emit(key(true, 60));
    sink->received.clear();
    for (int i = 0; i < 300; ++i) chain(a).emit(key(false, 60));
    EXPECT_EQ(offs(), 300);
}

// A key struck again and again without a note-off (a drum pad) is cut with
// a bounded number of note-offs, however often it was struck; the note-offs
// that do come still pass, each of them.
TEST_F(CutTest, ACutEndsAKeyStruckOftenWithABoundedNumberOfNoteOffs) {
    for (int i = 0; i < 1000; ++i) chain(a).emit(key(true, 60));
    // The second key stays below the limit, so the cut must end it exactly three times, while the
    // key struck 1000 times is held to kCutNotesPerKey.
    for (int i = 0; i < 3; ++i) chain(a).emit(key(true, 70));
    heard();
    graph.setNodeEnabled(b, false);
    std::map<std::string, std::uint32_t> offs;
    for (const auto& text : heard()) ++offs[text];
    EXPECT_EQ(offs, (std::map<std::string, std::uint32_t>{{"off 61/0", kCutNotesPerKey}, {"off 71/0", 3}}));
    // The wire's count is cleared completely even though fewer note-offs were sent than there were
    // presses.
    EXPECT_TRUE(graph.wireNotes(bc)->empty());

    // Passed on unchanged while off: 1000 presses, 1000 releases.
    for (int i = 0; i < 1000; ++i) chain(a).emit(key(true, 50));
    // The limit applies to cuts and not to releases that are actually played. The tool is still
    // off, so key 50 arrives as 50 and not as 51.
    for (int i = 0; i < 1000; ++i) chain(a).emit(key(false, 50));
    offs.clear();
    for (const auto& text : heard()) ++offs[text];
    EXPECT_EQ(offs["off 50/0"], 1000u);
}

}  // namespace
}  // namespace qv
