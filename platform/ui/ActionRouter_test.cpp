/*
 * Checks how Ctrl shortcuts and menu choices are shared out between the focused widget and the
 * menu's handlers. A fixture builds a window with a menu bar, a self-drawn view and a line edit,
 * and fills the bar from a menu model through a presenter. Tests then send keys or trigger actions
 * and compare what the view recorded with how often the handlers ran. The remaining tests check
 * that the Qt menu follows changes of the model and that shortcuts convert to Qt's form and back.
 */
#include "platform/ui/ActionRouter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/ShortcutKeys.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::ui {
namespace {

// A view that draws itself and takes Cmd-key shortcuts, like the canvas.
class CopyingView : public QWidget, public KeyEquivalentResponder {
public:
    bool handlesKeys = true;
    bool handlesActions = false;
    std::vector<KeyEvent> offered;
    std::vector<std::string> actions;

    CopyingView() {
        // A plain QWidget takes focus from neither Tab nor a click until a policy is set.
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(200, 100);
    }
    // Records the event before deciding, so declined offers can be counted too. Only C is ever
    // taken: Z passes on to the menu even while handlesKeys is true.
    bool performKeyEquivalent(const KeyEvent& event) override {
        offered.push_back(event);
        return handlesKeys && event.keyCode == keycode::c;
    }
    bool performStandardAction(std::string_view action) override {
        // Copied into a string, because a string_view need not outlive the call.
        actions.emplace_back(action);
        return handlesActions;
    }
};

// The widgets are bare pointers because the layout made in SetUp hands them to window, which
// deletes them. Members die in reverse order, so presenter goes before the window that owns its
// menu bar and before the router it was given.
struct RouterFixture : ::testing::Test {
    ActionRouter router;
    QWidget window;
    QMenuBar* menuBar = new QMenuBar;
    CopyingView* view = new CopyingView;
    QLineEdit* field = new QLineEdit;
    QtMenuPresenter presenter{router, menuBar};
    std::shared_ptr<Menu> edit = std::make_shared<Menu>("Edit");
    int menuCopies = 0;
    int undos = 0;

    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->setMenuBar(menuBar);
        layout->addWidget(view);
        layout->addWidget(field);
        MenuItem copy;
        copy.title = "Copy";
        copy.shortcut = command(keycode::c);
        // With a standard action, perform() tries the focus chain before the handler, so
        // menuCopies counts only the copies that nobody on the chain took.
        copy.standardAction = "copy";
        copy.handler = [this] { ++menuCopies; };
        edit->add(std::move(copy));
        edit->addAction(
            "Undo", [this] { ++undos; }, command(keycode::z));
        auto bar = std::make_shared<Menu>();
        bar->addSubmenu(edit);
        presenter.setMenuBar(bar);
        window.resize(300, 200);
        // Routing starts at the focused widget, so a window that failed to activate would make
        // every later check meaningless.
        ASSERT_TRUE(testing::activate(&window, view));
        ASSERT_EQ(QApplication::focusWidget(), view);
    }

    // Looks an action up by object name, which is the title the item was added with; null when
    // there is none.
    QAction* action(const char* key) { return menuBar->findChild<QAction*>(key); }
};

// The single offer shows that only the shortcut override walks the chain; the key press that
// follows it is not offered again.
TEST_F(RouterFixture, AFocusedViewThatHandlesCtrlCGetsItAndTheMenuCopyDoesNotRun) {
    testing::sendKey(view, Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(view->offered.size(), 1u);
    EXPECT_EQ(view->offered[0].keyCode, keycode::c);
    EXPECT_EQ(view->offered[0].modifierFlags, modifier::command);
    EXPECT_EQ(menuCopies, 0);
}

// Declining lets Qt's shortcut fire, so the view is asked twice in different ways: first with the
// key, then with the item's standard action.
TEST_F(RouterFixture, WhenTheViewDeclinesTheMenuItemRuns) {
    view->handlesKeys = false;
    testing::sendKey(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(view->offered.size(), 1u);
    // The item's standard action went to the view first, which declined it too.
    EXPECT_EQ(view->actions, std::vector<std::string>{"copy"});
    EXPECT_EQ(menuCopies, 1);
    // Keys the view does not take reach their items as well.
    testing::sendKey(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos, 1);
}

// trigger() bypasses the keyboard, so this covers the standard action path alone.
TEST_F(RouterFixture, ChoosingCopyFromTheMenuOffersItToTheFocusedViewFirst) {
    view->handlesActions = true;
    ASSERT_NE(action("Copy"), nullptr);
    action("Copy")->trigger();
    EXPECT_EQ(view->actions, std::vector<std::string>{"copy"});
    EXPECT_EQ(menuCopies, 0);
}

TEST_F(RouterFixture, ATextFieldKeepsItsOwnCopy) {
    QGuiApplication::clipboard()->clear();
    field->setText("hello world");
    field->setFocus();
    // The arguments are a start and a length: (0, 5) selects "hello" and (6, 5) further down
    // selects "world". Different words show that the second copy really wrote the clipboard.
    field->setSelection(0, 5);
    testing::sendKey(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(menuCopies, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
    // The menu's Copy reaches the field's own copy slot as well.
    field->setSelection(6, 5);
    action("Copy")->trigger();
    EXPECT_EQ(menuCopies, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "world");
}

TEST_F(RouterFixture, ADisabledItemDoesNotRunFromItsShortcut) {
    // The view must decline the key, or the zero count would not prove that the disabled state
    // stopped the item.
    view->handlesKeys = false;
    edit->setEnabled("Copy", false);
    ASSERT_FALSE(action("Copy")->isEnabled());
    testing::sendKey(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(menuCopies, 0);
}

TEST_F(RouterFixture, ThePresenterFollowsTheModel) {
    QAction* undo = action("Undo");
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->shortcut(), QKeySequence("Ctrl+Z"));
    EXPECT_EQ(undo->shortcutContext(), Qt::ApplicationShortcut);
    edit->setTitle("Undo", "Undo Move");
    EXPECT_EQ(action("Undo"), undo);  // updated in place
    EXPECT_EQ(undo->text(), "Undo Move");
    edit->addSeparator();
    edit->addAction(
        "Redo", [] {}, command(keycode::z, modifier::shift));
    ASSERT_NE(action("Redo"), nullptr);
    EXPECT_EQ(action("Redo")->shortcut(), QKeySequence("Ctrl+Shift+Z"));
    QMenu* qmenu = menuBar->findChild<QMenu*>("Edit");
    ASSERT_NE(qmenu, nullptr);
    // Copy, Undo, the separator and Redo make four, which puts the separator at index 2.
    ASSERT_EQ(qmenu->actions().size(), 4);
    EXPECT_TRUE(qmenu->actions()[2]->isSeparator());
}

TEST(ShortcutKeys, StoredBitsMapToQtModifiersBothWays) {
    const Shortcut s{keycode::s, modifier::command | modifier::option | modifier::shift | modifier::control};
    EXPECT_EQ(keySequence(s), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::META | Qt::Key_S));
    EXPECT_EQ(modifierBits(qtModifiers(s.modifiers)), s.modifiers);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Return), keycode::returnKey);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Enter), keycode::keypadEnter);
    // A key without a counterpart gives an empty result in either direction: no key code for F35,
    // and an empty sequence for key code 200.
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_F35), std::nullopt);
    EXPECT_TRUE(keySequence(Shortcut{200, modifier::command}).isEmpty());
}

}  // namespace
}  // namespace qv::ui
