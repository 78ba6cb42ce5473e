/*
 * Drives the canvas view and checks what it renders: a test changes a CanvasState or the view's
 * own fields, runs a render, then reads back layers, paths, timer state and particles. The fixture
 * runs on two clocks moved by hand: a virtual scheduler that carries the display timer and queued
 * change notices, and a plain number the view reads as the time for its particles. A state change
 * reaches the view as a queued hop that requests a render, so the scheduler has to run in between.
 * The bridge tests hand a state over and take it away, and the closing tests build real control
 * rows and save pictures.
 */
#include "Quorvane/canvas/view/ModularCanvasNSView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QTest>

#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/CanvasSceneGeometry.h"
#include "Quorvane/canvas/view/ModularCanvasBridge.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/ParticleDotLayer.h"
#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/DrawnContrast.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using testing::placeNode;
using testing::placeWire;
using View = ModularCanvasNSView;

// A shown canvas on virtual time with rows from a test factory.
class CanvasViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scratch config home is set up before the first use of Defaults. The two particle
        // keys are then removed because SettingsHideClockDotsOrAll ends with showModularParticles
        // stored as false, which would leave a later particle test without dots.
        testing::useScratchConfigHome();
        (void)Defaults::standard()->remove("showModularParticles");
        (void)Defaults::standard()->remove("showClockParticles");
        // This flag is static, so a value left behind by one test would stop the timer in the
        // next. It is reset here and again in TearDown.
        RenderGate::isMainWindowOccluded = false;
        factory = std::make_shared<testing::FixedRowFactory>();
        // The view gets a pointer to the fixture's scheduler and a lambda that reads the fixture's
        // now, so both must outlive it. Writing to now is enough to move particle time; it does
        // not run the timer.
        view = std::make_unique<View>(nullptr, View::Services{&scheduler, [this] { return now; }, factory});
        view->resize(900, 600);
        state = CanvasState::create();
    }
    void TearDown() override {
        // The view goes before the state and the scheduler it points to. Tests that destroy it
        // early to check late callbacks leave a null pointer here, and resetting that again does
        // nothing.
        view.reset();
        RenderGate::isMainWindowOccluded = false;
    }
    void showBound() {
        // Showing comes before binding: a view without a window drops render requests, so the
        // reverse order would leave the first render unrequested, as
        // WithoutAWindowRendersAreDropped checks.
        view->show();
        view->bind(state);
    }
    // Runs one render now, whatever the timer.
    void tick() {
        // Change notices wait on the scheduler. Running them first means the request they raise is
        // used up by the render below, instead of being left over for the test's next step.
        scheduler.runPending();
        view->renderTick();
    }
    // Throws when the wire has no layer, so a missing wire fails the test at this lookup.
    ui::ShapeLayer& wireLayerOf(const UUID& id) { return *view->wireShapeLayers.at(id); }

    ui::VirtualScheduler scheduler;
    // Seconds, as the view sees them for spawning, moving and expiring dots. The scheduler keeps
    // its own time, and advancing one leaves the other where it was.
    double now = 100;
    std::shared_ptr<testing::FixedRowFactory> factory;
    std::unique_ptr<View> view;
    std::shared_ptr<CanvasState> state;
};

// --- scene -----------------------------------------------------------------------------

TEST_F(CanvasViewTest, WiresRunBetweenPorts) {
    // A node's fitted height is 32 plus its rows, here 48 + 32 = 80. Without this entry the render
    // would refit the nodes and move the ports the test counts on.
    factory->heights[ToolType::transpose] = {48};  // 80 high, as placed
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    const auto b = placeNode(*state, ToolType::transpose, {400, 300}, {160, 80});
    const UUID wire = placeWire(*state, a->id(), b->id());
    showBound();
    tick();
    // Positions are node centres. Node a spans x 20 to 180 from y 60, and its output sits 4
    // outside the right edge and 18 below the top: (184, 78). Node b starts at x 320, y 260, so
    // its input is (316, 278). Both control points take the middle x, (184 + 316) / 2 = 250, each
    // at the height of its own end.
    EXPECT_EQ(wireLayerOf(wire).path().describe(), "M 184 78 C 250 78 250 278 316 278");
    EXPECT_EQ(wireLayerOf(wire).strokeColor(), ui::Theme::systemGreen());
    EXPECT_EQ(wireLayerOf(wire).lineWidth(), 2);

    state->setSelectedConnectionID(wire);
    tick();
    EXPECT_EQ(wireLayerOf(wire).strokeColor(), ui::Theme::accent());
    EXPECT_EQ(wireLayerOf(wire).lineWidth(), 3);
    state->setSelectedConnectionID(std::nullopt);
    tick();
    EXPECT_EQ(wireLayerOf(wire).lineWidth(), 2);

    state->eraseConnection(wire);
    tick();
    // The wire has to leave both the lookup table and the layer tree; a layer left in the tree
    // would still be drawn.
    EXPECT_TRUE(view->wireShapeLayers.empty());
    EXPECT_TRUE(view->wireLayer->sublayers().empty());
}

TEST_F(CanvasViewTest, ValueWiresEndAtTheirPort) {
    factory->heights[ToolType::lfo] = {88};  // 120 high, as placed
    const auto source = placeNode(*state, ToolType::lfo, {100, 100}, {160, 80});
    const auto target = placeNode(*state, ToolType::lfo, {400, 300}, {160, 120}, {"p1", "p2", "p3"});
    const auto playheads = placeNode(*state, ToolType::playheads, {400, 600}, {300, 120}, {"x"});
    struct Case {
        std::string port;
        double endY;
    };
    // The target is 120 high around y 300, so its top is 240. The first listed port lies 80 below
    // that, at 320, and the following ones are 16 apart: p2 at 336, p3 at 352. A port name the
    // node does not list falls back to the first port's height.
    const Case cases[] = {{"p2", 336}, {"p3", 352}, {"p1", 320}, {"unknown", 320}};
    for (const auto& c : cases) {
        state->setValueConnections({});
        const UUID id = UUID::random();
        state->setValueConnection({id, source->id(), target->id(), c.port});
        // A value wire into a playheads node gets no layer. It is added in each round so that the
        // count of one below proves it was left out.
        state->setValueConnection({UUID::random(), source->id(), playheads->id(), "x"});
        // Binding waits until the first round has set its connections; later rounds reach the
        // bound view as ordinary state changes.
        if (!view->canvasState) showBound();
        tick();
        ASSERT_EQ(view->valueWireShapeLayers.size(), 1u) << "no layer into playheads";
        const auto& path = view->valueWireShapeLayers.at(id)->path();
        // The last path element is the curve, and its third point is where the wire ends. The x of
        // 316 is the target's left edge, 320, less 4.
        EXPECT_EQ(path.elements().back().p[2], (ui::Point{316, c.endY})) << c.port;
        EXPECT_EQ(view->valueWireShapeLayers.at(id)->lineWidth(), 1.5);
    }
}

// A big studio is built over several passes, a bounded number of new node
// layers each, so the main loop gets its turn (a quit signal, input) between
// them; the display keeps ticking until every node has its layer.
TEST_F(CanvasViewTest, ABigStudioGetsItsNodeLayersOverSeveralPassesAndTheTimerRunsUntilAllAreMade) {
    // Two full passes and a remainder of 10, so three renders are needed: the limit, twice the
    // limit, then the full count. A count that divided evenly would not show a partly filled last
    // pass.
    const std::size_t count = 2 * ModularCanvasNSView::kNewNodeLayersPerPass + 10;
    for (std::size_t i = 0; i < count; ++i)
        placeNode(*state, ToolType::transpose,
                  {100.0 + 200.0 * static_cast<double>(i % 20), 100.0 + 120.0 * static_cast<double>(i / 20)},
                  {160, 80});
    showBound();
    tick();
    EXPECT_EQ(view->nodeLayers.size(), ModularCanvasNSView::kNewNodeLayersPerPass);
    EXPECT_TRUE(view->nodeLayersPending);
    // Pending layers count as a reason to keep rendering. Without that the timer would go idle
    // after the first pass and the remaining nodes would stay undrawn until some other change.
    EXPECT_TRUE(view->needsContinuousRendering());
    tick();
    tick();
    EXPECT_EQ(view->nodeLayers.size(), count);
    EXPECT_FALSE(view->nodeLayersPending);
    // Each layer in the order the nodes stack.
    const auto order = state->nodeOrder();
    for (std::size_t k = 0; k < order.size(); ++k)
        EXPECT_EQ(view->nodeLayers.at(order[k])->zPosition(), static_cast<double>(k));
}

// The top node is a one-time request. The render moves that node to the end of the order, which is
// the front of the stack, and clears the request. When the node is already last there is no move,
// and the request is left standing.
TEST_F(CanvasViewTest, TopNodeMovesLastOnce) {
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    const auto b = placeNode(*state, ToolType::transpose, {300, 100}, {160, 80});
    const auto c = placeNode(*state, ToolType::transpose, {500, 100}, {160, 80});
    showBound();
    tick();
    state->setTopNodeID(a->id());
    tick();
    EXPECT_EQ(state->nodeOrder(), (std::vector<UUID>{b->id(), c->id(), a->id()}));
    // The z position is the index in the node order, so the last of three nodes gets 2.
    EXPECT_EQ(view->nodeLayers.at(a->id())->zPosition(), 2);
    EXPECT_EQ(state->topNodeID(), std::nullopt);

    // Already last: nothing changes and the request stays.
    state->setTopNodeID(a->id());
    tick();
    EXPECT_EQ(state->nodeOrder(), (std::vector<UUID>{b->id(), c->id(), a->id()}));
    EXPECT_EQ(state->topNodeID(), a->id());
}

TEST_F(CanvasViewTest, NewNodesFitTheirRows) {
    // The rows and the fixed 32 add up to 24 + 40 + 32 = 96, replacing the placed height of 50.
    // The split node has no rows and shrinks to 32, while the message list keeps its placed 250.
    factory->heights[ToolType::transpose] = {24, 40};
    const auto withRows = placeNode(*state, ToolType::transpose, {100, 100}, {200, 50});
    const auto without = placeNode(*state, ToolType::split, {400, 100}, {200, 50});
    const auto monitor = placeNode(*state, ToolType::messageList, {400, 400}, {300, 250});
    showBound();
    tick();
    EXPECT_EQ(withRows->size().height, 96);
    EXPECT_EQ(without->size().height, 32);
    EXPECT_EQ(monitor->size().height, 250);
    EXPECT_EQ(view->nodeLayers.at(withRows->id())->frame().size.height, 96);
    EXPECT_TRUE(state->undoManager().undoStack().empty()) << "fitted heights are no edit";
    // One call to the factory for each of the three nodes. The count must not grow on later
    // renders, since rebuilding rows would throw away the controls already in place.
    EXPECT_EQ(factory->made, 3);

    // A second pass reuses the layers and builds no rows.
    withRows->setPosition({120, 100});
    state->setNodes(state->nodes());
    tick();
    EXPECT_EQ(factory->made, 3);
    // The node is 200 wide and now centred on x 120, so its left edge is 120 - 100 = 20.
    EXPECT_EQ(view->nodeLayers.at(withRows->id())->frame().minX(), 20);
}

// The help popover and the rename field belong to different nodes here, so removing one node must
// close its own overlay and leave the other open. The closer counts its calls to show that it runs
// once, also after the second removal.
TEST_F(CanvasViewTest, RemovingANodeClosesItsHelpAndRename) {
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    const auto b = placeNode(*state, ToolType::transpose, {300, 100}, {160, 80});
    showBound();
    tick();
    int closed = 0;
    view->helpPopoverNodeID = a->id();
    view->helpPopoverCloser = [&] { ++closed; };
    view->renamingNodeID = b->id();
    view->inlineRenameOverlay()->show();
    state->removeNode(a->id());
    tick();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(view->helpPopoverNodeID, std::nullopt);
    EXPECT_EQ(view->renamingNodeID, b->id());
    state->removeNode(b->id());
    tick();
    EXPECT_EQ(view->renamingNodeID, std::nullopt);
    EXPECT_TRUE(view->inlineRenameOverlay()->isHidden());
    EXPECT_TRUE(view->nodeLayers.empty());
    EXPECT_TRUE(view->nodeContainer->sublayers().empty());
}

TEST_F(CanvasViewTest, CablePreviewAndSnapRing) {
    factory->heights[ToolType::transpose] = {48};
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    const auto b = placeNode(*state, ToolType::transpose, {400, 300}, {160, 80});
    showBound();
    tick();
    // A cable drag that starts at node a's output. The preview begins at that port, (184, 78), the
    // same point a finished wire would leave from.
    view->dragType = View::CableDrag{a->id(), true, false, std::nullopt};
    view->dragEndPoint = {300, 200};
    tick();
    ASSERT_TRUE(view->dragPreviewLayer);
    EXPECT_EQ(view->dragPreviewLayer->path().elements().front().p[0], (ui::Point{184, 78}));
    // While no target is found, the preview is dashed and partly transparent. Once it snaps it
    // turns solid, opaque and half a point wider, so the user can see that letting go will
    // connect.
    EXPECT_EQ(view->dragPreviewLayer->strokeColor(), ui::Theme::systemGreen().withAlpha(0.6));
    EXPECT_EQ(view->dragPreviewLayer->lineWidth(), 2);
    EXPECT_EQ(view->dragPreviewLayer->lineDashPattern(), (std::vector<double>{6, 4}));

    view->snapTargetNodeID = b->id();
    tick();
    EXPECT_EQ(view->dragPreviewLayer->strokeColor(), ui::Theme::systemGreen());
    EXPECT_EQ(view->dragPreviewLayer->lineWidth(), 2.5);
    EXPECT_TRUE(view->dragPreviewLayer->lineDashPattern().empty());
    ASSERT_TRUE(view->snapIndicatorLayer);
    EXPECT_FALSE(view->snapIndicatorLayer->isHidden());
    // The ring is 16 across and centred on b's input port: 308 + 8 = 316 and 270 + 8 = 278.
    EXPECT_EQ(view->snapIndicatorLayer->frame(), (ui::Rect{{308, 270}, {16, 16}}));

    // The drag ends: the preview goes, the ring hides, ticks go on until clean.
    view->dragType = View::NoDrag{};
    view->snapTargetNodeID.reset();
    tick();
    EXPECT_FALSE(view->dragPreviewLayer);
    EXPECT_TRUE(view->snapIndicatorLayer->isHidden());
    // The layers count as visible for one more render after they are hidden. The following tick
    // finds nothing left to hide, clears the flag and lets the timer stop.
    EXPECT_TRUE(view->interactionLayersVisible);
    tick();
    EXPECT_FALSE(view->interactionLayersVisible);
    EXPECT_FALSE(view->hasDisplayTimer());
}

TEST_F(CanvasViewTest, LassoDrawsTheSpannedRectangle) {
    showBound();
    view->dragType = View::Lasso{{50, 50}, {}};
    // The pointer ends left of and below the start, so the corners must be sorted: x from 10 to 50
    // and y from 50 to 80 give the origin (10, 50) and the size 40 x 30.
    view->dragEndPoint = {10, 80};
    tick();
    ASSERT_TRUE(view->lassoLayer);
    EXPECT_EQ(view->lassoLayer->path(), ui::Path::rect({{10, 50}, {40, 30}}));
    view->dragType = View::NoDrag{};
    tick();
    EXPECT_TRUE(view->lassoLayer->isHidden());
}

TEST_F(CanvasViewTest, ObservationRequestsOneRenderPerChangeAndIgnoresOldBindings) {
    placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    showBound();
    tick();
    EXPECT_FALSE(view->renderRequested);
    // The version goes up when an observation is armed. Comparing it before and after shows that
    // the zoom and the pan together caused one hop and one new arming.
    const auto version = view->stateObservationVersion;
    state->setZoom(2);
    state->setPan({5, 5});  // same arming: no second hop
    scheduler.runPending();
    EXPECT_TRUE(view->renderRequested);
    EXPECT_EQ(view->stateObservationVersion, version + 1);

    // A change reported after a rebind to another state requests nothing.
    tick();
    state->setZoom(1.5);
    view->bind(CanvasState::create());
    // Renders directly rather than through tick(), which would run the old state's hop too early.
    // The hop queued by the zoom must still be waiting when the request flag is checked, so that
    // running it afterwards proves it is ignored.
    view->renderTick();
    EXPECT_FALSE(view->renderRequested);
    const auto rebound = view->stateObservationVersion;
    scheduler.runPending();
    EXPECT_FALSE(view->renderRequested);
    EXPECT_EQ(view->stateObservationVersion, rebound);
}

TEST_F(CanvasViewTest, ViewportTransformAndRenameOverlay) {
    const auto node = placeNode(*state, ToolType::transpose, {100, 100}, {100, 80});
    state->setPan({10, 20});
    showBound();
    view->renamingNodeID = node->id();
    tick();
    // The zoom is untouched here, so the content moves by the pan alone: (100, 100) plus (10, 20).
    EXPECT_EQ(view->contentLayer->transform().apply({100, 100}), (ui::Point{110, 120}));
    // Top-left (50, 60) shows at (60, 80); the field keeps its 60 x 20 minimum.
    EXPECT_EQ(view->inlineRenameOverlay()->geometry(), QRect(84, 82, 68, 24));
    // Placed inside the overlay with a margin of 4 at the sides and 2 above and below, which is
    // why the overlay is 60 + 8 = 68 wide and 20 + 4 = 24 high.
    EXPECT_EQ(view->inlineRenameField()->geometry(), QRect(4, 2, 60, 20));
}

// --- timer --------------------------------------------------------------------------------

TEST_F(CanvasViewTest, TimerPeriodsFollowTheDrag) {
    placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    showBound();
    // One idle period of 0.125 s. The single tick finds nothing further to do and the timer ends
    // itself.
    scheduler.advance(0.125);
    EXPECT_EQ(view->renderTickCount(), 1);
    EXPECT_FALSE(view->hasDisplayTimer()) << "idle stops the timer";

    // Frames: the screen's refresh (at most 60 a second) at the fast rate,
    // else 30 a second, which the dots and a playhead share.
    EXPECT_DOUBLE_EQ(view->minimumFrameInterval(), View::kAnimationFrameInterval);
    const struct {
        View::DragType drag;
        bool gesture;
        double period;
    } cases[] = {
        {View::NodeMove{}, false, View::kFastInterval},
        {View::CableDrag{}, false, View::kFastInterval},
        {View::NoDrag{}, true, View::kFastInterval},
        {View::Lasso{}, false, 0.125},
        {View::Pan{}, false, 0.125},
        {View::Resizing{}, false, 0.125},
    };
    for (const auto& c : cases) {
        view->dragType = c.drag;
        view->hasActiveTrackpadGesture = c.gesture;
        // The test writes the drag fields directly, so the view has to be told to work out its
        // period again.
        view->updateDisplayRate();
        EXPECT_DOUBLE_EQ(view->currentDisplayInterval, c.period);
        if (c.period == View::kFastInterval) {
            EXPECT_GT(view->minimumFrameInterval(), 0);
            EXPECT_LE(view->minimumFrameInterval(), View::kFastInterval + 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(view->minimumFrameInterval(), View::kAnimationFrameInterval);
        }
        const int before = view->renderTickCount();
        scheduler.advance(0.5);
        // Half a second at 0.125 s should give 4 ticks. One more or fewer is accepted because the
        // span need not start on a tick, and the extra 0.01 absorbs rounding.
        EXPECT_NEAR(view->renderTickCount() - before, 0.5 / c.period, 1.01);
    }
    view->dragType = View::NoDrag{};
    view->hasActiveTrackpadGesture = false;
    view->updateDisplayRate();
    scheduler.advance(1);
    EXPECT_FALSE(view->hasDisplayTimer());
}

TEST_F(CanvasViewTest, NearlyEqualPeriodsKeepTheTimer) {
    showBound();
    view->dragType = View::Pan{};
    view->requestRender();
    scheduler.advance(0.1);
    // Differs from the running period by 0.00005 s, which is too little to restart the timer. A
    // restart at 0.1 s would put the first tick past 0.22 s; the old timer fires at 0.125 s,
    // before the 0.13 s reached below.
    view->setDisplayInterval(0.12505);
    EXPECT_EQ(view->currentDisplayInterval, 0.125);
    scheduler.advance(0.03);
    EXPECT_EQ(view->renderTickCount(), 1) << "the first tick kept its time";
}

TEST_F(CanvasViewTest, OccludedWindowStopsTicksUntilWorkIsOwed) {
    showBound();
    scheduler.advance(0.2);
    ASSERT_FALSE(view->hasDisplayTimer());
    RenderGate::isMainWindowOccluded = true;
    // While the window is covered a request is remembered but starts no timer. The owed render is
    // what lets handleWindowOcclusionChanged start it again, and once that render is done the same
    // call leaves the timer off.
    view->requestRender();
    EXPECT_FALSE(view->hasDisplayTimer());
    scheduler.advance(1);
    EXPECT_EQ(view->renderTickCount(), 1);
    RenderGate::isMainWindowOccluded = false;
    view->handleWindowOcclusionChanged();
    EXPECT_TRUE(view->hasDisplayTimer()) << "a render was owed";
    scheduler.advance(0.2);
    EXPECT_EQ(view->renderTickCount(), 2);
    view->handleWindowOcclusionChanged();
    EXPECT_FALSE(view->hasDisplayTimer()) << "nothing owed";

    // Occluded while the timer runs: the tick stops it.
    view->requestRender();
    RenderGate::isMainWindowOccluded = true;
    scheduler.advance(0.2);
    EXPECT_FALSE(view->hasDisplayTimer());
    // The tick that finds the window covered stops the timer without rendering, so the count stays
    // at 2.
    EXPECT_EQ(view->renderTickCount(), 2);
}

TEST_F(CanvasViewTest, WithoutAWindowRendersAreDropped) {
    // Binding before showing reverses the fixture's usual order. The requests made now are
    // dropped, not stored, so showing the view starts no timer. The observation armed by the
    // binding still works, and the later zoom change starts the timer.
    view->bind(state);
    EXPECT_FALSE(view->renderRequested);
    view->requestRender();
    EXPECT_FALSE(view->renderRequested);
    EXPECT_FALSE(view->hasDisplayTimer());
    view->show();
    EXPECT_FALSE(view->hasDisplayTimer()) << "nothing owed when it came into the window";
    state->setZoom(2);
    scheduler.runPending();
    EXPECT_TRUE(view->hasDisplayTimer());
}

TEST_F(CanvasViewTest, InactiveCanvasTakesNoHitsDropsFocusOrTimer) {
    placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    showBound();
    tick();
    EXPECT_NE(view->hitTest({100, 100}), nullptr);
    view->setActive(false);
    EXPECT_EQ(view->hitTest({100, 100}), nullptr);
    EXPECT_FALSE(view->acceptsFirstResponder());
    EXPECT_FALSE(view->acceptsDrag());
    EXPECT_FALSE(view->acceptsPaletteDrops);
    // The name is a known tool, so the refusal here comes from the canvas being inactive.
    EXPECT_FALSE(view->performPaletteDrop("Looper", {10, 10}));
    // An inactive canvas keeps the request without starting a timer, as a covered window does, and
    // activation pays it back.
    view->requestRender();
    EXPECT_FALSE(view->hasDisplayTimer());
    view->setActive(true);
    EXPECT_TRUE(view->hasDisplayTimer()) << "the owed render";
    EXPECT_TRUE(view->acceptsPaletteDrops);
}

TEST_F(CanvasViewTest, PaletteDropAddsAKnownToolUnderThePointer) {
    state->setPan({40, -20});
    state->setZoom(2);
    showBound();
    EXPECT_FALSE(view->performPaletteDrop("Nope", {100, 100}));
    EXPECT_FALSE(view->performPaletteDrop(std::nullopt, {100, 100}));
    EXPECT_TRUE(state->nodes().empty());
    EXPECT_TRUE(view->performPaletteDrop("Looper", {240, 180}));
    ASSERT_EQ(state->nodes().size(), 1u);
    const auto& node = state->nodes().begin()->second;
    EXPECT_EQ(node->toolType(), ToolType::looper);
    // The drop point is turned back into canvas coordinates by taking off the pan and dividing by
    // the zoom: (240 - 40) / 2 = 100 and (180 + 20) / 2 = 100. The new node is centred there.
    EXPECT_EQ(node->position(), (CanvasPoint{100, 100}));
}

TEST_F(CanvasViewTest, TeardownTwiceIsHarmless) {
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    const auto b = placeNode(*state, ToolType::transpose, {400, 100}, {160, 80});
    placeWire(*state, a->id(), b->id());
    showBound();
    tick();
    view->teardownScene();
    view->teardownScene();
    EXPECT_TRUE(view->nodeLayers.empty());
    EXPECT_TRUE(view->wireShapeLayers.empty());
    EXPECT_FALSE(view->hasDisplayTimer());
    // Layers come back only after the signatures are reset, as binding does.
    view->bind(state);
    tick();
    EXPECT_EQ(view->nodeLayers.size(), 2u);
}

TEST_F(CanvasViewTest, MIDILearnNotificationsHopToTheMainQueue) {
    showBound();
    NotificationCenter::defaultCenter().post(std::string(kMIDILearnBindingsDidChange));
    // At least one, not exactly one, because the display timer may be waiting on the same
    // scheduler.
    EXPECT_GE(scheduler.pendingCount(), 1u);
    scheduler.runPending();  // refreshes without rows: nothing to see, nothing breaks
    // A view gone before the hop is never touched.
    NotificationCenter::defaultCenter().post(std::string(kMIDILearnBindingsDidChange));
    view.reset();
    scheduler.runPending();
}

TEST_F(CanvasViewTest, ATimerOutlivingItsViewDoesNothing) {
    showBound();
    view->requestRender();
    // Leaves a change notice in the queue beside the running timer, so both outlive the view.
    // Advancing the scheduler then fires them with no view behind them.
    state->setZoom(3);
    view.reset();
    scheduler.advance(1);
    // The bound view had installed its callback on the state; destroying the view has to take it
    // off, since the state lives on.
    EXPECT_FALSE(state->hasOnMessageListDataUpdated());
}

// --- particles ---------------------------------------------------------------------------------

class ParticleTest : public CanvasViewTest {
protected:
    void SetUp() override {
        // The base part creates the factory, view and state used below. The nodes are held at 80
        // high, so wire a-b keeps the path from (184, 78) to (316, 278) that the dot positions are
        // checked against.
        CanvasViewTest::SetUp();
        factory->heights[ToolType::transpose] = {48};
        a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
        b = placeNode(*state, ToolType::transpose, {400, 300}, {160, 80});
        c = placeNode(*state, ToolType::transpose, {700, 100}, {160, 80});
        ab = placeWire(*state, a->id(), b->id());
        bc = placeWire(*state, b->id(), c->id());
        showBound();
        tick();
    }
    // Queues a particle in the runtime store without asking for a render, so nothing appears until
    // the test ticks or requests one.
    void pend(const UUID& wire, DisplayEvent::ParticleKind kind = DisplayEvent::ParticleKind::noteOn) {
        state->runtime().pendingParticles.push_back({wire, kind});
    }
    std::size_t dotsOn(const UUID& wire) const {
        return static_cast<std::size_t>(std::count_if(view->liveParticles.begin(), view->liveParticles.end(),
                                                      [&](const auto& p) { return p.connectionID == wire; }));
    }
    std::shared_ptr<CanvasNode> a, b, c;
    UUID ab, bc;
};

TEST_F(ParticleTest, OneDotPerWireEverySixtyMilliseconds) {
    pend(ab);
    pend(ab);
    tick();
    EXPECT_EQ(dotsOn(ab), 1u);
    // At 0.05 s the wire is still within its 0.06 s pause and the particle is dropped. That
    // refusal does not restart the pause: at 0.07 s after the first dot the next one is let
    // through, though only 0.02 s have passed since the refused one.
    now += 0.05;
    pend(ab);
    tick();
    EXPECT_EQ(dotsOn(ab), 1u);
    now += 0.02;  // 0.07 after the first
    pend(ab);
    tick();
    EXPECT_EQ(dotsOn(ab), 2u);
    EXPECT_EQ(view->particleLayer->sublayers().size(), 2u);
    // Refused particles leave the queue as well. If they stayed, a busy wire would release old
    // dots later, at the wrong time.
    EXPECT_TRUE(state->runtime().pendingParticles.empty());
}

TEST_F(ParticleTest, SixtyLiveDotsDropTheWholeBatch) {
    std::vector<UUID> wires;
    // One wire per dot, because the pause on each wire would keep a single wire from reaching 60
    // dots in one render.
    for (int i = 0; i < 70; ++i) wires.push_back(placeWire(*state, a->id(), b->id()));
    for (int i = 0; i < 60; ++i) pend(wires[static_cast<std::size_t>(i)]);
    tick();
    ASSERT_EQ(view->liveParticles.size(), 60u);
    // Longer than the 0.06 s pause and shorter than the 0.6 s life of a dot, so the 60 are still
    // there and the limit is what refuses the new batch.
    now += 0.1;
    for (int i = 60; i < 70; ++i) pend(wires[static_cast<std::size_t>(i)]);
    tick();
    EXPECT_EQ(view->liveParticles.size(), 60u);
    EXPECT_TRUE(state->runtime().pendingParticles.empty());
    // The spawn time is noted before the limit is checked, and the batch ends at the first
    // refusal. Wire 60 therefore has a time without a dot, and wire 61 was never looked at.
    EXPECT_EQ(view->lastParticleSpawn.at(wires[60]), now) << "the first of the batch still counts";
    EXPECT_FALSE(view->lastParticleSpawn.count(wires[61]));
}

TEST_F(ParticleTest, SettingsHideClockDotsOrAll) {
    (void)Defaults::standard()->setBoolean("showClockParticles", false);
    pend(ab, DisplayEvent::ParticleKind::clock);
    pend(bc, DisplayEvent::ParticleKind::noteOn);
    tick();
    EXPECT_EQ(dotsOn(ab), 0u);
    EXPECT_EQ(dotsOn(bc), 1u);
    (void)Defaults::standard()->remove("showClockParticles");
    now += 0.1;
    pend(ab, DisplayEvent::ParticleKind::clock);
    tick();
    EXPECT_EQ(dotsOn(ab), 1u);
    // The clock dot was added last, so it is the back of the list; the note dot on the other wire
    // comes before it.
    EXPECT_EQ(view->liveParticles.back().layer->dotColor(), ui::Theme::systemGray());

    (void)Defaults::standard()->setBoolean("showModularParticles", false);
    now += 0.1;
    pend(bc);
    tick();
    // Turning particles off also removes the dots already in flight, and the queue is still
    // emptied.
    EXPECT_TRUE(view->liveParticles.empty());
    EXPECT_TRUE(view->particleLayer->sublayers().empty());
    EXPECT_TRUE(state->runtime().pendingParticles.empty());
}

TEST_F(ParticleTest, DraggingANodeClearsOnlyItsWires) {
    pend(ab);
    pend(bc);
    tick();
    ASSERT_EQ(view->liveParticles.size(), 2u);
    // Dragging a: wire a-b loses its dot, b-c keeps its.
    view->dragType = View::NodeMove{a->id(), {{a->id(), {100, 100}}}};
    now += 0.1;
    pend(ab);
    tick();
    EXPECT_EQ(dotsOn(ab), 0u);
    EXPECT_EQ(dotsOn(bc), 1u);
    // The wire's spawn time goes along with its dot, so the pause does not carry over to the first
    // particle after the drag.
    EXPECT_FALSE(view->lastParticleSpawn.count(ab));
}

TEST_F(ParticleTest, DotsTravelFadeAndExpire) {
    const double t = now;
    pend(ab);
    tick();
    ASSERT_EQ(view->liveParticles.size(), 1u);
    const auto dot = view->liveParticles.front().layer;
    EXPECT_EQ(dot->presentationPosition(t), (ui::Point{184, 78}));
    EXPECT_EQ(dot->presentationOpacity(t + 0.3), 1);
    // Half of the 0.6 s life is the middle of the curve. By symmetry that is the midpoint of its
    // ends: x (184 + 316) / 2 = 250, y (78 + 278) / 2 = 178.
    const ui::Point mid = dot->presentationPosition(t + 0.3);
    EXPECT_NEAR(mid.x, 250, 0.001);
    EXPECT_NEAR(mid.y, 178, 0.001);
    EXPECT_NEAR(dot->presentationOpacity(t + 0.51), 0.5, 0.001);
    now = t + 0.6;
    tick();
    ASSERT_EQ(view->liveParticles.size(), 1u) << "still there, transparent";
    EXPECT_NEAR(dot->presentationOpacity(now), 0, 1e-9);
    EXPECT_EQ(dot->presentationPosition(now), (ui::Point{316, 278}));
    // A dot is removed once its age is past 0.6 s, not at 0.6 s itself, where it still exists with
    // an opacity of zero.
    now = t + 0.61;
    tick();
    EXPECT_TRUE(view->liveParticles.empty());
    EXPECT_TRUE(view->particleLayer->sublayers().empty());
    EXPECT_FALSE(view->needsContinuousRendering());
}

// Mixes real and virtual time. The waits run Qt's event loop so that paints happen, while the
// scheduler stands still, which shows that a moving dot comes from the paint and not from a render
// tick.
TEST_F(ParticleTest, DotsMoveAtPaintRateOnlyWhileRendering) {
    pend(ab);
    view->requestRender();
    scheduler.advance(0.125);
    ASSERT_EQ(view->liveParticles.size(), 1u);
    const auto dot = view->liveParticles.front().layer;
    const ui::Point first = dot->position();
    now += 0.1;
    // The host's next frame moves it, with no tick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dot->position() != first; }, 5000));
    view->setActive(false);
    scheduler.advance(0.1);
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "an inactive canvas keeps no timer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isAnimatingFrames(); }, 5000));
    const ui::Point still = dot->position();
    now += 0.1;
    // The count is read before the repaint is asked for, so the wait below cannot be satisfied by
    // an earlier paint. Time has already moved by 0.1 s, and a dot still being animated would
    // change its position in this frame.
    const int painted = view->paintCount();
    view->rootLayer().setNeedsDisplay();
    // The next paint is the frame that would move it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->paintCount() > painted; }, 20000));
    EXPECT_EQ(dot->position(), still) << "an inactive canvas keeps its dots still";
}

TEST_F(ParticleTest, ADeletedWireDropsItsParticle) {
    pend(ab);
    // The wire is erased after its particle was queued and before the render takes it, so the
    // spawn step meets an id with no wire and skips it.
    state->eraseConnection(ab);
    tick();
    EXPECT_TRUE(view->liveParticles.empty());
}

// --- bridge ----------------------------------------------------------------------------------------

TEST(ModularCanvasBridge, SameStateKeepsLayersNewStateTearsDown) {
    testing::useScratchConfigHome();
    auto state = CanvasState::create();
    const auto node = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    ModularCanvasBridge bridge(state, true);
    bridge.resize(600, 400);
    bridge.show();
    auto& view = bridge.canvasView();
    view.renderTick();
    ASSERT_EQ(view.nodeLayers.size(), 1u);
    const auto layer = view.nodeLayers.at(node->id());
    ASSERT_TRUE(view.lastNodeSceneSignature);
    EXPECT_TRUE(state->hasOnMessageListDataUpdated());

    bridge.update(state, true);
    EXPECT_EQ(view.nodeLayers.at(node->id()), layer);
    EXPECT_FALSE(view.lastNodeSceneSignature);
    EXPECT_FALSE(view.lastViewportSignature);

    auto other = CanvasState::create();
    bridge.update(other, true);
    EXPECT_TRUE(view.nodeLayers.empty());
    EXPECT_FALSE(state->hasOnMessageListDataUpdated());
    EXPECT_TRUE(other->hasOnMessageListDataUpdated());
    EXPECT_EQ(view.canvasState, other);
}

// The bridge's second argument says whether the canvas is active. Switching it off must leave the
// window with no focus widget, so key presses do not go to a hidden canvas, and switching it on
// gives the focus back without a click.
TEST(ModularCanvasBridge, DeactivatingDropsFocusAndReactivatingReturnsIt) {
    testing::useScratchConfigHome();
    auto state = CanvasState::create();
    ModularCanvasBridge bridge(state, true);
    bridge.resize(600, 400);
    bridge.show();
    auto& view = bridge.canvasView();
    EXPECT_TRUE(view.isFirstResponder());
    bridge.update(state, false);
    EXPECT_FALSE(view.isFirstResponder());
    EXPECT_EQ(bridge.window()->focusWidget(), nullptr);
    EXPECT_FALSE(view.hasDisplayTimer());
    bridge.update(state, true);
    EXPECT_TRUE(view.isFirstResponder());
}

TEST(ModularCanvasBridge, DismantlingClearsTheCallbacks) {
    testing::useScratchConfigHome();
    auto state = CanvasState::create();
    {
        // The bridge binds the state in its constructor; the callback is already there without a
        // call to update.
        ModularCanvasBridge bridge(state, true);
        EXPECT_TRUE(state->hasOnMessageListDataUpdated());
    }
    EXPECT_FALSE(state->hasOnMessageListDataUpdated());
    state->setZoom(2);  // the observation went with the view
}

// --- what a user sees ----------------------------------------------------------------------------------

TEST_F(CanvasViewTest, FiveNodesWithASnappedCable) {
    factory->heights[ToolType::transpose] = {26, 26};
    factory->heights[ToolType::lfo] = {30};
    const auto in = placeNode(*state, ToolType::midiIn, {120, 90}, {160, 60}, {}, "Keys");
    const auto tr = placeNode(*state, ToolType::transpose, {360, 110}, {200, 80}, {"amount"});
    const auto lfo = placeNode(*state, ToolType::lfo, {360, 300}, {180, 80});
    const auto split = placeNode(*state, ToolType::split, {620, 120}, {180, 80});
    const auto monitor = placeNode(*state, ToolType::messageList, {640, 380}, {260, 200}, {}, "Monitor");
    placeWire(*state, in->id(), tr->id());
    placeWire(*state, tr->id(), split->id());
    state->setValueConnection({UUID::random(), lfo->id(), tr->id(), "amount"});
    state->setSelectedNodeIDs({tr->id()});
    showBound();
    tick();
    // A cable from the splitter's output snapped onto the monitor's input.
    view->dragType = View::CableDrag{split->id(), true, false, std::nullopt};
    view->snapTargetNodeID = monitor->id();
    view->dragEndPoint = {500, 300};
    CanvasRuntimeStore::NodeState live;
    live.liveValues["rate"] = 90;
    // Live values are written to the runtime store directly, so the node also has to be marked
    // dirty for the next render to pick them up.
    state->runtime().nodeStates[lfo->id()] = live;
    state->runtime().dirtyVisualNodeIDs.insert(lfo->id());
    state->runtime().pendingParticles.push_back(
        {state->connections().begin()->first, DisplayEvent::ParticleKind::noteOn});
    tick();
    // Puts the new dot 0.25 s into its 0.6 s, somewhere along the wire, for the picture.
    now += 0.25;
    const std::string dump = ui::dumpLayerTree(view->rootLayer());
    EXPECT_NE(dump.find("NodeCALayer"), std::string::npos);
    EXPECT_NE(dump.find("cable-preview"), std::string::npos);
    EXPECT_NE(dump.find("snap-ring"), std::string::npos);
    EXPECT_NE(dump.find("\"Monitor\""), std::string::npos) << dump;
    std::printf("%s", dump.substr(0, 1500).c_str());
    EXPECT_FALSE(ui::testing::grabPng(view.get(), "canvas-five-nodes", QUORVANE_TEST_ARTIFACTS).empty());
}

// The canvas's texts (the nodes' captions among them) read at 4.5:1 as
// drawn: measured on the canvas's own pixels, selected node or not.
TEST_F(CanvasViewTest, EveryTextReadsAsDrawn) {
    const auto in = placeNode(*state, ToolType::midiIn, {120, 90}, {160, 60}, {}, "Keys");
    const auto tr = placeNode(*state, ToolType::transpose, {360, 110}, {200, 80}, {"amount"});
    const auto monitor = placeNode(*state, ToolType::messageList, {560, 300}, {260, 200}, {}, "Monitor");
    placeWire(*state, in->id(), tr->id());
    placeWire(*state, tr->id(), monitor->id());
    state->setSelectedNodeIDs({tr->id()});
    showBound();
    tick();
    const QImage pixels = view->grab().toImage();
    pixels.save(QUORVANE_TEST_ARTIFACTS "/canvas-as-drawn.png");
    int measured = 0;
    for (const auto& t : ui::testing::drawnTextLayers(*view, pixels)) {
        // Texts that are partly transparent or left no ink in the picture are skipped, as they
        // give no contrast figure worth comparing.
        if (t.opacity < 1 || t.drawn.inkedPixels == 0) continue;
        ++measured;
        EXPECT_GE(t.drawn.ratio, ui::kReadableContrast) << '"' << t.text << "\" " << t.drawn.describe();
    }
    // Without this lower bound the test would pass when the loop measured nothing.
    EXPECT_GE(measured, 3);

    // Real tools: their rows' captions and values too.
    View real(nullptr, View::Services{&scheduler, nullptr, nullptr});
    auto tools = CanvasState::create();
    for (const auto& [type, at] : {std::pair{ToolType::transpose, CanvasPoint{40, 40}},
                                   {ToolType::lfo, {320, 40}},
                                   {ToolType::arp, {40, 260}},
                                   {ToolType::velocityModifier, {320, 260}}})
        (void)tools->addNode(type, at);
    tools->setSelectedNodeIDs({tools->nodes().begin()->first});
    real.resize(760, 560);
    real.show();
    real.bind(tools);
    real.renderTick();
    // Lets Qt handle the events posted by showing and rendering before the pixels are taken.
    QApplication::processEvents();
    const QImage drawn = real.grab().toImage();
    drawn.save(QUORVANE_TEST_ARTIFACTS "/canvas-captions-as-drawn.png");
    int captions = 0;
    for (const auto& t : ui::testing::drawnTextLayers(real, drawn)) {
        // Also skips texts whose box reaches beyond the picture, since part of their ink would be
        // missing from the measurement.
        if (t.opacity < 1 || t.drawn.inkedPixels == 0 || !drawn.rect().contains(t.box)) continue;
        ++captions;
        EXPECT_GE(t.drawn.ratio, ui::kReadableContrast) << '"' << t.text << "\" " << t.drawn.describe();
    }
    EXPECT_GE(captions, 15);
}

TEST(CanvasViewDispatcher, RealToolsGetTheirRows) {
    testing::useScratchConfigHome();
    RenderGate::isMainWindowOccluded = false;
    ui::VirtualScheduler scheduler;
    auto state = CanvasState::create();
    // The id named transpose belongs to an arp node, the one whose stepper widget is counted
    // further down.
    const UUID transpose = state->addNode(ToolType::arp, {180, 140});
    const UUID lfo = state->addNode(ToolType::lfo, {480, 160});
    const UUID keys = state->addNode(ToolType::midiIn, {180, 330});
    (void)state->addConnection(keys, transpose);
    state->setSelectedNodeIDs({});
    View view(nullptr, View::Services{&scheduler, nullptr, nullptr});
    view.resize(760, 480);
    view.show();
    view.bind(state);
    view.renderTick();
    for (const UUID& id : {transpose, lfo}) {
        const auto& layer = *view.nodeLayers.at(id);
        ASSERT_NE(layer.controlHost(), nullptr);
        EXPECT_FALSE(layer.controlHost()->controls().empty());
        // The same rule as with the fixed rows, now applied to real controls: the height written
        // to the state is the one computed from the controls that were built.
        EXPECT_EQ(state->node(id)->size().height, nodeHeightFittingControls(layer.controlHost()->controls()));
    }
    view.renderTick();
    EXPECT_FALSE(ui::testing::grabPng(&view, "canvas-real-rows", QUORVANE_TEST_ARTIFACTS).empty());
    // The arp's stepper widget is hosted; removing the node drops it safely.
    const std::size_t hosted = view.nativeControlViews.size();
    EXPECT_GE(hosted, 1u);
    state->removeNode(transpose);
    view.renderTick();
    EXPECT_LT(view.nativeControlViews.size(), hosted);
}

TEST(CanvasViewDispatcher, AMonitorNodeShowsItsCapturedMessagesAndTheirDetail) {
    testing::useScratchConfigHome();
    RenderGate::isMainWindowOccluded = false;
    ui::VirtualScheduler scheduler;
    auto state = CanvasState::create();
    const UUID keys = state->addNode(ToolType::midiIn, {160, 200});
    const UUID monitor = state->addNode(ToolType::messageList, {520, 220});
    (void)state->addConnection(keys, monitor);
    state->setSelectedNodeIDs({});
    // Sized by the user smaller than the list's first body: the node keeps it.
    CanvasSize size = state->node(monitor)->size();
    size.height = 150;
    // The height is set before the view binds, so the first render meets a size already chosen and
    // must not fit the node to its rows.
    state->node(monitor)->setSize(size);
    View view(nullptr, View::Services{&scheduler, nullptr, nullptr});
    view.resize(900, 480);
    view.show();
    view.bind(state);
    view.renderTick();

    const auto& layer = *view.nodeLayers.at(monitor);
    ASSERT_NE(layer.controlHost(), nullptr);
    // The lookup returns a general control pointer; the cast confirms that it is the message list,
    // whose rows and popover are inspected below.
    auto* list = dynamic_cast<MessageListControl*>(View::messageListControl(*layer.controlHost()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->canvasView(), &view);
    EXPECT_EQ(state->node(monitor)->size().height, 150);
    EXPECT_EQ(list->visibleRowCapacity(), 4);  // a body of 150 - 28 - 4, less the 28 of the list header: 90

    auto& captured = state->runtime().nodeStates[monitor];
    // Status bytes alternate between 0x90, note on, and 0xB0, control change, with first data
    // bytes from 60 to 67. Eight messages are twice what the body can show.
    for (int i = 0; i < 8; ++i)
        captured.capturedMessages.emplace_back(
            VoiceMessage::create(1000 + i, i % 2 ? 0xB0 : 0x90, static_cast<std::uint8_t>(60 + i), 90));
    // The total is stored apart from the list of messages, so it is set by hand to match the eight
    // added.
    captured.totalCapturedCount = 8;
    state->runtime().dirtyVisualNodeIDs.insert(monitor);
    view.renderTick();
    // The control holds rows for all eight messages although four fit; the extra ones do not
    // stretch the node, which stays at 150.
    ASSERT_EQ(list->rows().size(), 8u);
    EXPECT_EQ(state->node(monitor)->size().height, 150);

    // A click on the last shown row opens its detail, the monitor's own view.
    const ui::Rect frame = list->layer()->frame();
    // The click is given in the list's own coordinates, 8 above its bottom edge, which falls on
    // the last visible row.
    list->mouseDown({40, frame.size.height - 8}, frame);
    ASSERT_TRUE(list->isDetailPopoverShown());
    ASSERT_NE(list->detailPopoverContent(), nullptr);
    EXPECT_NE(list->detailPopoverContent()->findChild<QWidget*>("message-list-detail-view"), nullptr);
    view.renderTick();
    EXPECT_FALSE(ui::testing::grabPng(&view, "canvas-monitor-node", QUORVANE_TEST_ARTIFACTS).empty());
    // Called while the view, the state and the open detail popover still exist, before they leave
    // scope.
    list->teardown();
}

}  // namespace
}  // namespace qv
