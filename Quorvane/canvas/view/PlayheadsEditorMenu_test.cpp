// The playheads node's header menu opens its pattern editor: one floating
// panel per node, bound to the node's processor, the studio's engine and the
// node's id, refreshed on the node's runtime updates, told the hovered value
// port, and torn down once when it closes or its node goes.
// Processor headers before Qt's (its `emit` macro).
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>

#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NodeHeaderMenus.h"
#include "Quorvane/canvas/view/testing/CanvasMenusFixture.h"
#include "Quorvane/controls/sequencers/PlayheadsEditorPanel.h"
#include "Quorvane/controls/sequencers/PlayheadsNodeView.h"
#include "platform/ui/FloatingPanel.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using Button = NodeCALayer::HeaderButton;

// Drives the real view: menus are opened by mouse events at the header button, and the deferred
// deletion of closed editors is run by hand, so a test can look at an editor between its teardown
// and its deletion.
class PlayheadsEditorMenuTest : public testing::CanvasMenusFixture {
protected:
    // The button's frame is relative to the node, so the node's origin is added to reach canvas
    // coordinates: a node at x 200 with a button centred on 20 is pressed at 220. Pending
    // scheduled work runs before returning, so callers can read the pop-up's lines straight away.
    void openMenu(const CanvasNode& node) {
        const ui::Rect f = view->nodeLayers.at(node.id())->headerButtonFrame(Button::menu);
        const ui::Rect r = canvasinput::nodeRect(node);
        const ui::Point p{r.minX() + f.midX(), r.minY() + f.midY()};
        view->mouseDown(mouse(ui::MouseEvent::Kind::down, p.x, p.y));
        view->mouseUp(mouse(ui::MouseEvent::Kind::up, p.x, p.y));
        scheduler.runPending();
    }
    // No event loop runs in the test body, so deleteLater() requests wait in the queue. A null
    // receiver delivers them for every object.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// Follows one editor from the menu item to the engine: the item stands last under a separator, the
// panel is visible and bound, and a transport toggle posts exactly one command carrying this
// node's id.
TEST_F(PlayheadsEditorMenuTest, TheMenuItemOpensOneBoundEditorPerNode) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::playheads, {300, 200});
    tick();
    (void)drain();
    openMenu(*node);
    const auto lines = popUpLines();
    // Must stop the test on failure, since the line before the last is indexed below.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), kOpenPlayheadsEditorTitle);
    EXPECT_EQ(lines[lines.size() - 2], "---");
    ASSERT_TRUE(menus.pickInPopUp(kOpenPlayheadsEditorTitle));
    EXPECT_TRUE(drain().empty());  // opening posts nothing
    auto& editors = view->playheadsEditors();
    PlayheadsNodeView* editor = editors.view(node->id());
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editors.panel(node->id()));
    EXPECT_TRUE(editors.panel(node->id())->isVisible());
    EXPECT_EQ(editor->size(), QSize(600, 304));
    EXPECT_EQ(editor->processor(), node->processor());
    EXPECT_EQ(editor->nodeID(), node->id());
    EXPECT_EQ(editor->midiLearnDecorators().size(), 13u);  // the first syncUI ran
    // The queue was emptied just above, so the one command drained next can come only from this
    // toggle.
    editor->togglePlayback();
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].as<EngineCommand::SetPlayheadsTransportRunning>()->nodeID, node->id());
    // Asking again raises the same editor; another node gets its own.
    openMenu(*node);
    ASSERT_TRUE(menus.pickInPopUp(kOpenPlayheadsEditorTitle));
    EXPECT_EQ(editors.view(node->id()), editor);
    const auto other = addNode(ToolType::playheads, {300, 450});
    tick();
    // Called directly, without the menu, to show that a second node adds an editor and leaves the
    // first one alone.
    view->openPlayheadsEditor(other->id());
    EXPECT_EQ(editors.openCount(), 2u);
    EXPECT_NE(editors.view(other->id()), editor);
    ASSERT_FALSE(
        ui::testing::grabPng(editors.panel(node->id()), "playheads-editor-panel", QUORVANE_TEST_ARTIFACTS).empty());
}

// Checks both ways in: the clock's menu lacks the item, and a direct call with the clock's id
// opens nothing.
TEST_F(PlayheadsEditorMenuTest, OtherKindsHaveNoEditorItem) {
    showBound();
    const auto clock = addNode(ToolType::timingClock, {200, 200});
    tick();
    const auto menu = view->nodeHeaderMenu(clock->id());
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->find(kOpenPlayheadsEditorTitle));
    view->openPlayheadsEditor(clock->id());
    EXPECT_EQ(view->playheadsEditors().openCount(), 0u);
}

TEST_F(PlayheadsEditorMenuTest, RuntimeUpdatesRefreshAndTheHoveredPortIsPassedOn) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::playheads, {300, 200});
    tick();
    // Hovered before the editor exists, so opening must hand over the current port and not just
    // later changes.
    view->setHoveredPort(CanvasPortKind(CanvasPortKind::ValueInput{node->id(), "ph.0.octave"}));
    view->openPlayheadsEditor(node->id());
    PlayheadsNodeView* editor = view->playheadsEditors().view(node->id());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->hoveredValuePortID(), "ph.0.octave");
    EXPECT_TRUE(editor->octaveKnob()->isValuePortLit());
    // With the editor open, clearing the hover must reach it at once, both as an empty id and as
    // an unlit knob.
    view->setHoveredPort(std::nullopt);
    EXPECT_FALSE(editor->hoveredValuePortID());
    EXPECT_FALSE(editor->octaveKnob()->isValuePortLit());
    const auto processor = std::static_pointer_cast<PlayheadsProcessor>(node->processor());
    // The configuration is changed on the processor itself, so the open editor is not told: its
    // stepper still reads 120 and turns to 90 only once refreshDirtyNodes names the node.
    processor->modifyConfiguration([](PlayheadsProcessorConfig& c) { c.bpm = 90; });
    EXPECT_EQ(editor->bpmStepper()->stepper()->currentValue(), 120);
    view->refreshDirtyNodes(*state, {node->id()});
    EXPECT_EQ(editor->bpmStepper()->stepper()->currentValue(), 90);
}

// Covers two ways to close, the panel's own button and the removal of the node. Each must release
// the live resources before the widget is deleted.
TEST_F(PlayheadsEditorMenuTest, ClosingTearsDownOnceAndTheNodeGoingClosesIt) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::playheads, {300, 200});
    tick();
    view->openPlayheadsEditor(node->id());
    auto& editors = view->playheadsEditors();
    // A QPointer turns null when its object is destroyed, which lets the test tell an editor that
    // is torn down but still alive from one that is deleted.
    QPointer<PlayheadsNodeView> editor = editors.view(node->id());
    QPointer<ui::FloatingPanel> panel = editors.panel(node->id());
    auto* close = panel->findChild<QPushButton*>("playheads-editor-close");
    ASSERT_TRUE(close);
    close->click();
    EXPECT_EQ(editors.openCount(), 0u);
    ASSERT_TRUE(editor);  // deleted on the next turn
    EXPECT_TRUE(editor->didInvalidateLiveResources());
    EXPECT_TRUE(editor->midiLearnDecorators().empty());
    EXPECT_FALSE(panel->isVisible());
    flushDeletes();
    EXPECT_FALSE(editor);
    EXPECT_FALSE(panel);
    // The node's removal closes its open editor.
    view->openPlayheadsEditor(node->id());
    // The earlier editor is gone by now, so this is a newly built one for the same node.
    editor = editors.view(node->id());
    ASSERT_TRUE(editor);
    state->removeNode(node->id());
    // The removal is made on the state alone; the view gets a tick to act on it before the count
    // is checked.
    tick();
    EXPECT_EQ(editors.openCount(), 0u);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->didInvalidateLiveResources());
    flushDeletes();
}

}  // namespace
}  // namespace qv
