/*
 * Exercises CanvasState through its public calls, without a view. The plain tests build a canvas,
 * write to it and compare what it returns or how often its observers ran. The clearing tests share
 * a fixture whose virtual clock moves only when a test advances it, so the delayed second clear
 * can be checked just before and just after it is due. They fill the runtime store by hand, clear
 * it, then count the callbacks the canvas made.
 */
#include "Quorvane/canvas/CanvasState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

// Each call draws a new random id, so passing several of these to setNode adds entries instead of
// replacing one.
std::shared_ptr<CanvasNode> namedNode(const std::string& name, ToolType type = ToolType::lfo) {
    return CanvasNode::make(UUID::random(), type, name, {}, {100, 50}, true, true, false, {}, nullptr);
}

TEST(CanvasState, ANewCanvasIsAnEmptyStudioAtZoomOne) {
    auto canvas = CanvasState::create();
    EXPECT_EQ(canvas->name(), "Studio");
    EXPECT_EQ(canvas->zoom(), 1.0);
    EXPECT_EQ(canvas->pan(), (CanvasPoint{0, 0}));
    EXPECT_FALSE(canvas->modularID().isNil());
    EXPECT_NE(canvas->modularID(), CanvasState::create()->modularID());
    EXPECT_TRUE(canvas->nodes().empty());
    EXPECT_FALSE(canvas->engine());
    EXPECT_FALSE(canvas->displayDrainIsRunning());
    EXPECT_FALSE(canvas->clipboard());
}

TEST(CanvasState, ComparedFieldsNotifyOnChangeAndDictionariesOnEveryWrite) {
    auto canvas = CanvasState::create();
    int zoom = 0, selection = 0, hover = 0, nodes = 0, pan = 0, clipboard = 0, order = 0;
    auto s1 = canvas->observeZoom([&](const double&) { ++zoom; });
    auto s2 = canvas->observeSelectedNodeIDs([&](const std::set<UUID>&) { ++selection; });
    auto s3 = canvas->observeHoveredPort([&](const std::optional<CanvasPortKind>&) { ++hover; });
    auto s4 = canvas->observeNodes([&](const CanvasState::NodeMap&) { ++nodes; });
    auto s5 = canvas->observePan([&](const CanvasPoint&) { ++pan; });
    auto s6 = canvas->observeClipboard([&](const std::optional<ClipboardData>&) { ++clipboard; });
    auto s7 = canvas->observeNodeOrder([&](const std::vector<UUID>&) { ++order; });

    const UUID a = UUID::random();
    // These four writes repeat the values a new canvas starts with, so a field that compares
    // before it notifies must stay silent.
    canvas->setZoom(1.0);
    canvas->setSelectedNodeIDs({});
    canvas->setHoveredPort(std::nullopt);
    canvas->setNodeOrder({});
    EXPECT_EQ(zoom + selection + hover + order, 0);

    canvas->setSelectedNodeIDs({a});
    canvas->setSelectedNodeIDs({a});
    canvas->setHoveredPort(CanvasPortKind::ValueInput{a, "rate"});
    canvas->setHoveredPort(CanvasPortKind::ValueInput{a, "rate"});
    canvas->setZoom(2.0);
    canvas->setZoom(2.0);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(hover, 1);
    EXPECT_EQ(zoom, 1);

    // Writing back an identical map still counts, because the node dictionary notifies without
    // comparing; the single insert after it makes two.
    canvas->setNodes(canvas->nodes());
    canvas->setNode(namedNode("LFO"));
    EXPECT_EQ(nodes, 2);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three notifications from four writes: the first {1, 2} differs from {0, 0}, its repeat is
    // equal, and both NaN writes count because NaN is unequal even to itself.
    canvas->setPan({1, 2});
    canvas->setPan({1, 2});
    canvas->setPan({nan, 0});
    canvas->setPan({nan, 0});
    EXPECT_EQ(pan, 3);

    canvas->setClipboard(std::nullopt);
    canvas->setClipboard(std::nullopt);
    EXPECT_EQ(clipboard, 2);
}

TEST(CanvasState, ViewAndCanvasCoordinatesConvertBothWays) {
    auto canvas = CanvasState::create();
    canvas->setPan({10, -20});
    // At zoom 0.25, x goes 123.5 * 0.25 + 10 = 40.875 and back (40.875 - 10) / 0.25 = 123.5. The
    // pan is added after scaling, so it must be subtracted before dividing.
    for (double zoom : {0.25, 1.0, 2.5}) {
        canvas->setZoom(zoom);
        const CanvasPoint p{123.5, -7.25};
        const auto view = canvas->canvasToView(p);
        EXPECT_DOUBLE_EQ(view.x, p.x * zoom + 10);
        const auto back = canvas->viewToCanvas(view);
        EXPECT_DOUBLE_EQ(back.x, p.x);
        EXPECT_DOUBLE_EQ(back.y, p.y);
    }
}

TEST(CanvasState, UniqueNodeNameTakesTheFirstFreeNumber) {
    struct Case {
        std::vector<std::string> names;
        std::string base, expected;
    };
    // "LFO 2" alone leaves the base name free, so no number is added; "LFO" with "LFO 3" shows
    // that a gap is filled rather than counting on from the highest number.
    const Case cases[] = {
        {{"Arp", "Arp 2"}, "Arp", "Arp 3"}, {{"LFO 2"}, "LFO", "LFO"}, {{"LFO", "LFO 3"}, "LFO", "LFO 2"},
        {{}, "Monitor", "Monitor"},         {{"lfo"}, "LFO", "LFO"},  // exact comparison
    };
    for (const auto& c : cases) {
        auto canvas = CanvasState::create();
        for (const auto& n : c.names) canvas->setNode(namedNode(n));
        EXPECT_EQ(canvas->uniqueNodeName(c.base), c.expected);
    }
}

TEST(CanvasState, RuntimeStateOfAnUnknownNodeIsEmptyAndCreatesNothing) {
    auto canvas = CanvasState::create();
    EXPECT_EQ(canvas->nodeRuntimeState(UUID::random()), CanvasRuntimeStore::NodeState{});
    // Guards against a lookup that inserts, as operator[] on the map would, leaving an entry for
    // each id merely asked about.
    EXPECT_TRUE(canvas->runtime().nodeStates.empty());
}

class ClearCapturedMessages : public ::testing::Test {
protected:
    void SetUp() override {
        testing::useScratchConfigHome();
        time.drain();
        // The set is checked on every report, so a clear that names another node, or more than
        // this one, fails wherever it happens.
        canvas->setOnMessageListDataUpdated([this](const std::set<UUID>& ids) {
            EXPECT_EQ(ids, std::set<UUID>{node});
            ++listUpdates;
        });
        canvas->setOnDisplayActivity([this] { ++activity; });
    }
    void fillCapture() {
        auto& state = canvas->runtime().nodeStates[node];
        state.liveValues["value"] = 3;
        state.liveDisplayState["isRunning"] = 1;
        state.capturedMessages.emplace_back(Message::create(5, 0x90));
        // Deliberately larger than the one message held, so a clear has to reset the count itself
        // and not just empty the list.
        state.totalCapturedCount = 9;
    }
    void expectCleared() {
        const auto state = canvas->nodeRuntimeState(node);
        EXPECT_TRUE(state.liveValues.empty());
        EXPECT_TRUE(state.capturedMessages.empty());
        EXPECT_EQ(state.totalCapturedCount, 0);
        EXPECT_EQ(state.liveDisplayState.at("isRunning"), 1);  // display state survives
        EXPECT_TRUE(canvas->runtime().dirtyVisualNodeIDs.contains(node));
    }

    // Declared before the canvas, so it is constructed first and destroyed last.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<CanvasState> canvas = CanvasState::create();
    const UUID node = UUID::random();
    int listUpdates = 0, activity = 0;
};

TEST_F(ClearCapturedMessages, ClearsNowAndOnceMore50msLaterEachTime) {
    fillCapture();
    canvas->clearCapturedMessages(node);
    // Refilled so that the second clear has something to remove; each of the two calls also
    // schedules its own late clear.
    fillCapture();
    canvas->clearCapturedMessages(node);
    expectCleared();
    EXPECT_EQ(listUpdates, 2);
    EXPECT_EQ(activity, 2);
    // Stands for messages that were in flight during the clear and land before the late one.
    fillCapture();
    time.advance(0.049);
    EXPECT_EQ(listUpdates, 2);
    // The clock now stands at 0.051 s, past the 0.05 s delay, so both late clears run and the
    // count goes from 2 to 4. The further second shows that neither repeats.
    time.advance(0.002);
    expectCleared();  // the late clear catches what landed meanwhile
    EXPECT_EQ(listUpdates, 4);
    EXPECT_EQ(activity, 4);
    time.advance(1.0);
    EXPECT_EQ(listUpdates, 4);
}

TEST_F(ClearCapturedMessages, ADetachedCanvasClearsWithoutAnEngine) {
    fillCapture();
    canvas->clearCapturedMessages(node);
    expectCleared();
    EXPECT_EQ(listUpdates, 1);
    EXPECT_EQ(activity, 1);
}

TEST_F(ClearCapturedMessages, AnAttachedCanvasEmptiesTheEnginesHistoryToo) {
    auto engine = testing::idleEngine();
    auto processor = std::make_shared<MessageListProcessor>();
    const std::uint8_t note[] = {0x90, 60, 100};
    processor->capture(note, 100, "Keys");
    // Registered under the same id as the runtime entry, since the clear is given only a node id
    // to find the engine's history by.
    engine->registerMessageListProcessor(node, processor);
    canvas->attach(engine);
    const auto before = processor->snapshotHistory();
    ASSERT_EQ(before.entries.size(), 1u);
    fillCapture();
    canvas->clearCapturedMessages(node);
    // Read without advancing the clock, so the history must be emptied by the call itself, not by
    // the late clear.
    const auto after = processor->snapshotHistory();
    EXPECT_TRUE(after.entries.empty());
    EXPECT_EQ(after.totalCapturedCount, 0);
    // The version rises although the total falls to 0, so version - total moves; the canvas's
    // message copies rely on that difference to tell a cleared history from a grown one.
    EXPECT_GT(after.version, before.version);
    expectCleared();
    canvas->detach();
}

TEST_F(ClearCapturedMessages, ALateClearOfAReleasedCanvasDoesNothing) {
    canvas->clearCapturedMessages(node);
    std::weak_ptr<CanvasState> weak = canvas;
    canvas.reset();
    // Holds only if the pending block keeps no shared ownership; a strong capture would keep the
    // canvas alive until the delay ran out.
    EXPECT_TRUE(weak.expired());
    time.advance(0.1);  // the delayed block finds no canvas
}

}  // namespace
}  // namespace qv
