/*
 * Checks widgets the way a screen reader sees them, through the interfaces Qt hands out. The tests
 * cover an element with data of its own, kit widgets that are given only an id and a label, and
 * the application's list of children while a context menu is open.
 */
#include "platform/ui/AccessibilitySupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include "platform/ui/Buttons.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/Switch.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::ui {
namespace {

TEST(Accessibility, AnElementFoundByIdExposesItsLabelValueRoleAndActions) {
    QWidget root;
    auto* meter = new QWidget;  // a view that draws itself
    setAccessibilityIdentifier(meter, "dashboard_velocity_meter");
    setAccessibilityRole(meter, AccessibilityRole::slider);
    setAccessibilityLabel(meter, "Velocity");
    setAccessibilityValue(meter, "64");
    int increments = 0;
    addAccessibilityAction(meter, "increment", [&] { ++increments; });
    VStack{HStack{"Dashboard", meter}}.attachTo(&root);

    QWidget* found = testing::find(&root, "dashboard_velocity_meter");
    ASSERT_EQ(found, meter);
    // Queried after the setters have run, because the first call that needs element data replaces
    // the widget's interface.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(found);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), "Velocity");
    EXPECT_EQ(a->text(QAccessible::Value), "64");
    EXPECT_EQ(a->text(QAccessible::Description), "dashboard_velocity_meter");
    EXPECT_EQ(a->role(), QAccessible::Slider);
    // The same interface pointer must show the new value, since it reads the data on each call and
    // keeps no copy.
    setAccessibilityValue(meter, "100");
    EXPECT_EQ(a->text(QAccessible::Value), "100");
    ASSERT_NE(a->actionInterface(), nullptr);
    EXPECT_TRUE(a->actionInterface()->actionNames().contains("increment"));
    // The action runs before doAction returns, so the counter can be read straight away.
    a->actionInterface()->doAction("increment");
    EXPECT_EQ(increments, 1);
}

TEST(Accessibility, KitWidgetsKeepTheirStandardInterfaces) {
    QWidget root;
    auto* toggle = new Switch("Launch at login");
    setAccessibilityIdentifier(toggle, "menubar_launch_at_login_toggle");
    setAccessibilityLabel(toggle, "Launch at login");
    auto button = makeButton("Close", ButtonStyle::prominent, "tab_close_confirm_button");
    VStack{toggle, button.release()}.attachTo(&root);
    // Changes only the widget; the checked state below has to reach the interface from there.
    toggle->setChecked(true);

    QAccessibleInterface* t =
        QAccessible::queryAccessibleInterface(testing::find(&root, "menubar_launch_at_login_toggle"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text(QAccessible::Name), "Launch at login");
    EXPECT_TRUE(t->state().checkable);
    EXPECT_TRUE(t->state().checked);
    QAccessibleInterface* b = QAccessible::queryAccessibleInterface(testing::find(&root, "tab_close_confirm_button"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->role(), QAccessible::Button);
    EXPECT_EQ(b->text(QAccessible::Name), "Close");
    EXPECT_EQ(testing::find(&root, "missing"), nullptr);
}

TEST(Accessibility, AnOpenContextMenuIsAChildOfTheApplicationWhileItShows) {
    // Has no parent widget, which is the kind of menu the application's interface adds to its
    // children.
    QMenu menu;
    menu.addAction("Copy All");
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_TRUE(app);
    // Counted before the menu opens, so the checks hold however many windows already exist. Menus
    // come after the windows, which makes this count the menu's index as well.
    const int windows = app->childCount();
    // popup() returns at once, unlike exec(), so the checks below run while the menu is open.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(menu.isVisible());
    ASSERT_EQ(app->childCount(), windows + 1);
    QAccessibleInterface* shown = app->child(windows);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->object(), &menu);
    EXPECT_EQ(shown->role(), QAccessible::PopupMenu);
    // Both ways round: the menu names the application as its parent.
    EXPECT_EQ(shown->parent(), app);
    EXPECT_EQ(app->indexOfChild(shown), windows);
    ASSERT_EQ(shown->childCount(), 1);
    EXPECT_EQ(shown->child(0)->text(QAccessible::Name), "Copy All");
    // Closing only hides the menu. It lives until the end of the test, so its interface can still
    // be passed to indexOfChild.
    menu.close();
    EXPECT_EQ(app->childCount(), windows);
    EXPECT_EQ(app->indexOfChild(shown), -1);
}

}  // namespace
}  // namespace qv::ui
