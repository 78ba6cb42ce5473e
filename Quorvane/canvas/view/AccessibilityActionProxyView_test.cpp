/*
 * Exercises the accessibility proxy through direct calls and through simulated Qt clicks and keys.
 * The fixture puts one proxy on a parent that counts the presses reaching it, with a virtual
 * scheduler and a scripted menu presenter, so a queued menu appears only once a test runs the
 * pending work. Tests that depend on the hit-test switch set its environment variable for a scope.
 * Those that click must also call updateMouseTransparency after each change of switch or role,
 * before Qt picks a receiver.
 */
#include "Quorvane/canvas/view/AccessibilityActionProxyView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "platform/ui/core/Menu.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv {
namespace {

using Role = AccessibilityActionProxyView::SemanticRole;

// Sets the variable for a scope, or unsets it for a null value. The destructor unsets it instead
// of restoring an earlier value, so two of these must not overlap; the tests close one scope
// before they open the next.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* value) {
        if (value)
            ::setenv(kName, value, 1);
        else
            ::unsetenv(kName);
    }
    ~ScopedEnv() { ::unsetenv(kName); }

private:
    static constexpr const char* kName = "QUORVANE_AX_PROXY_MOUSE_HITTEST";
};

// A parent that counts the presses that reach it.
class CountingParent final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(200, 200);
        // The parent owns the proxy and deletes it with its other children. A test may also delete
        // it first, as Qt then takes it off the parent's list.
        proxy = new AccessibilityActionProxyView(&parent, scheduler, &menus);
        proxy->setGeometry(20, 20, 40, 30);
    }
    // Through the window, so Qt picks the receiver under the point.
    void clickAt(QPoint p) {
        // The window handle that the click goes through exists only once the parent has been
        // shown.
        parent.show();
        ASSERT_TRUE(parent.windowHandle());
        QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, p);
    }
    // The scheduler and the presenter are declared before parent and so destroyed after it: the
    // proxy, which dies with parent, refers to both.
    ui::VirtualScheduler scheduler;
    ui::testing::ScriptedMenuPresenter menus;
    CountingParent parent;
    AccessibilityActionProxyView* proxy = nullptr;
};

TEST_F(ProxyTest, TheSwitchIsOnOnlyForAnExactOne) {
    // The test binary is not started with "--uitesting".
    ASSERT_FALSE(QCoreApplication::arguments().contains("--uitesting"));
    // The "01" case shows that the value is compared as text and not as a number.
    for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"true", false}, {"01", false}, {"", false}, {nullptr, false}}) {
        ScopedEnv env(value);
        EXPECT_EQ(AccessibilityActionProxyView::mouseHitTestSwitch(), on) << (value ? value : "unset");
    }
}

TEST_F(ProxyTest, WithTheSwitchOnOnlyButtonsAndCheckBoxesTakeHits) {
    {
        ScopedEnv off(nullptr);
        proxy->semanticRole = Role::button;
        EXPECT_FALSE(proxy->hitTest({5, 5}));
    }
    ScopedEnv on("1");
    for (const auto& [role, takes] : std::vector<std::pair<Role, bool>>{
             {Role::button, true}, {Role::checkbox, true}, {Role::staticText, false}, {Role::group, false}}) {
        proxy->semanticRole = role;
        EXPECT_EQ(proxy->hitTest({5, 5}), takes) << AccessibilityActionProxyView::roleName(role);
    }
    proxy->semanticRole = Role::button;
    // An x of 45 lies past the proxy's width of 40.
    EXPECT_FALSE(proxy->hitTest({45, 5}));  // outside its bounds
}

TEST_F(ProxyTest, AClickReachesTheCanvasBelowUnlessTheSwitchIsOn) {
    int pointPresses = 0;
    ui::Point pressedAt;
    proxy->pointPressHandler = [&](ui::Point p) {
        ++pointPresses;
        pressedAt = p;
    };
    {
        ScopedEnv off(nullptr);
        // Nothing watches the environment, so the widget's mouse attribute follows a new switch
        // value only through this call.
        proxy->updateMouseTransparency();
        clickAt(QPoint(30, 30));
        // The point lies within the proxy, which covers 20 to 60 across and 20 to 50 down, yet the
        // press lands on the parent.
        EXPECT_EQ(parent.presses, 1);
        EXPECT_EQ(pointPresses, 0);
    }
    ScopedEnv on("1");
    proxy->updateMouseTransparency();
    clickAt(QPoint(30, 30));
    // Still 1: the proxy accepted the second click, so it did not travel up to the parent.
    EXPECT_EQ(parent.presses, 1);
    ASSERT_EQ(pointPresses, 1);
    // The window point 30, 30 less the proxy's origin of 20, 20 gives 10 on each axis.
    EXPECT_EQ(pressedAt, (ui::Point{10, 10}));  // in the proxy's coordinates
    // A group never takes the click, even with the switch on.
    proxy->semanticRole = Role::group;
    proxy->updateMouseTransparency();
    clickAt(QPoint(30, 30));
    EXPECT_EQ(parent.presses, 2);
}

TEST_F(ProxyTest, TheMousePrefersThePointHandlerAndAccessibilityThePlainOne) {
    std::vector<std::string> calls;
    proxy->pressHandler = [&] { calls.push_back("plain"); };
    proxy->pointPressHandler = [&](ui::Point p) {
        calls.push_back("point " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    };
    EXPECT_TRUE(proxy->accessibilityPerformPress());
    proxy->mouseDown({3, 4});
    EXPECT_EQ(calls, (std::vector<std::string>{"plain", "point 3,4"}));
    // Alone, each handler serves both; the accessibility press uses the centre.
    calls.clear();
    proxy->pressHandler = nullptr;
    EXPECT_TRUE(proxy->accessibilityPerformPress());
    // Half of the fixture's 40 by 30 geometry.
    EXPECT_EQ(calls, (std::vector<std::string>{"point 20,15"}));
    proxy->pointPressHandler = nullptr;
    EXPECT_TRUE(proxy->accessibilityPerformPress());  // nothing to do, still success
}

TEST_F(ProxyTest, ValuesByRole) {
    proxy->semanticRole = Role::checkbox;
    EXPECT_EQ(proxy->accessibilityValue(), "Disabled");  // no state provider
    proxy->stateProvider = [] { return true; };
    EXPECT_EQ(proxy->accessibilityValue(), "Enabled");
    // A screen reader reads the state as the check box's own.
    proxy->refreshAccessibilityState();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(proxy);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_TRUE(a->state().checkable && a->state().checked);
    proxy->stateProvider = [] { return false; };
    proxy->refreshAccessibilityState();
    // Read through the interface obtained earlier, so this checks the published state and not just
    // what the provider returns.
    EXPECT_FALSE(a->state().checked);
    proxy->semanticRole = Role::staticText;
    EXPECT_EQ(proxy->accessibilityValue(), "");
    proxy->textProvider = [] { return std::string("C major"); };
    EXPECT_EQ(proxy->accessibilityValue(), "C major");
    proxy->refreshAccessibilityState();
    // For a static text the refresh copies the provider's text into the label as well.
    EXPECT_EQ(proxy->accessibilityLabel(), "C major");
    proxy->semanticRole = Role::group;
    // The text provider set for the static text is still there, because a change of role clears no
    // provider.
    EXPECT_EQ(proxy->accessibilityValue(), "C major");
    proxy->textProvider = nullptr;
    EXPECT_EQ(proxy->accessibilityValue(), std::nullopt);
    proxy->semanticRole = Role::button;
    EXPECT_EQ(proxy->accessibilityValue(), std::nullopt);
}

TEST_F(ProxyTest, WhatCanBePressedIsAKeyboardStopThatReturnAndSpacePress) {
    int presses = 0;
    proxy->pressHandler = [&] { ++presses; };
    for (const Role role : {Role::button, Role::checkbox, Role::group}) {
        proxy->semanticRole = role;
        proxy->refreshAccessibilityState();
        EXPECT_EQ(proxy->focusPolicy(), Qt::TabFocus) << AccessibilityActionProxyView::roleName(role);
    }
    // The loop above leaves the role at group, so these keys press a group, the role that node
    // elements have.
    QTest::keyClick(proxy, Qt::Key_Return);
    QTest::keyClick(proxy, Qt::Key_Space);
    QTest::keyClick(proxy, Qt::Key_Enter, Qt::KeypadModifier);
    // One press for each of the three keys; the number pad's modifier does not make Enter a chord.
    EXPECT_EQ(presses, 3);
    // Other keys and chords go on to the canvas (Delete, copy, undo).
    QTest::keyClick(proxy, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(proxy, Qt::Key_Delete);
    // The count is unchanged, as neither the chord nor Delete pressed the proxy.
    EXPECT_EQ(presses, 3);
    // The menu key shows the element's menu.
    proxy->menuProvider = [] {
        auto menu = std::make_shared<ui::Menu>();
        menu->addAction("Rename", [] {});
        return menu;
    };
    QTest::keyClick(proxy, Qt::Key_Menu);
    // The key only queues the menu; the presenter sees it when the scheduler runs.
    scheduler.runPending();
    EXPECT_EQ(menus.popUpCount(), 1);
    // A text is read, not pressed: no stop.
    proxy->semanticRole = Role::staticText;
    proxy->refreshAccessibilityState();
    EXPECT_EQ(proxy->focusPolicy(), Qt::NoFocus);
}

TEST_F(ProxyTest, AMenuShowsOnTheNextTurnAndNotForAGoneProxy) {
    // Without a menu provider both requests refuse, and nothing is queued.
    EXPECT_FALSE(proxy->accessibilityPerformShowMenu());
    EXPECT_FALSE(proxy->rightMouseDown({1, 1}));
    proxy->menuProvider = [] {
        auto menu = std::make_shared<ui::Menu>();
        menu->addAction("Learn", [] {});
        return menu;
    };
    ASSERT_TRUE(proxy->menuForEvent());
    EXPECT_TRUE(proxy->accessibilityPerformShowMenu());
    // The call reported success, but the menu is still waiting in the scheduler.
    EXPECT_EQ(menus.popUpCount(), 0);
    scheduler.runPending();
    EXPECT_EQ(menus.popUpLines(), (std::vector<std::string>{"Learn"}));
    EXPECT_TRUE(proxy->rightMouseDown({1, 1}));
    // Deleted while its second menu is still queued: the task finds its weak pointer expired, so
    // the pop-up count stays at 1.
    delete proxy;
    scheduler.runPending();
    EXPECT_EQ(menus.popUpCount(), 1);
}

}  // namespace
}  // namespace qv
