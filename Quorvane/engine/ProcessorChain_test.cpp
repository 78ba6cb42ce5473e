/*
 * Checks which events get into a node and out of it and are counted, how control changes drive
 * learned bindings, and which thread the work runs on. The ChainTest fixture keeps its chain on
 * the test thread, where a hop fails the test, and watches three outlets: the recorder's calls,
 * the exit handler's events and the display ring. The thread tests use a hand-pumped or a real
 * engine thread and compare what has happened before and after its blocks run. Bindings live in a
 * process-wide store, so the fixture clears its node's after each test.
 */
#include "Quorvane/engine/ProcessorChain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/PassthroughProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/engine/testing/FakeEngineThread.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"

namespace qv {
namespace {

using Mode = MIDILearnTriggerMode;

// Records what the chain asks of it; passes events on like the defaults.
class RecordingProcessor : public ToolProcessor {
public:
    RecordingProcessor() : ToolProcessor(ToolType::transpose) {}
    void process(const MIDIEvent& e, ProcessorChain& chain) override {
        processed.push_back(e);
        chain.emit(e);
    }
    void processBypassed(const MIDIEvent& e, ProcessorChain& chain) override {
        bypassed.push_back(e);
        ToolProcessor::processBypassed(e, chain);
    }
    // An empty value is logged as none, and std::to_string prints six decimals, which is why the
    // expected texts read like rate=80.000000.
    void setValue(std::optional<double> v, std::string_view port) override {
        calls.push_back("set " + std::string(port) + "=" + (v ? std::to_string(*v) : "none"));
    }
    void trigger(std::string_view port) override { calls.push_back("trigger " + std::string(port)); }

    std::vector<MIDIEvent> processed, bypassed;
    std::vector<std::string> calls;
};

class FakeConstant final : public ValueProducerProcessor {
public:
    FakeConstant() : ValueProducerProcessor(ToolType::constant) {}
    double currentValue() const override { return 0.75; }
};

class FakeGenerator final : public GeneratorProcessor {
public:
    FakeGenerator() : GeneratorProcessor(ToolType::timingClock) {}
};

// The channel goes into the low four bits of the status byte: channel 9 gives 0xB9. Size 3, time
// stamp 0 and the end-of-batch mark are fixed, so each call is a complete batch.
MIDIEvent cc(std::uint8_t controller, std::uint8_t value, std::uint8_t channel = 0) {
    return MIDIEvent::shortMessage(static_cast<std::uint8_t>(0xB0 | channel), controller, value, 3, 0, true);
}

// A chain on the test thread, which counts as its engine thread.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override { makeChain(std::make_shared<RecordingProcessor>()); }
    void TearDown() override { removeAllMIDILearnBindings(node); }

    // Replaces processor and chain together; a second call in one test starts the counters at zero
    // again but keeps the node id, its bindings, the display ring and whatever exited already
    // holds.
    void makeChain(std::shared_ptr<ToolProcessor> p) {
        processor = p;
        chain = ProcessorChain::create(
            node, std::move(p), display, [] { return true; },
            [](std::function<void()>) { FAIL() << "no hop expected"; });
        chain->setMessageDidExit([this](const MIDIEvent& e) { exited.push_back(e); });
    }
    // Valid only while the current processor is the RecordingProcessor from SetUp, since the cast
    // is unchecked: tests that give makeChain another kind must not call it.
    RecordingProcessor& recorder() { return static_cast<RecordingProcessor&>(*processor); }
    void bind(std::string port, std::uint8_t controller, Mode mode, double low = 0, double high = 1) {
        setMIDILearnBinding({controller, std::move(port), low, high, mode}, node);
    }
    // Empties the whole ring and keeps one kind of event; the others are lost, so a test can't ask
    // for a second kind from the same stretch of events.
    template <typename Case>
    std::vector<Case> drained() {
        std::vector<Case> out;
        for (const auto& e : display->drain())
            if (auto c = e.as<Case>()) out.push_back(*c);
        return out;
    }

    const UUID node = UUID::random();
    std::shared_ptr<DisplayBuffer> display = DisplayBuffer::create(kDisplayBufferCapacity);
    std::shared_ptr<ToolProcessor> processor;
    std::shared_ptr<ProcessorChain> chain;
    std::vector<MIDIEvent> exited;
};

TEST_F(ChainTest, EmitDropsOnlyPlaceholdersThatDoNotEndABatch) {
    struct Case {
        const char* what;
        MIDIEvent event;
        bool always;
        bool delivered;
    };
    const Case cases[] = {
        {"placeholder mid-batch", MIDIEvent::placeholder(5, false), false, false},
        {"placeholder ending a batch", MIDIEvent::placeholder(5, true), false, true},
        {"message mid-batch", MIDIEvent::shortMessage(0x90, 60, 1, 3, 5, false), false, true},
        {"emitAlways placeholder mid-batch", MIDIEvent::placeholder(5, false), true, true},
        {"emitAlways placeholder ending a batch", MIDIEvent::placeholder(5, true), true, true},
    };
    for (const auto& c : cases) {
        makeChain(std::make_shared<PassthroughProcessor>());
        exited.clear();
        if (c.always)
            chain->emitAlways(c.event);
        else
            chain->emit(c.event);
        EXPECT_EQ(chain->messagesOut(), c.delivered ? 1 : 0) << c.what;
        EXPECT_EQ(exited, c.delivered ? std::vector{c.event} : std::vector<MIDIEvent>{}) << c.what;
    }
}

TEST_F(ChainTest, EmitWithoutExitHandlerIsCountedAndDropped) {
    chain->setMessageDidExit(nullptr);
    chain->emit(cc(1, 2));
    EXPECT_EQ(chain->messagesOut(), 1);
}

TEST_F(ChainTest, ReceiveProcessesWhenEnabledAndBypassesTransparentlyWhenDisabled) {
    const auto note = MIDIEvent::shortMessage(0x90, 60, 100, 3, 11, true);
    chain->receive(note);
    processor->setEnabled(false);
    chain->receive(note);
    chain->receive(MIDIEvent::placeholder(12, false));
    processor->setEnabled(true);
    chain->receive(note);

    EXPECT_EQ(recorder().processed, (std::vector{note, note}));
    EXPECT_EQ(recorder().bypassed.size(), 2u);
    EXPECT_EQ(exited, (std::vector{note, note, note}));  // the mid-batch placeholder leaves no trace
    // Four went in, but only the three notes came out: the bypassed placeholder was counted on the
    // way in, then dropped by emit without being counted.
    EXPECT_EQ(chain->messagesIn(), 4);
    EXPECT_EQ(chain->messagesOut(), 3);
}

// With range 20 to 80, value 127 gives 20 + 60 * 127 / 127 = 80 and value 0 gives 20. The last
// value is remembered regardless of channel, so 127 on channel 9 is a repeat; controller 75 has no
// binding.
TEST_F(ChainTest, ContinuousBindingScalesIntoItsRangeOncePerChangeOnEveryChannel) {
    bind("rate", 74, Mode::continuous, 20, 80);
    chain->receive(cc(74, 127, 0));
    chain->receive(cc(74, 127, 9));  // same value from another channel: no effect
    chain->receive(cc(74, 0, 15));
    chain->receive(cc(75, 64));  // another controller
    EXPECT_EQ(recorder().calls, (std::vector<std::string>{"set rate=80.000000", "set rate=20.000000"}));
    EXPECT_EQ(drained<DisplayEvent::CCValue>(),
              (std::vector<DisplayEvent::CCValue>{{node, "rate", 80.0, "CC 74"}, {node, "rate", 20.0, "CC 74"}}));
    EXPECT_EQ(recorder().processed.size(), 4u) << "bound events still reach the processor";

    // An inverted range inverts the controller.
    bind("depth", 10, Mode::continuous, 1, 0);
    // The chain has already cached its bindings by now, so this also needs the store change to
    // make it read them again. The value is 1 + (0 - 1) * 127 / 127 = 0.
    chain->receive(cc(10, 127));
    EXPECT_EQ(recorder().calls.back(), "set depth=0.000000");
}

// Each rejected event fails one test: 0x90 is a note-on, the 0xB0 message has just two bytes, and
// 0xAF lies one below the control-change range 0xB0 to 0xBF. The accepted one has status 0xB3.
TEST_F(ChainTest, OnlyThreeByteControlChangesCount) {
    bind("rate", 7, Mode::continuous);
    chain->receive(MIDIEvent::shortMessage(0x90, 7, 100, 3));
    chain->receive(MIDIEvent::shortMessage(0xB0, 7, 0, 2));
    chain->receive(MIDIEvent::shortMessage(0xAF, 7, 100, 3));
    EXPECT_TRUE(recorder().calls.empty());
    chain->receive(cc(7, 100, 3));
    EXPECT_EQ(recorder().calls.size(), 1u);
}

TEST_F(ChainTest, ContinuousIsEnabledBindingSwitchesAtHalf) {
    bind("isEnabled", 7, Mode::continuous, 0, 1);
    processor->setEnabled(false);
    chain->receive(cc(7, 64));  // 64 / 127 = 0.504
    EXPECT_TRUE(processor->isEnabled());
    chain->receive(cc(7, 63));
    EXPECT_FALSE(processor->isEnabled());
    chain->receive(cc(7, 63));  // a repeat does nothing at all
    EXPECT_EQ(drained<DisplayEvent::NodeEnabledChanged>(),
              (std::vector<DisplayEvent::NodeEnabledChanged>{{node, true}, {node, false}}));
    EXPECT_TRUE(recorder().calls.empty());
}

// Momentary fires when the value rises to 64 or more from below: in 127, 100, 63, 64 the 100 is
// still held and 63 lets go, so 127 and 64 fire. Toggle fires on each change, whatever the value:
// in 127, 0, 0, 127 only the second 0 is silent, and 5, 5, 5 fires once.
TEST_F(ChainTest, TriggerModesFireOnTheRightValues) {
    struct Case {
        Mode mode;
        std::vector<std::uint8_t> values;
        int fires;
    };
    for (const auto& c : {Case{Mode::momentary, {0, 127, 127, 0, 100}, 2}, Case{Mode::momentary, {127}, 1},
                          Case{Mode::momentary, {127, 100, 63, 64}, 2}, Case{Mode::toggle, {127, 0, 0, 127}, 3},
                          Case{Mode::toggle, {5, 5, 5}, 1}}) {
        // Fixture calls by hand give each case a new recorder and clear the binding with its
        // learned value. Without that the second case's single 127 would follow the first case's
        // closing 100 and count as still held.
        SetUp();
        bind("record", 64, c.mode);
        for (auto v : c.values) chain->receive(cc(64, v));
        EXPECT_EQ(static_cast<int>(recorder().calls.size()), c.fires);
        EXPECT_EQ(static_cast<int>(drained<DisplayEvent::RuntimeRefresh>().size()), c.fires);
        for (const auto& call : recorder().calls) EXPECT_EQ(call, "trigger record");
        TearDown();
    }
}

TEST_F(ChainTest, MomentaryIsEnabledBindingFlipsTheNode) {
    bind("isEnabled", 20, Mode::momentary);
    chain->receive(cc(20, 127));
    EXPECT_FALSE(processor->isEnabled());
    chain->receive(cc(20, 0));
    chain->receive(cc(20, 127));  // a disabled node still hears its bindings
    EXPECT_TRUE(processor->isEnabled());
}

// Bound as zeta, alpha, mid but applied as alpha, mid, zeta, so the outcome doesn't depend on the
// order of learning. The same 127 becomes a trigger, 127 in the range 0 to 127, and 1 in the range
// 0 to 1.
TEST_F(ChainTest, BindingsSharingAControllerApplyInPortIDOrder) {
    bind("zeta", 1, Mode::continuous);
    bind("alpha", 1, Mode::momentary);
    bind("mid", 1, Mode::continuous, 0, 127);
    chain->receive(cc(1, 127));
    EXPECT_EQ(recorder().calls, (std::vector<std::string>{"trigger alpha", "set mid=127.000000", "set zeta=1.000000"}));
}

TEST_F(ChainTest, SwitchingOffThroughLearnForgetsTheNodesLearnedValues) {
    bind("rate", 30, Mode::continuous, 0, 127);
    bind("isEnabled", 31, Mode::momentary);
    chain->receive(cc(30, 90));
    chain->receive(cc(31, 127));  // switches the node off
    ASSERT_FALSE(processor->isEnabled());
    EXPECT_EQ(midiLearnLiveValue(node, "rate"), std::nullopt);
    EXPECT_EQ(midiLearnLiveValue(node, "isEnabled"), 127) << "the switch's own value stays";
    // The same 90 again would normally be dropped as a repeat; it counts as new because switching
    // off forgot it, and it is applied although the node is off.
    chain->receive(cc(30, 90));
    EXPECT_EQ(recorder().calls, (std::vector<std::string>{"set rate=90.000000", "set rate=90.000000"}));
}

// Wires from a producer that is off must carry 0, so switching off feeds 0 and switching on feeds
// the current value 0.75. The middle call changes nothing and feeds nothing.
TEST_F(ChainTest, SwitchingAValueProducerFeedsZeroWhileOff) {
    auto constant = std::make_shared<FakeConstant>();
    std::vector<double> fed;
    constant->setOnValueChanged([&](double v) { fed.push_back(v); });
    makeChain(constant);
    chain->setNodeEnabledFromMIDILearn(false);
    chain->setNodeEnabledFromMIDILearn(false);  // already off: nothing
    chain->setNodeEnabledFromMIDILearn(true);
    EXPECT_EQ(fed, (std::vector{0.0, 0.75}));
}

TEST(ProcessorChainThreads, ForeignCallsRunOnlyInsideTheScheduler) {
    testing::ManualScheduler engine;
    auto chain = ProcessorChain::create(UUID::random(), std::make_shared<PassthroughProcessor>(), nullptr,
                                        engine.isOnEngineThread(), engine.scheduler());
    std::vector<MIDIEvent> exited;
    bool exitedOnEngine = true;
    auto onEngine = engine.isOnEngineThread();
    chain->setMessageDidExit([&](const MIDIEvent& e) {
        exitedOnEngine = exitedOnEngine && onEngine();
        exited.push_back(e);
    });
    const auto a = MIDIEvent::shortMessage(0xF8, 0, 0, 1, 1, true);
    const auto b = MIDIEvent::fromBytes(std::vector<std::uint8_t>{0xF0, 1, 2, 3, 0xF7}, 2, true);
    // The calls come from one foreign thread, so the scheduler must hold them in this order: a, b,
    // placeholder. b has five bytes, more than fit inline, and has to survive the hop whole.
    std::thread timer([&] {
        chain->emit(a);
        chain->receive(b);
        chain->emitAlways(MIDIEvent::placeholder(3, false));
    });
    timer.join();
    EXPECT_TRUE(exited.empty());
    // The counters move when the block runs on the engine thread, not when the call is made.
    EXPECT_EQ(chain->messagesIn() + chain->messagesOut(), 0);
    EXPECT_EQ(engine.pendingCount(), 3u);

    engine.runPending();
    EXPECT_EQ(exited, (std::vector{a, b, MIDIEvent::placeholder(3, false)}));
    EXPECT_TRUE(exitedOnEngine);
    EXPECT_EQ(chain->messagesIn(), 1);
    EXPECT_EQ(chain->messagesOut(), 3);
}

TEST(ProcessorChainThreads, RunOnEngineThreadRunsInPlaceThereAndSchedulesElsewhere) {
    testing::ManualScheduler engine;
    auto chain = ProcessorChain::create(UUID::random(), std::make_shared<PassthroughProcessor>(), nullptr,
                                        engine.isOnEngineThread(), engine.scheduler());
    std::vector<std::string> ran;
    EXPECT_FALSE(chain->isOnEngineThread());
    chain->runOnEngineThread([&] { ran.push_back("foreign"); });
    EXPECT_TRUE(ran.empty());
    engine.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"foreign"}));

    engine.becomeEngineThread();
    EXPECT_TRUE(chain->isOnEngineThread());
    chain->runOnEngineThread([&] { ran.push_back("inline"); });
    // scheduleOnEngineThread defers even on the engine thread itself, whereas runOnEngineThread
    // runs in place; so later is absent until the blocks are pumped.
    chain->scheduleOnEngineThread([&] { ran.push_back("later"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"foreign", "inline"}));
    engine.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"foreign", "inline", "later"}));
}

TEST(ProcessorChainThreads, ChainGoneBeforeItsBlockRunsDropsTheEvent) {
    testing::ManualScheduler engine;
    auto processor = std::make_shared<PassthroughProcessor>();
    auto chain =
        ProcessorChain::create(UUID::random(), processor, nullptr, engine.isOnEngineThread(), engine.scheduler());
    int exits = 0;
    chain->setMessageDidExit([&](const MIDIEvent&) { ++exits; });
    chain->emit(MIDIEvent::shortMessage(0x90, 1, 1, 3));  // the test thread is foreign until runPending
    std::weak_ptr<ProcessorChain> weak = chain;
    chain.reset();
    EXPECT_TRUE(weak.expired()) << "a scheduled block must not keep the chain alive";
    engine.runPending();
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(processor.use_count(), 1) << "the chain released its processor";
}

// Each chain answers "am I on my engine thread" for its own studio: a call
// made on another studio's engine thread hops to the owner.
TEST(ProcessorChainThreads, CallsFromAnotherEnginesThreadHopToTheOwningEngine) {
    testing::FakeEngineThread studioA, studioB;
    auto chain = ProcessorChain::create(UUID::random(), std::make_shared<PassthroughProcessor>(), nullptr,
                                        studioA.isOnEngineThread(), studioA.scheduler());
    std::vector<std::thread::id> exitThreads;
    chain->setMessageDidExit([&](const MIDIEvent&) { exitThreads.push_back(std::this_thread::get_id()); });

    // Studio B's thread is an engine thread too, but not this chain's, so its call must be queued
    // for A. The second call is already on A and runs in place.
    studioB.runAndWait([&] { chain->receive(MIDIEvent::shortMessage(0x90, 60, 1, 3, 0, true)); });
    studioA.runAndWait([&] { chain->receive(MIDIEvent::shortMessage(0x80, 60, 0, 3, 0, true)); });
    studioA.flush();
    EXPECT_EQ(exitThreads, (std::vector{studioA.threadID(), studioA.threadID()}));
}

TEST(ProcessorChainThreads, ManyEmittersAllArriveOnTheEngineThread) {
    testing::FakeEngineThread engine;
    auto display = DisplayBuffer::create(kDisplayBufferCapacity);
    auto chain = ProcessorChain::create(UUID::random(), std::make_shared<PassthroughProcessor>(), display,
                                        engine.isOnEngineThread(), engine.scheduler());
    int delivered = 0;  // only touched on the engine thread
    bool allOnEngine = true;
    chain->setMessageDidExit([&](const MIDIEvent&) {
        allOnEngine = allOnEngine && engine.isCurrent();
        ++delivered;
    });
    // Four threads of 500 rounds make 2000 emitted events and 2000 refreshes. The ring must have
    // room for all 2000 until it is drained, or the last check fails.
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t)
        emitters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                chain->emit(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
                chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
            }
        });
    for (auto& t : emitters) t.join();
    engine.flush();
    // delivered and allOnEngine are plain variables, so they are read where they are written, on
    // the engine thread.
    engine.runAndWait([&] {
        EXPECT_EQ(delivered, kThreads * kEach);
        EXPECT_TRUE(allOnEngine);
    });
    EXPECT_EQ(chain->messagesOut(), kThreads * kEach);
    EXPECT_EQ(display->drain().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(ProcessorChainOwnership, GeneratorHoldsItsChainWeaklySoARemovedNodeIsFreed) {
    auto generator = std::make_shared<FakeGenerator>();
    auto chain = ProcessorChain::create(
        UUID::random(), generator, nullptr, [] { return true; }, nullptr);
    generator->setEngineChain(chain);
    EXPECT_EQ(generator->engineChain(), chain);
    std::weak_ptr<ProcessorChain> weak = chain;
    chain.reset();  // the graph removed the node
    EXPECT_TRUE(weak.expired());
    // Once the chain is gone, engineChain gives null, so a generator's late timer has to test it
    // before use.
    EXPECT_EQ(generator->engineChain(), nullptr);
    EXPECT_EQ(generator.use_count(), 1);
}

}  // namespace
}  // namespace qv
