/*
 * Checks the elements a canvas view offers to assistive clients: which exist for a node, their
 * roles, values and geometry, and what pressing them does to the state. Tests place nodes in the
 * state, call tick() so the view catches up, then look up proxies by identifier strings built from
 * the node's UUID. Presses go in through the proxies, and their effects are read back from the
 * state, the view or a scripted menu presenter. Where a node needs known control items, a
 * recording control is supplied through its own factory, so a test can see which identifier and
 * point arrived.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "Quorvane/canvas/view/AccessibilityActionProxyView.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/testing/CanvasMenusFixture.h"
#include "platform/ui/Popover.h"

namespace qv {
namespace {

using testing::placeNode;
using testing::placeWire;
using Role = AccessibilityActionProxyView::SemanticRole;

// A row with one toggle and one plain action, recording what it was asked.
class ActionItemsControl final : public NodeControl {
public:
    ActionItemsControl() : layer_(ui::Layer::make()) {}
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return 24; }
    // Insets the row by 6 on each side and leaves 2 of its 24 points as a gap below: a width of
    // 200 gives a frame from x 6 to 194, 22 high.
    void layout(double y, double width) override { layer_->setFrame({6, y, width - 12, 22}); }
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override {
        return {{"probe-value", {0, 0, 40, 20}, "42"}};
    }
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override {
        // Frames are in the control's own points, side by side: the toggle covers x 0 to 20 and
        // the step 20 to 40. The pan and zoom test relies on the step starting at 20.
        return {{"toggle-arm", {0, 0, 20, 20}, "Arm"}, {"step-1", {20, 0, 20, 20}, "Step 1"}};
    }
    bool performAccessibilityAction(const std::string& identifier) override {
        performed.push_back(identifier);
        return true;
    }
    // Notes the point, then goes through the plain action, so a press with a point lands in both
    // pressedAt and performed.
    bool performAccessibilityActionAt(const std::string& identifier, ui::Point at) override {
        pressedAt = at;
        return performAccessibilityAction(identifier);
    }
    std::vector<std::string> performed;
    // Stays empty until an action arrives with a point, which lets a test tell that case from a
    // press without one.
    std::optional<ui::Point> pressedAt;

private:
    std::shared_ptr<ui::Layer> layer_;
};

class ActionItemsFactory final : public NodeControlFactory {
public:
    // The newest control made, shared with whoever received it from makeNodeControls. It is null
    // until a velocityModifier node asks for its controls, and a later such node replaces it.
    std::shared_ptr<ActionItemsControl> last;
    std::vector<std::shared_ptr<NodeControl>> makeNodeControls(const std::shared_ptr<CanvasNode>& node,
                                                               const std::shared_ptr<EngineThread>&) override {
        // Other tool types get a plain 68-point row and leave last untouched, so only the node
        // under test can set it.
        if (node->toolType() != ToolType::velocityModifier) return testing::rows({68});
        last = std::make_shared<ActionItemsControl>();
        return {last};
    }
    std::optional<std::int64_t> dynamicInlineControlSignature(const CanvasNode&) const override { return std::nullopt; }
    // The control's items are constants, so there is nothing to bring up to date.
    void refreshDynamicInlineControls(const std::shared_ptr<CanvasNode>&, NodeCALayer&,
                                      const std::shared_ptr<EngineThread>&) override {}
};

class CanvasAccessibilityTest : public testing::CanvasMenusFixture {
protected:
    AccessibilityActionProxyView* element(const std::string& id) { return view->accessibilityElement(id); }
    // A canvas whose one node's controls carry a text, a toggle and a step
    // button; returns the factory, which records what was performed.
    std::shared_ptr<ActionItemsFactory> showActionItemsNode() {
        auto items = std::make_shared<ActionItemsFactory>();
        factory.reset();
        // Replaces the fixture's view, so whatever was set on the old one has to be set again:
        // presenter, size and bound state, before the node is placed.
        view =
            std::make_unique<ModularCanvasNSView>(nullptr, ModularCanvasNSView::Services{&scheduler, nullptr, items});
        view->setMenuPresenter(&menus);
        view->resize(900, 600);
        showBound();
        placeNode(*state, ToolType::velocityModifier, {300, 200}, {200, 100});
        // Callers look up elements and use items->last without ticking first, so the new node has
        // to be taken in here.
        tick();
        return items;
    }
    std::vector<std::string> childrenIDs() {
        std::vector<std::string> out;
        // Keeps the order the view reports, so comparisons with this list check order as well as
        // content.
        for (auto* proxy : view->accessibilityChildren()) out.push_back(proxy->accessibilityIdentifier());
        return out;
    }
};

TEST_F(CanvasAccessibilityTest, ASelectedNodeIsAGroupWithItsNamePowerAndHelp) {
    showBound();
    const auto node = placeNode(*state, ToolType::transpose, {300, 200}, {200, 100}, {}, "Lead Up");
    state->setSelectedNodeIDs({node->id()});
    tick();
    const std::string id = node->id().string();
    // Identifiers embed the UUID text as it is, so its letter case is part of what clients match
    // on.
    ASSERT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); }));
    auto* group = element("canvas-node-" + id);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->semanticRole, Role::group);
    EXPECT_EQ(group->accessibilityLabel(), "Lead Up");
    EXPECT_EQ(group->accessibilityValue(), "selected");
    EXPECT_EQ(group->geometry(), QRect(200, 150, 200, 100));  // zoom 1, no pan: canvas points
    // The per-node list holds only the buttons, power before help. The view's own children,
    // checked below, include the group and put help before power.
    EXPECT_EQ(view->accessibilityChildIdentifiers(node->id()), (std::vector<std::string>{"power-" + id, "help-" + id}));
    auto* power = element("power-" + id);
    ASSERT_TRUE(power);
    EXPECT_EQ(power->semanticRole, Role::checkbox);
    EXPECT_EQ(power->accessibilityLabel(), "Power");
    EXPECT_EQ(power->accessibilityValue(), "Enabled");
    EXPECT_EQ(element("help-" + id)->semanticRole, Role::button);
    EXPECT_EQ(childrenIDs(), (std::vector<std::string>{"canvas-node-" + id, "help-" + id, "power-" + id}));
    // No tick follows, so the element already held has to show the new selection without waiting
    // for one.
    state->setSelectedNodeIDs({});
    EXPECT_EQ(group->accessibilityValue(), "unselected");
}

TEST_F(CanvasAccessibilityTest, PressesSelectTheNodeAloneAndFlipItsPower) {
    showBound();
    const auto a = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100});
    const auto b = placeNode(*state, ToolType::transpose, {500, 200}, {200, 100});
    const UUID wire = placeWire(*state, a->id(), b->id());
    state->setSelectedNodeIDs({a->id()});
    // Starts with both another node and a wire selected, so the press on b has to clear each of
    // them to leave b alone.
    state->setSelectedConnectionID(wire);
    tick();
    ASSERT_TRUE(element("canvas-node-" + b->id().string())->accessibilityPerformPress());
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{b->id()}));
    EXPECT_FALSE(state->selectedConnectionID());
    auto* power = element("power-" + b->id().string());
    EXPECT_TRUE(power->accessibilityPerformPress());
    EXPECT_FALSE(state->node(b->id())->isEnabled());
    EXPECT_EQ(topUndo(), "Disable Transpose");
    EXPECT_EQ(power->accessibilityValue(), "Disabled");
    // The node's menu is its eight commands, and the active menu.
    auto menu = element("canvas-node-" + b->id().string())->menuForEvent();
    ASSERT_TRUE(menu);
    // The first entry offers the opposite of the current state: the press above disabled the node,
    // so it reads Enable.
    EXPECT_EQ(ui::testing::ScriptedMenuPresenter::describe(*menu).front(), "Enable");
    EXPECT_EQ(view->activeContextMenu, menu);
    // Gone node: power reads on.
    state->eraseNode(b->id());
    // Asked through the pointer held since before the erase, with no tick in between. A pass drops
    // the elements of a node that is gone, so ticking first would leave nothing valid to ask.
    EXPECT_EQ(power->accessibilityValue(), "Enabled");
}

TEST_F(CanvasAccessibilityTest, AMonitorAddsFilterAndClearAndClearEmptiesItsCapture) {
    showBound();
    const auto monitor = placeNode(*state, ToolType::messageList, {300, 250}, {260, 200});
    // A count other than zero, so the later check for 0 proves that the press cleared something.
    state->runtime().nodeStates[monitor->id()].totalCapturedCount = 7;
    tick();
    const std::string id = monitor->id().string();
    EXPECT_EQ(view->accessibilityChildIdentifiers(monitor->id()),
              (std::vector<std::string>{"power-" + id, "help-" + id, "filter-" + id, "clear-" + id}));
    EXPECT_EQ(view->accessibilityControlIdentifiers(monitor->id()), view->accessibilityChildIdentifiers(monitor->id()));
    ASSERT_TRUE(element("clear-" + id)->accessibilityPerformPress());
    EXPECT_EQ(state->runtime().state(monitor->id()).totalCapturedCount, 0);
    // Without its list control the filter has no menu and its press does nothing.
    EXPECT_FALSE(element("filter-" + id)->accessibilityPerformShowMenu());
    // The press still reports true with no menu to open, whereas the show-menu action above
    // reports false.
    EXPECT_TRUE(element("filter-" + id)->accessibilityPerformPress());
}

TEST_F(CanvasAccessibilityTest, TheMenuElementSurvivesPassesAndPopsTheHeaderMenuUpBelowItsButton) {
    attachEngine();
    showBound();
    const auto split = addNode(ToolType::split, {300, 200});
    tick();
    const std::string id = split->id().string();
    auto* menu = element("menu-" + id);
    ASSERT_TRUE(menu);
    EXPECT_EQ(view->accessibilityChildIdentifiers(split->id()).back(), "menu-" + id);
    // One direct pass and one tick after a pan; the pointer comparison below shows that both kept
    // the same proxy rather than making a new one under the same identifier.
    view->syncAccessibilityElements(*state);
    state->setPan({30, 10});
    tick();
    EXPECT_EQ(element("menu-" + id), menu);
    ASSERT_TRUE(menu->accessibilityPerformPress());
    // Pending work runs before the presenter is read, so a pop-up put off to the scheduler is
    // counted too.
    scheduler.runPending();
    EXPECT_EQ(menus.popUpLines(), (std::vector<std::string>{"From Channel Only", "Transpose"}));
    const ui::Rect f = view->nodeLayers.at(split->id())->headerButtonFrame(NodeCALayer::HeaderButton::menu);
    const ui::Rect r = canvasinput::nodeRect(*split);
    // The button frame is relative to its node, so the node's origin is added, then the pan of 30
    // and 10; zoom is 1, so nothing is scaled. Using maxY puts the menu at the button's bottom
    // edge.
    const QPoint expected = view->mapToGlobal(QPoint(int(r.minX() + f.minX() + 30), int(r.minY() + f.maxY() + 10)));
    EXPECT_EQ(menus.lastPopUpLocation(), (ui::Point{double(expected.x()), double(expected.y())}));
}

TEST_F(CanvasAccessibilityTest, HelpTwiceOpensThenClosesAndAnotherNodesHelpMovesIt) {
    showBound();
    const auto a = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100});
    const auto b = placeNode(*state, ToolType::transpose, {500, 200}, {200, 100});
    tick();
    auto* helpA = element("help-" + a->id().string());
    auto* helpB = element("help-" + b->id().string());
    helpA->accessibilityPerformPress();
    EXPECT_TRUE(view->isHelpPopoverShown());
    EXPECT_EQ(view->helpPopoverNodeID, a->id());
    // Help on another node moves the open popover in one press; only a second press on the same
    // node closes it.
    helpB->accessibilityPerformPress();
    EXPECT_TRUE(view->isHelpPopoverShown());
    EXPECT_EQ(view->helpPopoverNodeID, b->id());
    helpB->accessibilityPerformPress();
    EXPECT_FALSE(view->isHelpPopoverShown());
    EXPECT_FALSE(view->helpPopoverNodeID);
}

TEST_F(CanvasAccessibilityTest, ControlItemsBecomeTextsButtonsAndCheckBoxes) {
    const auto items = showActionItemsNode();
    const auto node = state->node(state->nodeOrder().front());
    const std::string id = node->id().string();
    // The text item keeps its bare identifier, while the action items get the node's UUID
    // appended. Control items come before the header buttons.
    EXPECT_EQ(
        view->accessibilityChildIdentifiers(node->id()),
        (std::vector<std::string>{"probe-value", "toggle-arm-" + id, "step-1-" + id, "power-" + id, "help-" + id}));
    auto* text = element("probe-value");
    EXPECT_EQ(text->semanticRole, Role::staticText);
    EXPECT_EQ(text->accessibilityValue(), "42");
    auto* toggle = element("toggle-arm-" + id);
    EXPECT_EQ(toggle->semanticRole, Role::checkbox);
    EXPECT_EQ(toggle->accessibilityLabel(), "Arm");
    EXPECT_EQ(toggle->accessibilityValue(), "Disabled");  // no state provider
    EXPECT_EQ(element("step-1-" + id)->semanticRole, Role::button);
    toggle->accessibilityPerformPress();
    element("step-1-" + id)->accessibilityPerformPress();
    // The control sees its own identifiers, without the UUID suffix the proxies carry, in the
    // order pressed.
    EXPECT_EQ(items->last->performed, (std::vector<std::string>{"toggle-arm", "step-1"}));
}

TEST_F(CanvasAccessibilityTest, ElementsSitWhereTheCanvasDrawsThemUnderPanAndZoom) {
    const auto items = showActionItemsNode();
    const auto node = state->node(state->nodeOrder().front());
    const std::string id = node->id().string();
    // Taken at zoom 1 without a pan, where view points equal canvas points, so it serves as the
    // canvas position for the checks below.
    const QRect stepAtOne = element("step-1-" + id)->geometry();
    state->setZoom(0.5);
    state->setPan({30, 10});
    tick();
    // Scales by the 0.5 zoom first, then adds the pan, which is in view points. The node's left
    // edge at canvas x 200 becomes 30 + 100 = 130.
    const auto inView = [](double canvas, double pan) { return int(std::lround(pan + canvas * 0.5)); };
    // The node's rectangle (its height fitted to its rows), halved and moved by the pan.
    const ui::Rect r = canvasinput::nodeRect(*node);
    EXPECT_EQ(element("canvas-node-" + id)->geometry(),
              QRect(inView(r.minX(), 30), inView(r.minY(), 10), int(std::lround(r.size.width * 0.5)),
                    int(std::lround(r.size.height * 0.5))));
    const ui::Rect power = view->nodeLayers.at(node->id())->headerButtonFrame(NodeCALayer::HeaderButton::power);
    EXPECT_EQ(element("power-" + id)->geometry().topLeft(),
              QPoint(inView(r.minX() + power.minX(), 30), inView(r.minY() + power.minY(), 10)));
    auto* step = element("step-1-" + id);
    EXPECT_EQ(step->geometry(), QRect(inView(stepAtOne.x(), 30), inView(stepAtOne.y(), 10), 10, 10));
    // A point on the zoomed proxy reaches the control in its own points: the item's middle.
    step->mouseDown({5, 5});
    ASSERT_TRUE(items->last->pressedAt);
    // The point {5, 5} on the half-size proxy is {10, 10} at zoom 1, and the step's frame starts
    // at {20, 0} in the control, which gives {30, 10}.
    EXPECT_EQ(*items->last->pressedAt, (ui::Point{30, 10}));
    // Back at zoom 1 without a pan, canvas and view points agree again.
    state->setZoom(1);
    state->setPan({0, 0});
    tick();
    EXPECT_EQ(element("step-1-" + id)->geometry(), stepAtOne);
}

TEST_F(CanvasAccessibilityTest, ADeletedNodeLosesEveryElement) {
    showBound();
    const auto a = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100});
    const auto b = placeNode(*state, ToolType::messageList, {500, 250}, {260, 200});
    tick();
    state->setSelectedNodeIDs({b->id()});
    state->deleteSelection();
    tick();
    const std::string id = b->id().string();
    for (const std::string& gone : {"canvas-node-" + id, "power-" + id, "help-" + id, "filter-" + id, "clear-" + id})
        EXPECT_FALSE(element(gone)) << gone;
    EXPECT_TRUE(element("canvas-node-" + a->id().string()));
    // What remains is the transpose node's group, power and help.
    EXPECT_EQ(view->accessibilityChildren().size(), 3u);
}

TEST_F(CanvasAccessibilityTest, ElementsAreMadeOnlyForAClientAndFollowTheSceneWhileOneIsPresent) {
    showBound();
    const auto a = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100});
    tick();
    // The elements of a node that exist as widgets now, without a query.
    const auto made = [&](const CanvasNode& node) {
        std::size_t n = 0;
        for (auto* proxy : view->findChildren<AccessibilityActionProxyView*>())
            if (proxy->accessibilityIdentifier().find(node.id().string()) != std::string::npos) ++n;
        return n;
    };
    // Nobody reads them: the ticks make none, a query brings them up to date.
    state->runtime().dirtyVisualNodeIDs.insert(a->id());
    tick();
    // Even a tick with the node marked dirty makes no elements while no client is active.
    EXPECT_EQ(made(*a), 0u);
    auto* group = element("canvas-node-" + a->id().string());
    ASSERT_TRUE(group);
    // Looking up one identifier made the node's whole set: group, power and help.
    EXPECT_EQ(made(*a), 3u);

    // From here ticks alone have to keep the elements current. The flag is global to the process
    // and is reset at the end, so checks in between use EXPECT, which carries on after a failure,
    // and not ASSERT, which would return early.
    QAccessible::setActive(true);
    const auto b = placeNode(*state, ToolType::messageList, {500, 250}, {260, 200});
    tick();
    EXPECT_EQ(made(*b), 5u) << "the new node's element and its four buttons";
    // A node's live change refreshes that node; the others' elements stay.
    state->runtime().nodeStates[b->id()].totalCapturedCount = 3;
    state->runtime().dirtyVisualNodeIDs.insert(b->id());
    tick();
    EXPECT_EQ(made(*b), 5u);
    // Compares pointers: refreshing b must not rebuild a's group, which a client may still hold.
    EXPECT_EQ(element("canvas-node-" + a->id().string()), group);
    state->setSelectedNodeIDs({b->id()});
    state->deleteSelection();
    tick();
    // Deleting the node removes its elements on the next tick, with no query needed.
    EXPECT_EQ(made(*b), 0u);
    EXPECT_EQ(made(*a), 3u);
    QAccessible::setActive(false);
}

TEST_F(CanvasAccessibilityTest, TheCanvasPressClearsTheSelectionButNeverEndsARename) {
    // With no state bound yet, the press is refused and there are no children to report.
    EXPECT_FALSE(view->accessibilityPerformPress());
    EXPECT_TRUE(view->accessibilityChildren().empty());  // no state
    showBound();
    const auto node = placeNode(*state, ToolType::transpose, {300, 200}, {200, 100});
    tick();
    view->beginInlineRename(node->id());
    // During a rename the press is refused as a whole: the selection and the node being renamed
    // both stay as they were. Once the rename is committed, the same press succeeds and empties
    // the selection.
    EXPECT_FALSE(view->accessibilityPerformPress());
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{node->id()}));
    EXPECT_EQ(view->renamingNodeID, node->id());
    view->commitInlineRename();
    EXPECT_TRUE(view->accessibilityPerformPress());
    EXPECT_TRUE(state->selectedNodeIDs().empty());
}

}  // namespace
}  // namespace qv
