#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/testing/RunOnEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineDiagnostics.h"
#include "Quorvane/engine/MessageListCapture.h"
#include "Quorvane/engine/PassthroughProcessor.h"
#include "Quorvane/engine/ProcessorFactory.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "platform/base/testing/Eventually.h"
#include "platform/clock/HostClock.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/ThreadPriority.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Records what the engine does to it, from any thread.
class Recorder final : public ToolProcessor {
public:
    explicit Recorder(ToolType type = ToolType::transpose) : ToolProcessor(type) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override {
        {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        ToolProcessor::process(event, chain);
    }
    void reset() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            ++resets;
            hook = onReset;
        }
        if (hook) hook();
    }
    int resetCount() {
        std::lock_guard lock(mutex);
        return resets;
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    int resets = 0;
    std::function<void()> onReset;
};

class EngineMessageListStandIn final : public ToolProcessor, public MessageListCapture {
public:
    EngineMessageListStandIn() : ToolProcessor(ToolType::messageList) {}
    void capture(std::span<const std::uint8_t>, std::uint64_t, std::string_view) override {}
};

class TestFactory final : public ProcessorFactory {
public:
    std::shared_ptr<ToolProcessor> makeProcessor(ToolType type) const override {
        if (type == ToolType::messageList) return std::make_shared<EngineMessageListStandIn>();
        return std::make_shared<Recorder>(type);
    }
};

struct Engine {
    explicit Engine(bool start = true)
        : log(std::nullopt), engine(EngineThread::create(std::make_shared<TestFactory>(), &log)) {
        if (start) {
            EXPECT_TRUE(engine->start());
        }
    }
    ~Engine() { (void)engine->stop(); }

    // Runs the block on the engine thread and waits for it.
    template <typename F>
    auto onEngine(F f) {
        return testing::runOnEngine(*engine, std::move(f));
    }
    void execute(EngineCommand command) {
        onEngine([&] { engine->execute(command); });
    }
    std::shared_ptr<Recorder> addRecorder(const UUID& id, ToolType type = ToolType::transpose) {
        auto p = std::make_shared<Recorder>(type);
        execute(EngineCommand::AddNode{
            type, id, {}, std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{p})});
        return p;
    }

    DiagnosticLog log;
    std::shared_ptr<EngineThread> engine;
};

bool waitFor(const std::function<bool()>& condition) {
    return test_support::eventually(condition);
}

TEST(EngineThread, AnswersWhetherTheCallerIsAnEngineThread) {
    Engine a, b;
    EXPECT_FALSE(EngineThread::isOnEngineThread());
    EXPECT_FALSE(a.engine->isOnThisEngineThread());
    EXPECT_TRUE(a.onEngine([] { return EngineThread::isOnEngineThread(); }));
    // Every engine thread answers true; only its own answers for this studio.
    EXPECT_TRUE(b.onEngine([] { return EngineThread::isOnEngineThread(); }));
    EXPECT_FALSE(b.onEngine([&] { return a.engine->isOnThisEngineThread(); }));
    EXPECT_TRUE(a.onEngine([&] { return a.engine->isOnThisEngineThread(); }));
}

TEST(EngineThread, ChainCalledFromAnotherStudiosThreadRunsOnItsOwn) {
    Engine a, b;
    const UUID id = UUID::random();
    auto recorder = a.addRecorder(id);
    const auto aThread = a.onEngine([] { return std::this_thread::get_id(); });
    auto chain = a.onEngine([&] { return a.engine->graph()->node(id)->chain; });
    b.onEngine([&] { chain->receive(MIDIEvent::shortMessage(0x90, 60, 100, 3, 0, true)); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(recorder->mutex);
        return !recorder->threads.empty();
    }));
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->threads.front(), aThread);
}

TEST(EngineThread, BlockScheduledOnTheEngineRunsAfterTheCurrentHandler) {
    Engine e;
    std::vector<int> order;
    std::promise<void> done;
    e.engine->scheduleOnEngineThread([&] {
        e.engine->scheduleOnEngineThread([&] {
            order.push_back(2);
            done.set_value();
        });
        order.push_back(1);
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Under the test clock the drain timer fires only when the clock moves.
TEST(EngineThread, CommandsRunInOrderAtTimerFiresAndTheirOwnPostsOneFireLater) {
    clock::TestClock clock;
    Engine e(false);
    const UUID first = UUID::random(), second = UUID::random(), third = UUID::random();
    // Posted before start: they wait for the first fire.
    e.engine->post(EngineCommand::AddNode{ToolType::transpose, first, {}, nullptr});
    e.engine->post(EngineCommand::AddNode{ToolType::transpose, second, {}, nullptr});
    ASSERT_TRUE(e.engine->start());
    auto order = [&] { return e.onEngine([&] { return e.engine->graph()->nodeOrder(); }); };
    ASSERT_TRUE(waitFor([&] { return order().size() == 2; }));
    EXPECT_EQ(order(), (std::vector<UUID>{first, second}));

    // A command whose work posts another: the second waits for the next fire.
    auto* p = dynamic_cast<Recorder*>(e.onEngine([&] { return e.engine->graph()->node(first)->processor.get(); }));
    ASSERT_NE(p, nullptr);
    p->onReset = [&] { e.engine->post(EngineCommand::AddNode{ToolType::transpose, third, {}, nullptr}); };
    e.engine->post(EngineCommand::SetGeneratorRunning{first, false});
    clock.advanceSeconds(0.001);
    ASSERT_TRUE(waitFor([&] { return p->resetCount() == 1; }));
    e.onEngine([] { return 0; });
    EXPECT_EQ(order().size(), 2u);
    clock.advanceSeconds(0.001);
    ASSERT_TRUE(waitFor([&] { return order().size() == 3; }));
    EXPECT_EQ(order().back(), third);
}

TEST(EngineThread, ACommandPostedBetweenFiresWakesTheLoopButRunsOnlyAtTheNextFire) {
    clock::TestClock clock;
    Engine e;
    const UUID id = UUID::random();
    auto recorder = e.addRecorder(id);
    e.engine->post(EngineCommand::SetGeneratorRunning{id, false});
    // The post woke the loop, which ran a pass for this block, yet the timer
    // is not due: the command waits.
    e.onEngine([] { return 0; });
    e.onEngine([] { return 0; });
    EXPECT_EQ(recorder->resetCount(), 0);
    clock.advanceSeconds(EngineThread::kDrainInterval);
    ASSERT_TRUE(waitFor([&] { return recorder->resetCount() == 1; }));
}

// Engines started at any moment share the clock's 1 ms grid: the first fire
// waits for the next whole millisecond, then the timer keeps its period.
// A document's load posts thousands of node and wire commands at once; each
// once rebuilt every chain. The run of them rebuilds once, and a command
// after them finds the chains made and wired.
TEST(EngineThread, NodeAndWireEditsInARowRebuildTheChainsOnceBeforeTheNextCommand) {
    clock::TestClock clock;
    constexpr std::size_t kNodes = 300;
    // Before the engine: its stop still runs the hook below, which reads them.
    std::vector<UUID> ids;
    std::vector<std::shared_ptr<Recorder>> recorders;
    bool hadChain = false;
    Engine e(false);
    for (std::size_t i = 0; i < kNodes; ++i) {
        ids.push_back(UUID::random());
        recorders.push_back(std::make_shared<Recorder>());
        e.engine->post(EngineCommand::AddNode{
            ToolType::transpose,
            ids.back(),
            {},
            std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{recorders.back()})});
        if (i > 0) e.engine->post(EngineCommand::AddConnection{UUID::random(), ids[i - 1], ids[i]});
    }
    // The next command's work plays a note into the first node's chain.
    recorders.front()->onReset = [&] {
        const auto* first = e.engine->graph()->node(ids.front());
        hadChain = first && first->chain;
        if (hadChain) first->chain->receive(MIDIEvent::shortMessage(0x90, 60, 100, 3, 0, true));
    };
    e.engine->post(EngineCommand::SetGeneratorRunning{ids.front(), false});
    // Posted before start: one fire runs them all.
    ASSERT_TRUE(e.engine->start());
    ASSERT_TRUE(waitFor([&] { return recorders.front()->resetCount() == 1; }));
    EXPECT_TRUE(e.onEngine([&] { return hadChain; }));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(recorders.back()->mutex);
        return !recorders.back()->threads.empty();
    })) << "the note did not reach the end of the chain";

    std::size_t rebuilds = 0;
    for (const auto& event : e.engine->displayBuffer()->drain())
        if (event.as<DisplayEvent::TopologyChanged>()) ++rebuilds;
    EXPECT_EQ(rebuilds, 1u);
    EXPECT_EQ(e.onEngine([&] { return e.engine->graph()->connections().size(); }), kNodes - 1);
}

// A stop waits for no backlog: the commands its drain has not run are dropped.
TEST(EngineThread, StopDropsTheCommandsNotYetRun) {
    clock::TestClock clock;
    Engine e(false);
    const UUID id = UUID::random();
    auto recorder = std::make_shared<Recorder>();
    e.engine->post(
        EngineCommand::AddNode{ToolType::transpose,
                               id,
                               {},
                               std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{recorder})});
    for (int i = 0; i < 1000; ++i) e.engine->post(EngineCommand::SetGeneratorRunning{id, false});
    std::promise<void> running;
    recorder->onReset = [&] {
        if (recorder->resetCount() != 1) return;
        running.set_value();
        while (!e.engine->isStopping()) std::this_thread::yield();
    };
    ASSERT_TRUE(e.engine->start());
    ASSERT_EQ(running.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(e.engine->stop());
    // The one command that ran, and the stop's own reset.
    EXPECT_EQ(recorder->resetCount(), 2);
    EXPECT_FALSE(e.engine->isStopping());
}

TEST(EngineThread, TheFirstFireFallsOnTheNextWholeMillisecond) {
    clock::TestClock clock(1'000'600'000ULL);  // 0.6 ms into a period
    Engine e(false);
    const UUID id = UUID::random();
    e.engine->post(EngineCommand::AddNode{ToolType::transpose, id, {}, nullptr});
    ASSERT_TRUE(e.engine->start());
    auto nodes = [&] { return e.onEngine([&] { return e.engine->graph()->nodeOrder().size(); }); };
    EXPECT_EQ(nodes(), 0u);
    EXPECT_EQ(e.engine->drainFireCount(), 0u);
    clock.advanceSeconds(0.0003);
    EXPECT_EQ(nodes(), 0u);
    clock.advanceSeconds(0.0001);
    ASSERT_TRUE(waitFor([&] { return nodes() == 1u; }));
    EXPECT_EQ(e.engine->drainFireCount(), 1u);
    clock.advanceSeconds(EngineThread::kDrainInterval);
    ASSERT_TRUE(waitFor([&] { return e.engine->drainFireCount() == 2u; }));
}

// An idle studio's thread sleeps: the fire that finds the queue empty parks
// the drain timer, and a post arms it again for the next tick of the same
// grid, where every command posted before that tick runs in one fire, in
// post order.
TEST(EngineThread, AnIdleEngineSleepsUntilAPostArmsTheNextTick) {
    clock::TestClock clock(1'000'600'000ULL);  // 0.6 ms into a period
    Engine e;
    auto fires = [&] {
        e.onEngine([] { return 0; });  // after the fires the clock made due
        return e.engine->drainFireCount();
    };
    clock.advanceSeconds(0.0004);
    EXPECT_EQ(fires(), 1u);  // on the grid, with nothing to do: parks
    clock.advanceSeconds(0.050);
    EXPECT_EQ(fires(), 1u);

    clock.advanceSeconds(0.0003);  // 51.3 ms: the next tick is at 52
    std::vector<UUID> ids{UUID::random(), UUID::random(), UUID::random()};
    for (const auto& id : ids) e.engine->post(EngineCommand::AddNode{ToolType::transpose, id, {}, nullptr});
    auto order = [&] { return e.onEngine([&] { return e.engine->graph()->nodeOrder(); }); };
    clock.advanceSeconds(0.0006);
    EXPECT_TRUE(order().empty());
    EXPECT_EQ(fires(), 1u);
    clock.advanceSeconds(0.0001);
    EXPECT_EQ(order(), ids);
    EXPECT_EQ(fires(), 2u);
    // One more fire on the grid finds nothing and parks again.
    clock.advanceSeconds(0.001);
    EXPECT_EQ(fires(), 3u);
    clock.advanceSeconds(0.100);
    EXPECT_EQ(fires(), 3u);

    // From another thread, too, on the next tick.
    clock.advanceSeconds(0.0005);
    const UUID late = UUID::random();
    std::thread([&] { e.engine->post(EngineCommand::AddNode{ToolType::transpose, late, {}, nullptr}); }).join();
    clock.advanceSeconds(0.0004);
    EXPECT_EQ(order().size(), 3u);
    clock.advanceSeconds(0.0001);
    EXPECT_EQ(order().back(), late);
}

TEST(EngineThread, StopBeforeStartAndStopTwiceReturnAtOnce) {
    Engine e(false);
    EXPECT_TRUE(e.engine->stop());
    EXPECT_EQ(e.engine->graph(), nullptr);
    ASSERT_TRUE(e.engine->start());
    EXPECT_TRUE(e.engine->stop());
    EXPECT_TRUE(e.engine->stop());
    EXPECT_FALSE(e.engine->isRunning());
}

// What became of a block handed to the engine: whether it ran, once it has
// either run or been dropped (destroyed unrun). Waits on the engine, not on time.
bool blockRanOnEngine(EngineThread& engine) {
    struct Fate {
        bool ran = false;
        std::promise<bool> settled;
        ~Fate() { settled.set_value(ran); }
    };
    auto fate = std::make_shared<Fate>();
    auto settled = fate->settled.get_future();
    engine.scheduleOnEngineThread([fate] { fate->ran = true; });
    fate.reset();
    EXPECT_EQ(settled.wait_for(10s), std::future_status::ready);
    return settled.get();
}

TEST(EngineThread, StopResetsProcessorsEmptiesTheRegistryAndKeepsNodes) {
    // Virtual time: a drain fires only when the test moves the clock.
    clock::TestClock clock;
    Engine e;
    const UUID a = UUID::random(), list = UUID::random();
    auto recorder = e.addRecorder(a);
    e.execute(EngineCommand::AddNode{ToolType::messageList, list, {}, nullptr});
    EXPECT_NE(e.engine->messageListProcessor(list), nullptr);

    ASSERT_TRUE(e.engine->stop());
    EXPECT_EQ(recorder->resetCount(), 1);
    EXPECT_EQ(e.engine->messageListCount(), 0u);
    ASSERT_NE(e.engine->graph(), nullptr);
    EXPECT_EQ(e.engine->graph()->nodes().size(), 2u);

    // Afterwards commands are never executed and blocks are dropped. A
    // running engine would have drained the command at the fire the clock
    // makes due, before it ran any later block (timers come first in a pass).
    e.engine->post(EngineCommand::RemoveNode{a});
    clock.advanceSeconds(10 * EngineThread::kDrainInterval);
    EXPECT_FALSE(blockRanOnEngine(*e.engine));
    EXPECT_EQ(e.engine->graph()->nodes().size(), 2u);
    EXPECT_EQ(recorder->resetCount(), 1);

    // The same check on a running engine sees both happen.
    Engine running;
    const UUID b = UUID::random();
    running.addRecorder(b);
    running.engine->post(EngineCommand::RemoveNode{b});
    clock.advanceSeconds(10 * EngineThread::kDrainInterval);
    EXPECT_TRUE(blockRanOnEngine(*running.engine));
    EXPECT_TRUE(running.onEngine([&] { return running.engine->graph()->nodes().empty(); }));
}

TEST(EngineThread, StopOnTheEngineThreadItselfIsRefused) {
    Engine e;
    const bool refused = e.onEngine([&] { return !e.engine->stop(); });
    EXPECT_TRUE(refused);
    EXPECT_TRUE(e.engine->isRunning());
    EXPECT_TRUE(e.engine->stop());
}

TEST(EngineThread, RunsOnANamedThreadWithALargeStack) {
    Engine e;
    const auto [name, stack] = e.onEngine([] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        pthread_attr_t attr;
        std::size_t size = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        return std::pair<std::string, std::size_t>(buffer, size);
    });
    EXPECT_EQ(name, "com.quorvane.en");
    EXPECT_GE(stack, EngineThread::kStackSize);
}

TEST(EngineThread, RunsAsHighAsTheSystemPermitsAndSaysSo) {
    LogCapture capture;
    Engine e;
    const auto priority = e.onEngine([] { return midi::currentThreadPriority(); });
    EXPECT_EQ(priority, midi::permittedThreadPriority()) << midi::describe(priority);
    EXPECT_TRUE(capture.contains(std::string(EngineThread::kThreadName) + " runs at " + midi::describe(priority)));
}

TEST(EngineThread, ActsAsACommandSinkForOtherComponents) {
    Engine e;
    EngineCommandSink& sink = *e.engine;
    const UUID id = UUID::random();
    sink.push(EngineCommand::AddNode{ToolType::transpose, id, {}, nullptr});
    sink.wake();
    EXPECT_TRUE(waitFor([&] { return e.onEngine([&] { return e.engine->graph()->node(id) != nullptr; }); }));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(EngineDiagnostics, ReportsReachTheSystemLogByDefault) {
    // Other tests replace the handler; put the start-up one back.
    setEngineDiagnosticHandler(systemLogEngineDiagnosticHandler());
    LogCapture capture;
    reportEngineDiagnostic("configuration cannot be encoded");
    EXPECT_TRUE(capture.contains("configuration cannot be encoded"));
}

}  // namespace
}  // namespace qv
