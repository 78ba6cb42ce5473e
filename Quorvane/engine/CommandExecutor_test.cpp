/*
 * Sends commands through a started engine thread and checks what reaches the graph, the registry,
 * the display buffer and the processors. Small processors defined here count or record their
 * calls, and a factory supplies them wherever a command brings none. The fixture's run executes a
 * command on the engine thread and comes back when it is done, so a test can read the counters
 * straight afterwards; the graph itself is read through onEngine. A last test covers the text form
 * of virtual port IDs on its own, with no engine.
 */
#include "Quorvane/engine/CommandExecutor.h"
#include "Quorvane/engine/testing/RunOnEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/InputToolOperations.h"
#include "Quorvane/engine/MessageListCapture.h"
#include "Quorvane/engine/NoteToolOperations.h"
#include "Quorvane/engine/ProcessorFactory.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/engine/VirtualPortID.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using C = EngineCommand;

// Lives at namespace scope because Probe hands out a span that points to it. Its ID, "amount", is
// the port the value wires below aim at.
const ValuePort kAmount{"amount", "Amount", {0.0, 127.0}};

// Records resets, imported configuration and port values. It implements none of the operations
// interfaces, so whatever tool type it is given, it plays the node of another kind.
class Probe final : public ToolProcessor {
public:
    explicit Probe(ToolType type = ToolType::transpose) : ToolProcessor(type) {}
    void reset() override { ++resets; }
    void importConfig(const ConfigData& data) override { imported = data; }
    void setValue(std::optional<double> value, std::string_view port) override {
        values.emplace_back(std::string(port), value);
    }
    std::span<const ValuePort> valuePorts() const override { return {&kAmount, 1}; }
    int resets = 0;
    std::optional<ConfigData> imported;
    std::vector<std::pair<std::string, std::optional<double>>> values;
};

// Its value differs from the 0.0 sent for a disabled producer, so a test can tell the two
// announcements apart.
class Constant final : public ValueProducerProcessor {
public:
    Constant() : ValueProducerProcessor(ToolType::constant) {}
    double currentValue() const override { return 42.0; }
};

// Offers the capture interface but discards what it is given; the tests only follow its entry in
// the registry.
class MessageListStandIn final : public ToolProcessor, public MessageListCapture {
public:
    MessageListStandIn() : ToolProcessor(ToolType::messageList) {}
    void capture(std::span<const std::uint8_t>, std::uint64_t, std::string_view) override {}
};

// A timing clock that only counts; its saved flag says it was running.
class Clock final : public GeneratorProcessor, public TimingClockOperations {
public:
    Clock() : GeneratorProcessor(ToolType::timingClock) {}
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    // Gives the flag and clears it in one step: the first call answers true, the next false.
    bool takeWasRunning() override { return std::exchange(wasRunning, false); }
    void start() override {
        ++starts;
        // Noted at the moment of starting, which lets a test see that the chains were built before
        // and not after.
        chainAtStart = static_cast<bool>(outputChain());
    }
    void stop() override { ++stops; }
    void reset() override { ++resets; }
    bool wasRunning = true;
    int starts = 0, stops = 0, resets = 0;
    bool chainAtStart = false;
};

class ChordDetector final : public ToolProcessor, public ChordDetectorOperations {
public:
    ChordDetector() : ToolProcessor(ToolType::chordDetector) {}
    void clear() override { ++clears; }
    int clears = 0;
};

class Factory final : public ProcessorFactory {
public:
    std::shared_ptr<ToolProcessor> makeProcessor(ToolType type) const override {
        switch (type) {
            case ToolType::messageList: return std::make_shared<MessageListStandIn>();
            case ToolType::timingClock: return std::make_shared<Clock>();
            case ToolType::constant: return std::make_shared<Constant>();
            case ToolType::chordDetector: return std::make_shared<ChordDetector>();
            // Other types get a Probe carrying that type, so the graph can hold a node of any
            // kind.
            default: return std::make_shared<Probe>(type);
        }
    }
};

class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest() : log(std::nullopt), engine(EngineThread::create(std::make_shared<Factory>(), &log)) {
        // An EXPECT, because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(engine->start());
    }
    ~ExecutorTest() override { (void)engine->stop(); }

    // Callers pass lambdas that capture locals by reference and use the result at once, so this
    // must not return before f has run on the engine thread.
    template <typename F>
    auto onEngine(F f) {
        return testing::runOnEngine(*engine, std::move(f));
    }
    void run(C command) {
        onEngine([&] { engine->execute(command); });
    }
    // The box and the caller share one processor, so the test keeps a direct view of what the
    // graph's node receives. Without p a default-constructed one is used.
    template <typename P>
    std::shared_ptr<P> add(const UUID& id, ToolType type, std::shared_ptr<P> p = nullptr) {
        if (!p) p = std::make_shared<P>();
        run(C::AddNode{type, id, {}, std::make_shared<C::ProcessorBox>(C::ProcessorBox{p})});
        return p;
    }
    ProcessorGraph& graph() { return *engine->graph(); }
    // Draining empties the buffer, so events of other kinds are lost too. Called with its result
    // ignored, it clears away what the set-up has posted.
    template <typename Case>
    std::vector<Case> drained() {
        std::vector<Case> out;
        for (auto& e : engine->displayBuffer()->drain())
            if (auto* c = e.as<Case>()) out.push_back(*c);
        return out;
    }

    // Declared before the engine, which holds its address: members are destroyed in reverse order,
    // so the log outlives the fixture's hold on the engine.
    DiagnosticLog log;
    std::shared_ptr<EngineThread> engine;
};

// The import reaching this probe shows that commands act on the boxed processor and not on one
// from the factory; comparing the pointers confirms it.
TEST_F(ExecutorTest, AddNodeUsesTheBoxedProcessorItself) {
    const UUID id = UUID::random();
    auto probe = add<Probe>(id, ToolType::transpose);
    run(C::ApplyToolConfigData{id, ConfigData{'{', '}'}, false});
    EXPECT_EQ(probe->imported, (ConfigData{'{', '}'}));
    EXPECT_EQ(onEngine([&] { return graph().node(id)->processor.get(); }), probe.get());
}

TEST_F(ExecutorTest, MessageListRegistryFollowsAddAndRemove) {
    const UUID list = UUID::random();
    run(C::RemoveNode{list});  // never added: harmless
    // The null box makes the factory supply the processor.
    run(C::AddNode{ToolType::messageList, list, {}, nullptr});
    EXPECT_NE(engine->messageListProcessor(list), nullptr);
    run(C::RemoveNode{list});
    EXPECT_EQ(engine->messageListProcessor(list), nullptr);
}

TEST_F(ExecutorTest, DisablingAValueProducerMakesItsWiresCarryZero) {
    const UUID source = UUID::random(), target = UUID::random();
    add<Constant>(source, ToolType::constant);
    auto probe = add<Probe>(target, ToolType::transpose);
    run(C::AddValueConnection{UUID::random(), source, target, "amount"});
    // Adding the wire may already have delivered a value; only what follows should count.
    probe->values.clear();
    run(C::SetNodeEnabled{source, false});
    run(C::SetNodeEnabled{source, true});
    // At least two, since the number of deliveries is not fixed. Only the last two are checked: 0
    // from disabling, then 42 from enabling again.
    ASSERT_GE(probe->values.size(), 2u);
    EXPECT_EQ(probe->values[probe->values.size() - 2].second, 0.0);
    EXPECT_EQ(probe->values.back().second, 42.0);
}

// The probe is no generator, so starting leaves its resets at 0 and stopping brings them to 1. The
// clock commands have no such fallback, and the count stays at 1.
TEST_F(ExecutorTest, GeneratorRunningOnOtherKindsResetsOnlyWhenStopping) {
    const UUID id = UUID::random();
    auto probe = add<Probe>(id, ToolType::arp);
    run(C::SetGeneratorRunning{id, true});
    EXPECT_EQ(probe->resets, 0);
    run(C::SetGeneratorRunning{id, false});
    EXPECT_EQ(probe->resets, 1);
    run(C::SetTimingClockRunning{id, true});  // not a clock: nothing
    run(C::SetTimingClockRunning{id, false});
    EXPECT_EQ(probe->resets, 1);
}

TEST_F(ExecutorTest, ClearingALearnedValueOfAMissingNodeStillForgetsIt) {
    // This ID is not added to the graph, so only the step that works without a node can make the
    // value disappear.
    const UUID gone = UUID::random();
    recordMIDILearnLiveValue(5, gone, "amount");
    run(C::ClearMIDILearnLiveValue{gone, "amount"});
    EXPECT_FALSE(midiLearnLiveValue(gone, "amount"));
}

TEST_F(ExecutorTest, RebuildChainsResumesASavedClockOnceAndStartAllResumesNothing) {
    const UUID id = UUID::random();
    C::GraphSnapshot snapshot;
    snapshot.nodes.push_back({id, ToolType::timingClock, {}, {}, true, std::nullopt});
    run(C::LoadGraph{snapshot});
    // The plain pointer stays good because the graph keeps the node, and with it the processor,
    // until the test ends.
    auto* clock = dynamic_cast<Clock*>(onEngine([&] { return graph().node(id)->processor.get(); }));
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->starts, 0);  // a load restarts nothing
    // The flag begins as true, so the first rebuild starts the clock and clears it, and the second
    // finds false: one start in all.
    run(C::RebuildChains{});
    run(C::RebuildChains{});
    EXPECT_EQ(clock->starts, 1);
    EXPECT_TRUE(clock->chainAtStart);
    EXPECT_FALSE(clock->wasRunning);

    // Raised again so that StartAll would have something to resume if it looked; starts staying at
    // 1 shows that it does not.
    clock->wasRunning = true;
    run(C::StopAll{});
    // One and not two: the reset that opens the load ran before this clock was made.
    EXPECT_EQ(clock->resets, 1);
    run(C::StartAll{});
    EXPECT_EQ(clock->starts, 1);
}

TEST_F(ExecutorTest, LoadGraphDropsDanglingWiresUsesDefaultSizesAndMakesNewProcessors) {
    const UUID a = UUID::random(), b = UUID::random();
    // Uses an ID that is also in the snapshot, to show that a matching ID and type do not save the
    // old processor.
    auto old = add<Probe>(a, ToolType::transpose);
    C::GraphSnapshot snapshot;
    snapshot.nodes.push_back({a, ToolType::transpose, {10, 20}, {999, 999}, false, ConfigData{'x'}});
    snapshot.nodes.push_back({b, ToolType::messageList, {}, {1, 1}, true, std::nullopt});
    snapshot.nodes.push_back({b, ToolType::messageList, {}, {1, 1}, true, std::nullopt});  // repeated id
    snapshot.connections.push_back({UUID::random(), a, b});
    // Its target is in no node of the snapshot, so of the two wires only the one from a to b
    // remains.
    snapshot.connections.push_back({UUID::random(), a, UUID::random()});
    run(C::LoadGraph{snapshot});

    onEngine([&] {
        EXPECT_EQ(graph().connections().size(), 1u);
        // Node b is listed twice in the snapshot but appears once in the order, and the registry
        // count below is 1 as well.
        EXPECT_EQ(graph().nodeOrder(), (std::vector<UUID>{a, b}));
        const auto* na = graph().node(a);
        EXPECT_EQ(na->size, defaultNodeSize(ToolType::transpose));
        EXPECT_EQ(graph().node(b)->size, defaultNodeSize(ToolType::messageList));
        EXPECT_NE(na->processor.get(), old.get());
        EXPECT_FALSE(na->processor->isEnabled());
        EXPECT_EQ(dynamic_cast<Probe&>(*na->processor).imported, ConfigData{'x'});
        return 0;
    });
    // A lower bound, because both steps may reset the processor.
    EXPECT_GE(old->resets, 1);  // reset by the load, then by its removal
    EXPECT_EQ(engine->messageListCount(), 1u);
}

// needsRebuild is true here, and a TopologyChanged event is taken as the sign of a rebuild.
// Earlier events are drained first, so an empty result means the command stopped at the missing
// node.
TEST_F(ExecutorTest, ApplyToolConfigDataForAMissingNodeDoesNothing) {
    (void)drained<DisplayEvent::TopologyChanged>();
    run(C::ApplyToolConfigData{UUID::random(), ConfigData{'{', '}'}, true});
    EXPECT_TRUE(drained<DisplayEvent::TopologyChanged>().empty());
}

// Events from adding the node are drained beforehand, which allows the comparison to demand
// exactly one refresh, carrying this node's ID.
TEST_F(ExecutorTest, ClearChordDetectorPostsOneRuntimeRefresh) {
    const UUID id = UUID::random();
    auto detector = add<ChordDetector>(id, ToolType::chordDetector);
    (void)drained<DisplayEvent::RuntimeRefresh>();
    run(C::ClearChordDetector{id});
    EXPECT_EQ(detector->clears, 1);
    EXPECT_EQ(drained<DisplayEvent::RuntimeRefresh>(), (std::vector<DisplayEvent::RuntimeRefresh>{{id}}));
}

// Tries both ends of the range and one step past the top: 2147483647 is read, 2147483648 is not.
// Eleven nines would fit in 64 bits but not in 32, and the longest text fits in neither. A lone
// sign, a leading space, trailing letters and empty text give no value.
TEST(VirtualPortID, ReadsSignedThirtyTwoBitDecimalTextOnly) {
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases{
        {"-12", -12},          {"+7", 7},          {"0", 0},        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN}, {"2147483648", {}}, {"12a", {}},     {"", {}},
        {"-", {}},             {" 1", {}},         {"99999999999", {}}, {"99999999999999999999999", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseVirtualPortID(text), expected) << text;
    // The key is plain decimal text with a sign only for negatives, so it can differ from the text
    // read: "+7" parses to 7, whose key has no plus.
    EXPECT_EQ(virtualPortKey(-12), "-12");
    EXPECT_EQ(virtualPortKey(5), "5");
}

}  // namespace
}  // namespace qv
