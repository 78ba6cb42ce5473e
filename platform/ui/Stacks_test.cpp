/*
 * Builds real widgets from the UI kit and checks them through their layouts, geometry, callbacks
 * and lifetimes. Stack tests describe a tree with braces, attach it to a window and then read back
 * the Qt layout. The remaining tests drive input helpers with synthetic presses, keys and events,
 * so each check depends on the steps sent before it. Widgets are shown first where a test reads
 * visibility or laid-out positions.
 */
#include "platform/ui/Stacks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "platform/ui/Buttons.h"
#include "platform/ui/DragThreshold.h"
#include "platform/ui/GrowingTextField.h"
#include "platform/ui/HoverTracker.h"
#include "platform/ui/KeyedChildren.h"
#include "platform/ui/SearchField.h"
#include "platform/ui/Switch.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::ui {
namespace {

TEST(Stacks, NestedListsBuildTheTreeAndAGalleryIsGrabbed) {
    QWidget window;
    window.setObjectName("gallery");
    window.setStyleSheet("QWidget#gallery { background: rgb(30,30,30); } QLabel { color: rgba(255,255,255,217); }");
    auto* title = new QLabel("Menu Bar");
    auto* search = new SearchField;
    search->setObjectName("sources_search_field");
    auto* toggle = new Switch("Show in menu bar");
    toggle->setChecked(true);
    auto* off = new Switch("Launch at login");
    auto* growing = new GrowingTextField(4);
    growing->setPlaceholder("Ask the assistant");
    int saved = 0;
    // The click is connected through get() while `save` still owns the button; the row below takes
    // it over with std::move, after which `save` must not be used.
    auto save = makeButton("Save", ButtonStyle::prominent, "save_button");
    onClick(save.get(), &window, [&] { ++saved; });
    VStack{margins(16),
           spacing(10),
           HStack{title, Stretch{}, makeButton("Help", ButtonStyle::borderless)},
           search,
           HStack{makeButton("Plain", ButtonStyle::plain), makeButton("Borderless", ButtonStyle::borderless),
                  makeButton("Bordered", ButtonStyle::bordered), std::move(save), Stretch{}},
           toggle,
           off,
           growing,
           Stretch{}}
        .attachTo(&window);
    window.resize(360, 330);
    window.show();
    // An ASSERT, because the geometry checks and the grabbed picture further down need a window
    // that has really been laid out and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* outer = qobject_cast<QBoxLayout*>(window.layout());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->direction(), QBoxLayout::TopToBottom);
    EXPECT_EQ(outer->spacing(), 10);
    EXPECT_EQ(outer->contentsMargins(), QMargins(16, 16, 16, 16));
    // A nested HStack arrives as a child layout, not as a widget, so layout() on the first item
    // gives the row.
    auto* row = qobject_cast<QBoxLayout*>(outer->itemAt(0)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->direction(), QBoxLayout::LeftToRight);
    // Widgets handed over belong to the window now.
    EXPECT_TRUE(window.isAncestorOf(testing::find(&window, "save_button")));
    testing::click(testing::find(&window, "save_button"));
    EXPECT_EQ(saved, 1);
    // The title sits left, the help button right, with the stretch between.
    EXPECT_LT(title->geometry().right(), window.width() / 2);
    testing::grabPng(&window, "stack_gallery", QUORVANE_TEST_ARTIFACTS);
}

TEST(Stacks, ZStackPutsItsItemsOnTopOfEachOther) {
    QWidget window;
    auto* under = new QLabel("Under");
    auto* over = new QLabel("Over");
    ZStack{under, over}.attachTo(&window);
    window.resize(100, 40);
    window.show();
    EXPECT_EQ(under->geometry(), over->geometry());
    // Equal geometry alone would not prove layering, so both must also be visible. isVisible()
    // needs a shown window, hence the check after show().
    EXPECT_TRUE(under->isVisible() && over->isVisible());
}

TEST(Stacks, AClickHandlerStopsWithItsGuard) {
    QWidget window;
    auto* button = new Button("Go");
    VStack{button}.attachTo(&window);
    int clicks = 0;
    {
        // The guard is the handler's lifetime: the first click counts while it lives, the second
        // comes after the block has destroyed it, and the count stays 1.
        QObject guard;
        onClick(button, &guard, [&] { ++clicks; });
        button->click();
    }
    button->click();
    EXPECT_EQ(clicks, 1);
}

TEST(Stacks, AWidgetNeverBuiltIsNotLeaked) {
    // QPointer turns null when its widget is destroyed, so it can still be asked after the block.
    // `owned` was emptied by the move, which leaves the unattached stack to delete the widget.
    QPointer<QWidget> widget;
    {
        auto owned = std::make_unique<QWidget>();
        widget = owned.get();
        const HStack unused{std::move(owned)};
    }
    EXPECT_TRUE(widget.isNull());
}

TEST(KeyedChildren, RowsAreReusedByIdAndFollowTheOrder) {
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    auto* header = new QLabel("Header");
    layout->addWidget(header);
    // The 1 is the first layout index the rows may use, which keeps the header at index 0 out of
    // their reach.
    KeyedChildren rows(layout, 1);
    int made = 0;
    // Counts how often a row is really built; the first reconcile brings `made` to 3.
    const auto make = [&](const std::string& id) {
        ++made;
        auto label = std::make_unique<QLabel>(QString::fromStdString(id));
        label->setObjectName(QString::fromStdString(id));
        return label;
    };
    rows.reconcile({"a", "b", "c"}, make);
    QWidget* b = rows.child("b");
    QPointer<QWidget> c = rows.child("c");
    std::vector<std::string> updated;
    // Drops "c", adds "d", moves "a" and names "b" twice. The repeated id keeps its first place
    // and is updated once, giving b, d, a.
    rows.reconcile({"b", "d", "a", "b"}, make, [&](QWidget&, const std::string& id) { updated.push_back(id); });
    EXPECT_EQ(made, 4);  // only "d" was new
    EXPECT_EQ(rows.child("b"), b);
    EXPECT_THAT(rows.ids(), ::testing::ElementsAre("b", "d", "a"));
    EXPECT_THAT(updated, ::testing::ElementsAre("b", "d", "a"));
    EXPECT_EQ(layout->itemAt(0)->widget(), header);
    EXPECT_EQ(layout->itemAt(1)->widget(), b);
    // Index 3 is the header's one slot plus position 2 in the list b, d, a.
    EXPECT_EQ(layout->itemAt(3)->widget(), rows.child("a"));
    EXPECT_EQ(rows.child("c"), nullptr);
    // The dropped row is deleted through a posted event and no event loop runs here, so the event
    // is delivered by hand before checking that "c" is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(c.isNull());
}

TEST(DragThreshold, APressBecomesADragAfterOnePoint) {
    DragThreshold drag;
    drag.press({10, 10});
    EXPECT_FALSE(drag.move({10.6, 10.6}));  // 0.85 points
    // Exactly one point from the press, so the threshold itself already counts as a drag.
    EXPECT_TRUE(drag.move({11, 10}));
    EXPECT_TRUE(drag.move({10, 10}));  // once a drag, it stays one
    EXPECT_FALSE(drag.release());      // not a click
    drag.press({0, 0});
    drag.move({0.5, 0});
    // The pointer moved only half a point, so the release still reports a click.
    EXPECT_TRUE(drag.release());
    EXPECT_FALSE(drag.move({50, 50}));  // no press, no drag
}

TEST(Fields, GrowingFieldGrowsUpToItsLinesAndReturnSubmits) {
    GrowingTextField field(3);
    field.resize(200, field.sizeHint().height());
    field.show();
    const int oneLine = field.height();
    QString submitted;
    field.setOnSubmit([&](const QString& text) { submitted = text; });
    field.setFocus();
    testing::typeText(&field, "one");
    testing::sendKey(&field, Qt::Key_Return, Qt::ShiftModifier);
    testing::typeText(&field, "two");
    EXPECT_GT(field.height(), oneLine);
    const int twoLines = field.height();
    // Alt+Return breaks the line just as Shift+Return does. With the earlier break this makes
    // five, so the text has six lines, well past the limit of three.
    for (int i = 0; i < 4; ++i) testing::sendKey(&field, Qt::Key_Return, Qt::AltModifier);
    EXPECT_GT(field.height(), twoLines);
    const int capped = field.height();
    testing::sendKey(&field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(field.height(), capped);  // three lines at most
    // Return without a modifier submits. The text still ends in the empty lines typed above, so
    // the check looks only at its start.
    testing::sendKey(&field, Qt::Key_Return);
    EXPECT_TRUE(submitted.startsWith("one\ntwo"));

    SearchField search;
    search.show();
    testing::typeText(&search, "ped");
    EXPECT_EQ(search.text(), "ped");
    testing::sendKey(&search, Qt::Key_Escape);
    EXPECT_EQ(search.text(), "");
    EXPECT_EQ(search.placeholderText(), "Search");
}

TEST(HoverTracker, ReportsEnterAndLeaveOnce) {
    QWidget widget;
    std::vector<bool> changes;
    HoverTracker tracker(&widget, [&](bool hovered) { changes.push_back(hovered); });
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &enter);
    // A second enter without a leave between must stay silent, so the list holds one true and one
    // false.
    QCoreApplication::sendEvent(&widget, &enter);
    QCoreApplication::sendEvent(&widget, &leave);
    EXPECT_THAT(changes, ::testing::ElementsAre(true, false));
    EXPECT_FALSE(tracker.isHovered());
}

}  // namespace
}  // namespace qv::ui
