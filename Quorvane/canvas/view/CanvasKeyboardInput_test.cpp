/*
 * Checks which keys the canvas consumes and what they change. Most tests call keyDown, keyUp and
 * performKeyEquivalent directly on a view bound to a fresh CanvasState; the last one sends Qt key
 * events through a window with a menu bar of its own. The fixture builds the view and state before
 * each test, and its helpers return the handler's answer, where true means the key goes no
 * further. The effects are then read back from the state or from the commands drained from an
 * engine's queue.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QVBoxLayout>

#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/ShortcutKeys.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using testing::placeNode;
using testing::placeWire;
using View = ModularCanvasNSView;
namespace mod = ui::modifier;
namespace key = ui::keycode;

class CanvasKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::useScratchConfigHome();
        RenderGate::isMainWindowOccluded = false;
        factory = std::make_shared<testing::FixedRowFactory>();
        view = std::make_unique<View>(nullptr, View::Services{&scheduler, [] { return 100.0; }, factory});
        view->resize(600, 400);
        state = CanvasState::create();
        view->bind(state);
    }
    static ui::KeyEvent keyEvent(std::uint16_t code, std::uint64_t flags = 0, bool down = true) {
        ui::KeyEvent e;
        e.kind = down ? ui::KeyEvent::Kind::down : ui::KeyEvent::Kind::up;
        e.keyCode = code;
        e.modifierFlags = flags;
        return e;
    }
    bool down(std::uint16_t code, std::uint64_t flags = 0) { return view->keyDown(keyEvent(code, flags)); }
    bool up(std::uint16_t code, std::uint64_t flags = 0) { return view->keyUp(keyEvent(code, flags, false)); }
    bool shortcut(std::uint16_t code, std::uint64_t flags) { return view->performKeyEquivalent(keyEvent(code, flags)); }
    // Draining empties the queue, so a call returns just the keys posted since the last drain.
    // Commands of other kinds are thrown away with it.
    std::vector<EngineCommand::SetKeyboardInputKey> postedKeys(EngineThread& engine) {
        std::vector<EngineCommand::SetKeyboardInputKey> out;
        for (const auto& command : engine.drainCommandQueueForTesting())
            if (const auto* k = std::get_if<EngineCommand::SetKeyboardInputKey>(&command.payload)) out.push_back(*k);
        return out;
    }

    // Declared before the view, which holds its address: members are destroyed in reverse order,
    // so the scheduler outlives the view.
    ui::VirtualScheduler scheduler;
    std::shared_ptr<testing::FixedRowFactory> factory;
    std::unique_ptr<View> view;
    std::shared_ptr<CanvasState> state;
};

TEST_F(CanvasKeysTest, DeleteRemovesTheSelectedWireFirstThenTheNodes) {
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    const auto b = placeNode(*state, ToolType::transpose, {400, 100}, {160, 80});
    const auto c = placeNode(*state, ToolType::lfo, {100, 300}, {160, 80});
    const UUID wire = placeWire(*state, a->id(), b->id());
    // This value wire is present but not selected. Delete goes by selection, so it must not be
    // picked ahead of the nodes.
    state->setValueConnection(CanvasValueConnection{UUID::random(), c->id(), b->id(), "x"});
    // A node and a wire are selected together. The branches in keyDown exclude one another, so the
    // first press takes the wire and leaves all 3 nodes, and the second takes node a and leaves 2.
    state->setSelectedNodeIDs({a->id()});
    state->setSelectedConnectionID(wire);
    EXPECT_TRUE(down(key::deleteKey));
    EXPECT_TRUE(state->connections().empty());
    EXPECT_EQ(state->nodes().size(), 3u);
    // The selection must be dropped with the wire, or the next press would find a wire ID again
    // and not reach the nodes.
    EXPECT_EQ(state->selectedConnectionID(), std::nullopt);
    // Forward delete, with Ctrl held: the nodes go next.
    EXPECT_TRUE(down(key::forwardDelete, mod::command));
    EXPECT_EQ(state->nodes().size(), 2u);
    EXPECT_FALSE(state->nodes().count(a->id()));
    // Nothing selected: still consumed.
    EXPECT_TRUE(down(key::deleteKey));
    EXPECT_EQ(state->nodes().size(), 2u);
}

TEST_F(CanvasKeysTest, CtrlShortcutsActWithShiftAndCutPassesOn) {
    const auto a = placeNode(*state, ToolType::transpose, {100, 100}, {160, 80});
    const auto b = placeNode(*state, ToolType::transpose, {400, 100}, {160, 80});
    state->setSelectedNodeIDs({a->id()});
    // Shift changes nothing here, because the letter is looked up by key code alone; it matters
    // just for Z, where it turns undo into redo.
    EXPECT_TRUE(shortcut(key::c, mod::command | mod::shift));
    ASSERT_TRUE(state->clipboard());
    EXPECT_TRUE(shortcut(key::v, mod::command | mod::shift));
    EXPECT_EQ(state->nodes().size(), 3u);
    EXPECT_EQ(state->undoManager().undoStack().back().description, "Paste");
    EXPECT_TRUE(shortcut(key::a, mod::command | mod::shift));
    EXPECT_EQ(state->selectedNodeIDs().size(), 3u);
    // Undo takes back the paste, from 3 nodes to 2, although Select All came in between: changing
    // the selection left no step of its own.
    EXPECT_TRUE(shortcut(key::z, mod::command));
    EXPECT_EQ(state->nodes().size(), 2u);
    EXPECT_TRUE(shortcut(key::z, mod::command | mod::shift));
    EXPECT_EQ(state->nodes().size(), 3u);
    EXPECT_TRUE(shortcut(key::d, mod::command));
    // Duplicate is copy then paste, so the growth equals what the copy just put on the clipboard,
    // however many nodes were selected after the redo.
    EXPECT_EQ(state->nodes().size(), 3u + state->clipboard()->nodes.size());
    // X has no entry in the shortcut table, so the event is left for others to handle.
    EXPECT_FALSE(shortcut(key::x, mod::command));
    EXPECT_FALSE(shortcut(key::c, 0));  // no Ctrl: no shortcut
    EXPECT_FALSE(down(key::escape));
    (void)b;
}

TEST_F(CanvasKeysTest, SelectedKeyInputNodesGetPlainKeysDownAndUp) {
    const auto engine = testing::idleEngine();
    state->attach(engine);
    const auto keys = placeNode(*state, ToolType::keyboardInput, {100, 100}, {160, 80});
    (void)engine->drainCommandQueueForTesting();
    // Forwarding looks at the selected nodes alone; with none of them a Key Input node the key is
    // refused.
    EXPECT_FALSE(down(key::k));  // not selected: passed on
    state->setSelectedNodeIDs({keys->id()});
    EXPECT_TRUE(down(key::k));
    EXPECT_TRUE(down(key::k));  // auto-repeat goes again
    EXPECT_TRUE(up(key::k));
    // Shift is not part of the chord mask, so a shifted key still counts as a plain one.
    EXPECT_TRUE(down(key::k, mod::shift));
    EXPECT_TRUE(up(key::k, mod::shift));
    const auto posted = postedKeys(*engine);
    // Five in posting order: down, repeated down, up, then the shifted down and up. Index 2 is
    // therefore the first release and index 3 the shifted press.
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[0], (EngineCommand::SetKeyboardInputKey{keys->id(), key::k, true}));
    EXPECT_EQ(posted[2], (EngineCommand::SetKeyboardInputKey{keys->id(), key::k, false}));
    EXPECT_EQ(posted[3].isDown, true);
    // Alt-K and Ctrl-K are chords: passed on, nothing posted.
    EXPECT_FALSE(down(key::k, mod::option));
    EXPECT_FALSE(down(key::k, mod::command));
    EXPECT_FALSE(up(key::k, mod::control));
    EXPECT_TRUE(postedKeys(*engine).empty());
    state->detach();
}

TEST_F(CanvasKeysTest, WithoutAnEngineKeysAreSwallowedAndWithoutAStateDropped) {
    const auto keys = placeNode(*state, ToolType::keyboardInput, {100, 100}, {160, 80});
    state->setSelectedNodeIDs({keys->id()});
    EXPECT_TRUE(down(key::k));
    view->unbind();
    // Without a state the three handlers differ: keyDown claims the key, while keyUp and the
    // shortcuts decline it.
    EXPECT_TRUE(down(key::k));  // dropped, not passed on
    EXPECT_FALSE(up(key::k));
    EXPECT_FALSE(shortcut(key::c, mod::command));
}

// The canvas in a window whose menu bar has its own Undo and Select All.
TEST_F(CanvasKeysTest, TheCanvasCtrlZWinsOverTheMenusUndoAndARenameKeepsItsKeys) {
    ui::ActionRouter router;
    QWidget window;
    auto* menuBar = new QMenuBar;
    ui::QtMenuPresenter presenter{router, menuBar};
    auto* layout = new QVBoxLayout(&window);
    layout->setMenuBar(menuBar);
    view->setParent(nullptr);
    // The layout makes the window the view's parent, and a Qt parent deletes its children. The
    // view has to be detached again before the window goes out of scope.
    layout->addWidget(view.get());
    int menuUndos = 0, menuSelectAlls = 0;
    auto edit = std::make_shared<ui::Menu>("Edit");
    edit->addAction(
        "Undo", [&] { ++menuUndos; }, ui::command(key::z));
    edit->addAction(
        "Select All", [&] { ++menuSelectAlls; }, ui::command(key::a));
    auto bar = std::make_shared<ui::Menu>();
    bar->addSubmenu(edit);
    presenter.setMenuBar(bar);
    window.resize(600, 400);
    ASSERT_TRUE(ui::testing::activate(&window, view.get()));

    const UUID added = state->addNode(ToolType::transpose, {100, 100});
    ui::testing::sendKey(view.get(), Qt::Key_Z, Qt::ControlModifier);
    // The menu's Undo has the same shortcut, so a count of zero together with the vanished node
    // shows that the canvas handled the key first.
    EXPECT_EQ(menuUndos, 0);
    EXPECT_FALSE(state->nodes().count(added));

    // While renaming, Ctrl+A and Delete belong to the field's text.
    const UUID node = state->addNode(ToolType::transpose, {300, 100});
    view->renderTick();
    view->beginInlineRename(node);
    scheduler.runPending();
    QLineEdit* field = view->inlineRenameField();
    ASSERT_EQ(QApplication::focusWidget(), field);
    field->setText("Lead");
    // Starts with no selection, so the text found selected below can come from Ctrl+A alone.
    field->deselect();
    ui::testing::sendKey(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), "Lead");
    // Backspace deletes the selected "Lead" in the field. Had the key reached the canvas, it would
    // have deleted the selected node instead.
    ui::testing::sendKey(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(state->nodes().count(node));
    EXPECT_EQ(state->selectedNodeIDs(), std::set<UUID>{node});
    view->setParent(nullptr);  // the fixture owns the view
}

}  // namespace
}  // namespace qv
