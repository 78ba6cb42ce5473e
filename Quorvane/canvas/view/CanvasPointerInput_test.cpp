/*
 * Drives the canvas view with hand-built mouse, scroll and pinch events and checks what they do to
 * the canvas state and to the view's own drag, rename, hover and frame-rate fields. A test fills
 * the state with nodes and wires, calls showBound to attach the view and build its rows, then
 * sends events through press, dragTo, release or the view's handlers. Scheduled work and render
 * ticks run only when a test asks for them, so deferred steps such as rename focus can be checked
 * before and after. Probe controls stand in for real rows and log each call they get.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>

#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/CanvasHitTesting.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::placeNode;
using testing::placeWire;
using View = ModularCanvasNSView;
using K = ui::MouseEvent::Kind;

// A row that records what reaches it, takes presses and may take scrolls.
class ProbeControl final : public NodeControl, public ScrollWheelResponsiveControl, public PressFeedbackControllable {
public:
    // The height is fixed for the life of the probe, and the layer exists from the start, so
    // layer() can be used before the first layout.
    explicit ProbeControl(double height) : height_(height), layer_(ui::Layer::make()) {}
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return height_; }
    // Insets the layer by 6 at each side and keeps it 2 shorter than the row. A width of 200 and a
    // height of 68 give x 6, width 188 and height 66. Tests that expect points local to the
    // control therefore subtract this frame's origin.
    void layout(double y, double width) override { layer_->setFrame({6, y, width - 12, height_ - 2}); }
    // Points are stored as they arrive, before the answer is given, so a refused press would still
    // be logged.
    bool mouseDown(ui::Point at, ui::Rect) override {
        presses.push_back(at);
        return takesPress;
    }
    void mouseDragged(ui::Point at, ui::Rect) override { drags.push_back(at); }
    void mouseUp(ui::Point at, ui::Rect) override { releases.push_back(at); }
    void hover(ui::Point at, ui::Rect) override { hovers.push_back(at); }
    // The delta is logged whether or not the probe claims to have scrolled, which lets a test tell
    // "offered to the control" from "used by the control".
    bool scrollWheel(double, double deltaY, bool) override {
        scrolls.push_back(deltaY);
        return scrollsItself;
    }
    bool capturesScrollWheel() const override { return captures; }
    void setPressed(bool pressed) override { pressedStates.push_back(pressed); }

    bool takesPress = true;
    // Together with captures this models a list at its end: it does not move, yet it still keeps
    // the scroll from the canvas. Setting captures to false lets the unused scroll through.
    bool scrollsItself = false;
    bool captures = true;
    std::vector<ui::Point> presses, drags, releases, hovers;
    std::vector<double> scrolls;
    std::vector<bool> pressedStates;

private:
    double height_;
    std::shared_ptr<ui::Layer> layer_;
};

// One probe row per node of a listed kind, kept by node id.
class ProbeFactory final : public NodeControlFactory {
public:
    // Must hold a node's kind before the view builds that node's rows. A kind that is not listed
    // gets no inline control.
    std::map<ToolType, double> heights;
    // Shares ownership with the view, so a test can hold a plain reference to a probe for as long
    // as its entry stays. Building rows again for the same node replaces the entry.
    std::map<UUID, std::shared_ptr<ProbeControl>> made;
    std::vector<std::shared_ptr<NodeControl>> makeNodeControls(const std::shared_ptr<CanvasNode>& node,
                                                               const std::shared_ptr<EngineThread>&) override {
        const auto it = heights.find(node->toolType());
        // An empty list means a node without rows, which is how the other kinds run here without
        // any setup.
        if (it == heights.end()) return {};
        auto control = std::make_shared<ProbeControl>(it->second);
        made[node->id()] = control;
        return {control};
    }
    // No signature and an empty refresh below: the probes have no content that changes with the
    // node, so the rows stay as first made.
    std::optional<std::int64_t> dynamicInlineControlSignature(const CanvasNode&) const override { return std::nullopt; }
    void refreshDynamicInlineControls(const std::shared_ptr<CanvasNode>&, NodeCALayer&,
                                      const std::shared_ptr<EngineThread>&) override {}
};

// Owns the scheduler, clock, control factory, state and view that a test works on, all made anew
// for each test. Event points are in view points, which equal canvas points as long as pan is zero
// and zoom is 1.
class CanvasInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::useScratchConfigHome();
        // This flag and the modifier override below are shared by the whole process, so they are
        // set here rather than trusted to be as an earlier test left them.
        RenderGate::isMainWindowOccluded = false;
        ui::setCurrentModifierFlagsForTesting(0);
        factory = std::make_shared<ProbeFactory>();
        // The listed height must agree with the size passed to placeNode: 28 of header, 4 of
        // spacing and 68 of row make the 100 that the anchor and edge numbers in the tests rely
        // on.
        factory->heights[ToolType::transpose] = 68;  // 28 + 4 + 68: 100 high, as placed
        // The view gets the address of the scheduler and a clock that reads now through this
        // fixture, so it must not outlive either. No test changes now, so time stands still at
        // 100.
        view = std::make_unique<View>(nullptr, View::Services{&scheduler, [this] { return now; }, factory});
        view->resize(900, 600);
        state = CanvasState::create();
    }
    void TearDown() override {
        // The view goes first, while the scheduler, the clock and the modifier override it may use
        // are still in place.
        view.reset();
        // An empty optional takes the override away, whereas 0 would mean that no modifier is
        // held.
        ui::setCurrentModifierFlagsForTesting(std::nullopt);
    }
    // Row controls exist only after this call, so factory->made must not be read before it. Nodes
    // placed later need a further tick.
    void showBound() {
        view->show();
        view->bind(state);
        tick();
    }
    // Runs the scheduled work first and then renders once, so that the frame sees what that work
    // changed.
    void tick() {
        scheduler.runPending();
        view->renderTick();
    }
    // Fields that are not set here keep their defaults. The flags belong to this one event and do
    // not touch the process-wide modifier override, which some paths read instead.
    static ui::MouseEvent mouse(K kind, double x, double y, std::uint64_t flags = 0, int clicks = 1) {
        ui::MouseEvent e;
        e.kind = kind;
        e.location = {x, y};
        e.modifierFlags = flags;
        e.clickCount = clicks;
        return e;
    }
    void press(double x, double y, std::uint64_t flags = 0, int clicks = 1) {
        view->mouseDown(mouse(K::down, x, y, flags, clicks));
    }
    // Drags and releases carry no modifiers and a click count of 1, so anything that depends on a
    // held key must have been settled at the press.
    void dragTo(double x, double y) { view->mouseDragged(mouse(K::dragged, x, y)); }
    void release(double x, double y) { view->mouseUp(mouse(K::up, x, y)); }
    void click(double x, double y, std::uint64_t flags = 0) {
        press(x, y, flags);
        release(x, y);
    }
    // The 200 x 100 node centred at (300, 200): x 200..400, y 150..250.
    std::shared_ptr<CanvasNode> standardNode(std::vector<std::string> ports = {}) {
        // The position is the node's centre, not its corner, and each name in ports becomes a
        // value input, stacked upwards from the bottom edge.
        return placeNode(*state, ToolType::transpose, {300, 200}, {200, 100}, std::move(ports));
    }
    // Gives the newest entry's description, or an empty string when nothing has been recorded, so
    // a comparison fails plainly instead of reading from an empty stack.
    std::string topUndo() const {
        const auto& stack = state->undoManager().undoStack();
        return stack.empty() ? "" : stack.back().description;
    }

    ui::VirtualScheduler scheduler;
    double now = 100;
    std::shared_ptr<ProbeFactory> factory;
    std::unique_ptr<View> view;
    std::shared_ptr<CanvasState> state;
};

// --- hit tests --------------------------------------------------------------------------

TEST_F(CanvasInputTest, PortAnchorsAndPicksOfAStandardNode) {
    const auto node = standardNode({"a", "b", "c"});
    // Set before the anchors are asked for, because a transpose node is used here as one that also
    // has a value output.
    node->setHasValueOutput(true);
    const UUID id = node->id();
    using P = CanvasPortKind;
    // Anchors lie 4 points outside the node's edges. The MIDI ports sit 18 below the top: 150 + 18
    // = 168.
    EXPECT_EQ(canvasinput::portAnchor(*node, P::Output{id}), (ui::Point{404, 168}));
    EXPECT_EQ(canvasinput::portAnchor(*node, P::Input{id}), (ui::Point{196, 168}));
    // Value ports are measured from the bottom: 250 - 8 = 242. With three inputs the last one sits
    // at 242 and the others 16 apart above it, at 226 and 210.
    EXPECT_EQ(canvasinput::portAnchor(*node, P::ValueOutput{id}), (ui::Point{404, 242}));
    EXPECT_EQ(canvasinput::portAnchor(*node, P::ValueInput{id, "a"}), (ui::Point{196, 210}));
    EXPECT_EQ(canvasinput::portAnchor(*node, P::ValueInput{id, "b"}), (ui::Point{196, 226}));
    EXPECT_EQ(canvasinput::portAnchor(*node, P::ValueInput{id, "c"}), (ui::Point{196, 242}));
    EXPECT_EQ(canvasinput::hitTestPort(*state, {410, 168}), std::optional<P>(P::Output{id}));
    // The point is about 6.3 from "a" at (196, 210) and about 10.2 from "b" at (196, 226), so the
    // nearer port wins.
    EXPECT_EQ(canvasinput::hitTestPort(*state, {198, 216}), std::optional<P>(P::ValueInput{id, "a"}));
    EXPECT_EQ(canvasinput::hitTestPort(*state, {300, 168}), std::nullopt);

    showBound();
    press(410, 168);
    const auto* cable = std::get_if<View::CableDrag>(&view->dragType);
    ASSERT_NE(cable, nullptr);
    EXPECT_EQ(cable->anchorNodeID, id);
    EXPECT_TRUE(cable->fromOutput);
    // The cable's free end starts at the anchor, not at the pressed point (410, 168), so there is
    // no jump of 6 points at the start.
    EXPECT_EQ(view->dragEndPoint, (ui::Point{404, 168}));
    release(410, 168);
    // Inside the node the header takes the press, never the port.
    press(398, 168);
    EXPECT_TRUE(std::holds_alternative<View::NodeMove>(view->dragType));
}

TEST_F(CanvasInputTest, EqualDistancesGoToThePortMetFirst) {
    // Two nodes whose output and input anchors lie 8 points either side of x 500.
    const auto left = placeNode(*state, ToolType::transpose, {392, 200}, {200, 100});
    const auto right = placeNode(*state, ToolType::transpose, {608, 200}, {200, 100});
    // The output anchor is at (496, 168) and the input anchor at (504, 168), both 4 points away,
    // so distance cannot decide. The node placed first wins, and the answer stays the same from
    // run to run.
    const auto hit = canvasinput::hitTestPort(*state, {500, 168});
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, CanvasPortKind(CanvasPortKind::Output{left->id()}));
    (void)right;
}

TEST_F(CanvasInputTest, ResizeZonesByKind) {
    const auto notes = placeNode(*state, ToolType::notes, {300, 200}, {200, 100});
    const auto playheads = placeNode(*state, ToolType::playheads, {300, 600}, {200, 100});
    const auto monitor = placeNode(*state, ToolType::messageList, {800, 200}, {200, 100});
    showBound();
    using D = canvasinput::ResizeDirection;
    const auto hit = [&](double x, double y) { return view->hitTestResizeHandle({x, y}); };
    // The point is 5 from the right edge at 400 and 5 from the bottom edge at 250, so both zones
    // apply and the corner is reported.
    EXPECT_EQ(hit(395, 245), (canvasinput::ResizeHit{notes->id(), D::bottomRight}));
    // The same spot relative to a playheads node gives only the right edge, since its bottom zone
    // does not count. The point lies below the 600 high view, and the hit test still answers for
    // it.
    EXPECT_EQ(hit(395, 645), (canvasinput::ResizeHit{playheads->id(), D::right}));
    // 20 points in from the right edge still counts, so the side zone is wider than the 5 points
    // of the corner check suggest.
    EXPECT_EQ(hit(380, 200), (canvasinput::ResizeHit{notes->id(), D::right}));
    EXPECT_EQ(hit(300, 245), (canvasinput::ResizeHit{notes->id(), D::bottom}));
    EXPECT_EQ(hit(300, 645), std::nullopt);  // playheads resize sideways only
    EXPECT_EQ(hit(300, 200), std::nullopt);
    // The monitor's scroll-bar strip is no resize zone; its bottom strip still is.
    EXPECT_EQ(hit(890, 200), std::nullopt);
    EXPECT_EQ(hit(895, 195), std::nullopt);
    // Even in the corner, 5 from the right and 3 from the bottom, the monitor reports the bottom
    // alone.
    EXPECT_EQ(hit(895, 247), (canvasinput::ResizeHit{monitor->id(), D::bottom}));
    EXPECT_EQ(hit(800, 245), (canvasinput::ResizeHit{monitor->id(), D::bottom}));
    // A transpose node is not resizable at all.
    const auto plain = placeNode(*state, ToolType::transpose, {300, 1000}, {200, 100});
    // The node was placed after binding, so a tick runs before it is tested. Without it, a missing
    // hit could simply mean that the view had not caught up.
    tick();
    EXPECT_EQ(hit(395, 1045), std::nullopt);
    (void)plain;
}

TEST_F(CanvasInputTest, AResizeStopsAtTheMinimumAndSnapsOnRelease) {
    const auto notes = placeNode(*state, ToolType::notes, {300, 200}, {200, 100});
    const auto other = placeNode(*state, ToolType::transpose, {800, 200}, {200, 100});
    // A different node is selected and on top, so that the end of the test can show that a resize
    // changes neither.
    state->setSelectedNodeIDs({other->id()});
    state->setTopNodeID(other->id());
    showBound();
    // Setting up nodes may itself have recorded undo steps, so the check compares counts instead
    // of expecting an empty stack.
    const std::size_t undoCount = state->undoManager().undoStack().size();
    press(395, 245);
    ASSERT_TRUE(std::holds_alternative<View::Resizing>(view->dragType));
    // A movement of (-100, -100) asks for 100 by 0, which is held at the minimum of 160 by 90.
    dragTo(295, 145);
    EXPECT_EQ(notes->size(), (CanvasSize{160, 90}));
    // The top-left corner stays put.
    EXPECT_EQ(notes->position(), (CanvasPoint{280, 195}));
    // The size follows the total movement since the press, not the step from the clamped size: 200
    // - 36.6 = 163.4 and 100 - 2.5 = 97.5. The drag itself does not snap.
    dragTo(395 - 36.6, 245 - 2.5);
    EXPECT_NEAR(notes->size().width, 163.4, 1e-9);
    EXPECT_EQ(notes->size().height, 97.5);
    release(395 - 36.6, 245 - 2.5);
    // The release rounds to steps of 5. 163.4 goes to 165, and the exact half 97.5 goes up to 100.
    EXPECT_EQ(notes->size(), (CanvasSize{165, 100}));
    EXPECT_EQ(state->selectedNodeIDs(), std::set<UUID>{other->id()});
    EXPECT_EQ(state->topNodeID(), other->id());
    EXPECT_EQ(state->undoManager().undoStack().size(), undoCount);
}

TEST_F(CanvasInputTest, WirePicksFollowTheStrokedCurve) {
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {100, 100});
    const auto b = placeNode(*state, ToolType::transpose, {500, 300}, {100, 100});
    const UUID wire = placeWire(*state, a->id(), b->id());
    // S = (154, 68), E = (446, 268); the curve passes the midpoint (300, 168).
    EXPECT_EQ(canvasinput::hitTestConnection(*state, {300, 168}), wire);
    // 48 points above the midpoint, yet still inside the box around the two ends, so a test
    // against the bounding box alone would wrongly pick the wire.
    EXPECT_EQ(canvasinput::hitTestConnection(*state, {300, 120}), std::nullopt);
    state->eraseNode(b->id());
    EXPECT_EQ(canvasinput::hitTestConnection(*state, {300, 168}), std::nullopt);
    // A straight wire from (154, 68) to (446, 68): 6 points either side, round ends.
    const auto c = placeNode(*state, ToolType::transpose, {500, 100}, {100, 100});
    const UUID straight = placeWire(*state, a->id(), c->id());
    // 5.5 from the line is inside the reach of 6, and 6.5 below is outside it.
    EXPECT_EQ(canvasinput::hitTestConnection(*state, {300, 73.5}), straight);
    EXPECT_EQ(canvasinput::hitTestConnection(*state, {300, 74.5}), std::nullopt);
    // The round end reaches past the anchor at x 154: 149 is 5 away and counts, while 146 is 8
    // away and does not.
    EXPECT_EQ(canvasinput::hitTestConnection(*state, {149, 68}), straight);
    EXPECT_EQ(canvasinput::hitTestConnection(*state, {146, 68}), std::nullopt);
}

// --- press, move, select ------------------------------------------------------------------

TEST_F(CanvasInputTest, AMoveOfThreeSelectedNodesSnapsAllOfThemAndRecordsNothing) {
    const auto a = placeNode(*state, ToolType::transpose, {0, 0}, {200, 100});
    const auto b = placeNode(*state, ToolType::transpose, {300, 0}, {200, 100});
    const auto c = placeNode(*state, ToolType::transpose, {600, 0}, {200, 100});
    // Pan is added to canvas points, so a, centred at (0, 0), appears at (100, 100) with its top
    // at y 50. The press at y 60 thus lands in its header.
    state->setPan({100, 100});
    // The group is selected beforehand. Pressing one of its members must keep all three selected,
    // or only a would move.
    state->setSelectedNodeIDs({a->id(), b->id(), c->id()});
    showBound();
    const std::size_t undoCount = state->undoManager().undoStack().size();
    press(100, 60);  // a's header, in view points
    ASSERT_TRUE(std::holds_alternative<View::NodeMove>(view->dragType));
    // The fast interval holds for the drag and goes back to idle on release.
    EXPECT_EQ(view->currentDisplayInterval, View::kFastInterval);
    dragTo(112.5, 47.5);
    // Positions follow the pointer exactly during the drag, off the grid of 5.
    EXPECT_EQ(a->position(), (CanvasPoint{12.5, -12.5}));
    release(112.5, 47.5);
    // The exact halves 12.5 and -12.5 both round away from zero. The other two move by the same 15
    // and -15, so the spacing of the group is kept.
    EXPECT_EQ(a->position(), (CanvasPoint{15, -15}));
    EXPECT_EQ(b->position(), (CanvasPoint{315, -15}));
    EXPECT_EQ(c->position(), (CanvasPoint{615, -15}));
    EXPECT_EQ(state->selectedNodeIDs().size(), 3u);
    EXPECT_EQ(state->topNodeID(), a->id());
    EXPECT_EQ(state->undoManager().undoStack().size(), undoCount);
    EXPECT_EQ(view->currentDisplayInterval, View::kIdleInterval);
}

TEST_F(CanvasInputTest, ShiftClickAddsAndNeverRemoves) {
    const auto a = placeNode(*state, ToolType::transpose, {300, 200}, {200, 100});
    const auto b = placeNode(*state, ToolType::transpose, {600, 200}, {200, 100});
    showBound();
    click(300, 160);
    EXPECT_EQ(state->selectedNodeIDs(), std::set<UUID>{a->id()});
    click(600, 160, ui::modifier::shift);
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id(), b->id()}));
    click(600, 160, ui::modifier::shift);
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id(), b->id()}));
}

TEST_F(CanvasInputTest, APlainClickOnEmptyCanvasClearsEverySelection) {
    const auto a = standardNode();
    const auto b = placeNode(*state, ToolType::transpose, {700, 200}, {200, 100});
    const UUID wire = placeWire(*state, a->id(), b->id());
    showBound();
    state->setSelectedNodeIDs({a->id()});
    state->setSelectedConnectionID(wire);
    // This id matches no value wire. It only has to be present, to show that the click clears this
    // field along with the other two.
    state->setSelectedValueConnectionID(UUID::random());
    click(100, 500);
    EXPECT_TRUE(state->selectedNodeIDs().empty());
    EXPECT_EQ(state->selectedConnectionID(), std::nullopt);
    EXPECT_EQ(state->selectedValueConnectionID(), std::nullopt);
    // A click on the wire selects only it.
    state->setSelectedNodeIDs({a->id()});
    // The wire runs level from (404, 168) to (596, 168), so x 500 is its middle and lies clear of
    // both nodes.
    click(500, 168);
    EXPECT_EQ(state->selectedConnectionID(), wire);
    EXPECT_TRUE(state->selectedNodeIDs().empty());
}

TEST_F(CanvasInputTest, AShiftLassoKeepsItsBaseSelectionWhenShrunk) {
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {100, 60});
    const auto b = placeNode(*state, ToolType::transpose, {300, 100}, {100, 60});
    const auto c = placeNode(*state, ToolType::transpose, {100, 400}, {100, 60});
    const auto d = placeNode(*state, ToolType::transpose, {300, 400}, {100, 60});
    showBound();
    state->setSelectedNodeIDs({a->id(), b->id()});
    // Shift is held only at the press, as the drags carry no modifiers. The base selection and the
    // adding mode must therefore be taken here and kept for the whole lasso.
    press(20, 300, ui::modifier::shift);
    ASSERT_TRUE(std::holds_alternative<View::Lasso>(view->dragType));
    // The box from (20, 300) to (330, 420) cuts into d, which spans x 250 to 350 and y 370 to 430.
    // Touching is enough; a node need not be enclosed.
    dragTo(330, 420);  // touches c and d, partly
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id(), b->id(), c->id(), d->id()}));
    // The right side is now at 120, short of d at 250 but still over c. The selection is worked
    // out again as base plus touched nodes on each drag, not merely added to.
    dragTo(120, 420);  // d leaves again
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id(), b->id(), c->id()}));
    dragTo(25, 305);  // nothing touched: only the base stays
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id(), b->id()}));
    release(25, 305);
    EXPECT_TRUE(std::holds_alternative<View::NoDrag>(view->dragType));
    EXPECT_EQ(view->lassoLayer, nullptr);
}

TEST_F(CanvasInputTest, AnAltPressPansByThePointersMovementAtAnyZoom) {
    state->setZoom(2);
    state->setPan({10, 20});
    showBound();
    press(100, 100, ui::modifier::option);
    ASSERT_TRUE(std::holds_alternative<View::Pan>(view->dragType));
    dragTo(130, 80);
    // The movement of (30, -20) is added as it is: 10 + 30 = 40 and 20 - 20 = 0. Dividing by the
    // zoom of 2 would make the canvas lag behind the pointer.
    EXPECT_EQ(state->pan(), (CanvasPoint{40, 0}));
    release(130, 80);
    EXPECT_EQ(state->zoom(), 2);
}

TEST_F(CanvasInputTest, ADoubleClickOnTheNameRenamesElsewhereInTheHeaderItIsAClick) {
    const auto node = standardNode();
    showBound();
    press(210, 165, 0, 2);  // left of the name, by the icon
    EXPECT_TRUE(std::holds_alternative<View::NodeMove>(view->dragType));
    EXPECT_EQ(view->renamingNodeID, std::nullopt);
    release(210, 165);
    press(250, 165, 0, 2);
    EXPECT_EQ(view->renamingNodeID, node->id());
    // The press that opens the rename must leave no drag behind, or the next movement would carry
    // the node along while its name is edited.
    EXPECT_TRUE(std::holds_alternative<View::NoDrag>(view->dragType));
    // Typed with spaces around it; Return commits the trimmed name once.
    scheduler.runPending();
    // Activation is put off to the scheduler. Until it has run, the rename is open but the field
    // is not yet ready for commits.
    EXPECT_FALSE(view->renameActivationPending);
    view->inlineRenameField()->setText("  Lead ");
    view->renameFieldReturnPressed();
    EXPECT_EQ(node->name(), "Lead");
    EXPECT_EQ(topUndo(), "Rename");
    EXPECT_EQ(view->renamingNodeID, std::nullopt);
}

TEST_F(CanvasInputTest, AClickDuringARenameCommitsItAndStartsALasso) {
    const auto node = standardNode();
    showBound();
    view->beginInlineRename(node->id());
    // Before the field took the focus the click is ignored.
    click(100, 500);
    EXPECT_EQ(view->renamingNodeID, node->id());
    scheduler.runPending();
    // Once activation has run, the same kind of press takes two steps: it commits the text and
    // then acts on the canvas as usual.
    view->inlineRenameField()->setText("Bass");
    press(100, 500);
    EXPECT_EQ(node->name(), "Bass");
    EXPECT_EQ(view->renamingNodeID, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<View::Lasso>(view->dragType));
    EXPECT_TRUE(state->selectedNodeIDs().empty());
}

TEST_F(CanvasInputTest, ATextFieldInsideTheCanvasGetsThePressDragsAndRelease) {
    showBound();
    // The view is the parent and deletes the field with itself in TearDown, so the test must not
    // delete it.
    auto* field = new QLineEdit(view.get());
    field->setGeometry(50, 50, 120, 24);
    field->show();
    // Counts the events that reach the field. Returning false passes them on, so the field still
    // handles them as it normally would.
    struct Counter : QObject {
        int presses = 0, moves = 0, releases = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            presses += e->type() == QEvent::MouseButtonPress;
            moves += e->type() == QEvent::MouseMove;
            releases += e->type() == QEvent::MouseButtonRelease;
            return false;
        }
    } counter;
    field->installEventFilter(&counter);
    press(60, 60);
    // The field spans x 50 to 170. The target picked at the press keeps getting the events even
    // when the pointer is at 200.
    dragTo(200, 60);  // outside the field: still its drag
    release(200, 60);
    EXPECT_EQ(counter.presses, 1);
    EXPECT_EQ(counter.moves, 1);
    EXPECT_EQ(counter.releases, 1);
    EXPECT_TRUE(std::holds_alternative<View::NoDrag>(view->dragType));
    EXPECT_FALSE(view->isForwardingSubviewMouseEvent);
    // The counter is a local while the field lives on until the view goes, so the two are parted
    // here.
    field->removeEventFilter(&counter);
}

// --- inline controls -----------------------------------------------------------------------

TEST_F(CanvasInputTest, AnInlineControlOwnsItsPressDragAndRelease) {
    const auto node = standardNode();
    showBound();
    auto& control = *factory->made.at(node->id());
    // Body points start at the node's left edge and below its header: 300 - 200 = 100 and 200 -
    // 150 - 28 = 22.
    press(300, 200);  // body point (100, 22)
    ASSERT_EQ(control.presses.size(), 1u);
    EXPECT_EQ(view->activeControlNodeID, node->id());
    // The control's press is tracked apart from dragType, so the canvas starts no move even though
    // the node is selected and brought to the top.
    EXPECT_TRUE(std::holds_alternative<View::NoDrag>(view->dragType));
    EXPECT_EQ(state->selectedNodeIDs(), std::set<UUID>{node->id()});
    EXPECT_EQ(state->topNodeID(), node->id());
    const ui::Rect frame = control.layer()->frame();
    dragTo(305, 205);
    ASSERT_EQ(control.drags.size(), 1u);
    // The drag is at body point (105, 27). Taking off the control's frame origin gives the point
    // in the control's own space.
    EXPECT_EQ(control.drags[0], (ui::Point{105 - frame.minX(), 27 - frame.minY()}));
    dragTo(305, 400);  // off the control: its pressed look goes
    EXPECT_EQ(control.pressedStates.back(), false);
    release(305, 400);
    // The release arrives although the pointer is off the control. Without it, the control would
    // stay in its pressed mode.
    EXPECT_EQ(control.releases.size(), 1u);
    EXPECT_EQ(view->activeControlNodeID, std::nullopt);
    EXPECT_EQ(node->position(), (CanvasPoint{300, 200}));  // nothing moved
}

TEST_F(CanvasInputTest, LeavingANodesControlsSendsThemHoverFarAway) {
    const auto node = standardNode();
    showBound();
    auto& control = *factory->made.at(node->id());
    view->mouseMoved(mouse(K::moved, 300, 200));
    EXPECT_EQ(view->lastHoveredControlNodeID, node->id());
    view->mouseMoved(mouse(K::moved, 700, 500));
    const ui::Rect frame = control.layer()->frame();
    // The far point is a body point too, so the frame origin is taken off as for real ones. It
    // lies outside any row, which lets a control drop its hover look without a separate exit call.
    EXPECT_EQ(control.hovers.back(), (ui::Point{-10000 - frame.minX(), -10000 - frame.minY()}));
    EXPECT_EQ(view->lastHoveredControlNodeID, std::nullopt);
    // Over a port the state learns the hovered port.
    view->mouseMoved(mouse(K::moved, 410, 168));
    EXPECT_EQ(state->hoveredPort(), std::optional<CanvasPortKind>(CanvasPortKind::Output{node->id()}));
    view->mouseExited(mouse(K::exited, 410, 168));
    EXPECT_EQ(state->hoveredPort(), std::nullopt);
}

TEST_F(CanvasInputTest, TheResizeCursorFollowsTheZones) {
    placeNode(*state, ToolType::notes, {300, 200}, {200, 100});
    showBound();
    view->mouseMoved(mouse(K::moved, 300, 245));
    EXPECT_EQ(ui::cursorOf(*view), ui::Cursor::resizeUpDown);
    // This is the bottom right corner, which resizes both ways but shows the left-right cursor.
    view->mouseMoved(mouse(K::moved, 395, 245));
    EXPECT_EQ(ui::cursorOf(*view), ui::Cursor::resizeLeftRight);
    view->mouseMoved(mouse(K::moved, 600, 500));
    EXPECT_EQ(ui::cursorOf(*view), ui::Cursor::arrow);
    EXPECT_FALSE(view->isShowingResizeCursor);
}

// --- wires ---------------------------------------------------------------------------------

TEST_F(CanvasInputTest, PressingAWiredOutputPicksUpOneWireThatStaysDeletedOnAMiss) {
    const auto a = standardNode();
    const auto b = placeNode(*state, ToolType::transpose, {700, 100}, {200, 100});
    const auto c = placeNode(*state, ToolType::transpose, {700, 400}, {200, 100});
    (void)state->addConnection(a->id(), b->id());
    (void)state->addConnection(a->id(), c->id());
    showBound();
    press(410, 168);
    // The press alone removes the wire and records it, before any movement. Which of the two goes
    // is left open, so the checks below accept either b or c.
    EXPECT_EQ(state->connections().size(), 1u);
    EXPECT_EQ(topUndo(), "Delete Connection");
    const auto* cable = std::get_if<View::CableDrag>(&view->dragType);
    ASSERT_NE(cable, nullptr);
    // The cable hangs from the far input, and the end at the pressed output is the one now loose.
    EXPECT_FALSE(cable->fromOutput);
    EXPECT_TRUE(cable->anchorNodeID == b->id() || cable->anchorNodeID == c->id());
    dragTo(450, 500);
    release(450, 500);
    EXPECT_EQ(state->connections().size(), 1u);
    // With Shift a new cable starts and nothing is picked up.
    ui::setCurrentModifierFlagsForTesting(ui::modifier::shift);
    // The press itself carries no flags. Shift is found through the process-wide modifier state
    // set above.
    press(410, 168);
    EXPECT_EQ(state->connections().size(), 1u);
    // Fetched again because the release and the new press replaced the value in dragType, and the
    // earlier pointer no longer refers to this drag.
    cable = std::get_if<View::CableDrag>(&view->dragType);
    ASSERT_NE(cable, nullptr);
    EXPECT_EQ(cable->anchorNodeID, a->id());
    EXPECT_TRUE(cable->fromOutput);
}

TEST_F(CanvasInputTest, ACableSnapsAndWiresButAMidiCableNeverClosesACycle) {
    const auto a = placeNode(*state, ToolType::transpose, {300, 200}, {200, 100});
    const auto b = placeNode(*state, ToolType::transpose, {700, 200}, {200, 100});
    (void)state->addConnection(a->id(), b->id());
    showBound();
    // From b's output to a's input would close a loop: no snap, no wire.
    press(810, 168);
    // The point is only about 4.5 from a's input anchor at (196, 168), so it is the loop and not
    // the distance that prevents a snap. The end then stays at the raw pointer position.
    dragTo(200, 170);
    EXPECT_EQ(view->snapTargetNodeID, std::nullopt);
    EXPECT_EQ(view->dragEndPoint, (ui::Point{200, 170}));
    release(200, 170);
    EXPECT_EQ(state->connections().size(), 1u);
    // A fresh target snaps and is wired on release.
    const auto c = placeNode(*state, ToolType::transpose, {700, 500}, {200, 100});
    tick();
    press(810, 168);
    // About 6.3 from c's input anchor at (596, 468). The cable's end jumps to that anchor, and the
    // release uses the snapped target.
    dragTo(590, 470);
    EXPECT_EQ(view->snapTargetNodeID, c->id());
    EXPECT_EQ(view->dragEndPoint, (ui::Point{596, 468}));
    release(590, 470);
    EXPECT_EQ(state->connections().size(), 2u);
    EXPECT_EQ(topUndo(), "Add Connection");
}

TEST_F(CanvasInputTest, AValueCableSnapsWhereAMidiCableWouldNot) {
    // An LFO feeding the target's value input; the target also feeds the LFO's MIDI input.
    factory->heights[ToolType::lfo] = 68;
    const auto lfo = placeNode(*state, ToolType::lfo, {300, 200}, {200, 100});
    // A single value input takes the lowest place, so "amount" has its anchor at (596, 242).
    const auto target = placeNode(*state, ToolType::transpose, {700, 200}, {200, 100}, {"amount"});
    (void)state->addConnection(target->id(), lfo->id());
    showBound();
    press(410, 242);  // the LFO's value output
    const auto* cable = std::get_if<View::CableDrag>(&view->dragType);
    ASSERT_NE(cable, nullptr);
    EXPECT_TRUE(cable->isValue);
    // The target already feeds the LFO, so a MIDI cable in this direction would close a loop and
    // be refused. Value cables are not held to that rule.
    dragTo(592, 244);
    EXPECT_EQ(view->snapTargetNodeID, target->id());
    EXPECT_EQ(view->snapPortID, std::optional<std::string>("amount"));
    release(592, 244);
    ASSERT_EQ(state->valueConnections().size(), 1u);
    EXPECT_EQ(state->valueConnections().begin()->second.targetPortID, "amount");
}

// --- scroll and zoom ---------------------------------------------------------------------------

ui::ScrollEvent wheel(double x, double y, double lines, std::uint64_t flags = 0, double linesX = 0) {
    ui::ScrollEvent e;
    e.location = {x, y};
    e.deltaX = linesX * ui::pointsPerWheelNotch;
    e.deltaY = lines * ui::pointsPerWheelNotch;
    e.modifierFlags = flags;
    return e;
}

TEST_F(CanvasInputTest, CtrlWheelZoomsAroundThePointerWithinTheLimits) {
    showBound();
    view->scrollWheel(wheel(100, 50, 1, ui::modifier::command));
    EXPECT_DOUBLE_EQ(state->zoom(), 1.05);
    // The canvas point under the pointer must stay there. From pan 0, 100 - 100 * 1.05 = -5 and 50
    // - 50 * 1.05 = -2.5.
    EXPECT_DOUBLE_EQ(state->pan().x, -5);
    EXPECT_DOUBLE_EQ(state->pan().y, -2.5);
    state->setZoom(3.0);
    const CanvasPoint pan = state->pan();
    view->scrollWheel(wheel(100, 50, 1, ui::modifier::command));
    EXPECT_EQ(state->zoom(), 3.0);
    // At the limit of 3 the zoom cannot grow, so the pan must not shift either, or the canvas
    // would creep with each further notch.
    EXPECT_EQ(state->pan(), pan);
    state->setZoom(1.0);
    ui::MagnifyEvent pinch;
    pinch.location = {10, 10};
    pinch.magnification = -0.9;
    view->magnifyWithEvent(pinch);
    // The pinch asks for 1 * (1 - 0.9) = 0.1, which is held at the lower limit of 0.25.
    EXPECT_EQ(state->zoom(), 0.25);
}

TEST_F(CanvasInputTest, ScrollingPansByLinesAndPoints) {
    state->setZoom(2);
    showBound();
    view->scrollWheel(wheel(100, 100, 3));
    // A wheel line pans by 8 points, so 3 lines give 24. The zoom of 2 does not enter into it.
    EXPECT_EQ(state->pan(), (CanvasPoint{0, 24}));
    ui::ScrollEvent pad;
    pad.hasPreciseDeltas = true;
    pad.deltaX = 2.5;
    pad.deltaY = -4;
    view->scrollWheel(pad);
    // Precise deltas are used as points, with no factor for lines: 0 + 2.5 and 24 - 4 = 20.
    EXPECT_EQ(state->pan(), (CanvasPoint{2.5, 20}));
}

TEST_F(CanvasInputTest, AScrollingControlUnderThePointerKeepsTheCanvasStill) {
    const auto node = standardNode();
    showBound();
    auto& control = *factory->made.at(node->id());
    // At its end the list scrolls no further, yet the canvas does not pan.
    view->scrollWheel(wheel(300, 200, -2));
    ASSERT_EQ(control.scrolls.size(), 1u);
    EXPECT_EQ(control.scrolls[0], -2);  // in lines
    EXPECT_EQ(state->pan(), (CanvasPoint{0, 0}));
    // A control that lets unhandled scrolls through.
    control.captures = false;
    view->scrollWheel(wheel(300, 200, -2));
    // The control is still offered the scroll first. As it neither uses nor captures it, the
    // canvas pans by -2 * 8 = -16.
    EXPECT_EQ(state->pan(), (CanvasPoint{0, -16}));
    // Ctrl-scrolls zoom and never reach the control.
    view->scrollWheel(wheel(300, 200, 1, ui::modifier::command));
    // The count stays at 2, from the two plain scrolls before.
    EXPECT_EQ(control.scrolls.size(), 2u);
    EXPECT_DOUBLE_EQ(state->zoom(), 1.05);
}

TEST_F(CanvasInputTest, APhasedScrollRunsTheFastRateUntilItsEnd) {
    showBound();
    ui::ScrollEvent e;
    e.hasPreciseDeltas = true;
    e.deltaY = 3;
    e.phase = ui::gesturephase::began;
    view->scrollWheel(e);
    EXPECT_TRUE(view->hasActiveTrackpadGesture);
    EXPECT_EQ(view->currentDisplayInterval, View::kFastInterval);
    // The fingers are off and only momentum goes on. It counts as the same gesture, so the rate
    // must not drop to idle between the two phases.
    e.phase = ui::gesturephase::none;
    e.momentumPhase = ui::gesturephase::changed;
    view->scrollWheel(e);
    EXPECT_EQ(view->currentDisplayInterval, View::kFastInterval);
    e.momentumPhase = ui::gesturephase::ended;
    view->scrollWheel(e);
    EXPECT_FALSE(view->hasActiveTrackpadGesture);
    EXPECT_EQ(view->currentDisplayInterval, View::kIdleInterval);
}

}  // namespace
}  // namespace qv
