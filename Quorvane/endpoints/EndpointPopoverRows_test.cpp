/*
 * Tests the popover's building blocks on their own: the section header, the choice row with its
 * hover state, and the footer button. Simple clicks go through QTest, while the hover tests move
 * the real cursor over rows in a scrolling window and call updateHoverState themselves, so that
 * they need not wait for the event loop to deliver mouse events.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "Quorvane/endpoints/EndpointChoiceRowView.h"
#include "Quorvane/endpoints/EndpointFooterButton.h"
#include "Quorvane/endpoints/EndpointSectionHeaderView.h"
#include "Quorvane/endpoints/FlippedContainerView.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

// The ID and title follow from uid. The subtitle decides the height of the row: 42 with one, 34
// without.
EndpointRowModel deviceRow(int uid, std::optional<std::string> subtitle = std::nullopt) {
    return {"src-" + std::to_string(uid), "Device " + std::to_string(uid), std::move(subtitle),
            EndpointRowKind::endpoint(uid)};
}

// A window with a scrolling column of rows, the pointer parked far away.
struct RowColumn {
    // Has to be declared first, because the scroll area is created as its child. The window owns
    // the scroll area, which takes over the document, which in turn owns the rows, so nothing is
    // deleted by hand.
    QWidget window;
    QScrollArea* scroll = new QScrollArea(&window);
    FlippedContainerView* document = new FlippedContainerView;
    std::vector<EndpointChoiceRowView*> rows;

    explicit RowColumn(int count) {
        QCursor::setPos(5000, 5000);
        window.resize(360, 100);
        scroll->setGeometry(0, 0, 360, 100);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(document);
        // Rows are 34 high, so ten of them make 340 in a window of 100 and leave room to scroll.
        document->resize(360, 34 * count);
        for (int i = 0; i < count; ++i) {
            auto* row = new EndpointChoiceRowView(deviceRow(i), false, nullptr);
            row->setParent(document);
            row->setGeometry(0, 34 * i, 360, 34);
            rows.push_back(row);
        }
        window.show();
        // Sets the starting state from the parked cursor, as no mouse event has reached the rows
        // yet.
        for (auto* row : rows) row->updateHoverState();
    }
    // Half of the row's height of 34 is 17, so the pointer lands on its middle line and not near
    // an edge that it shares with the next row.
    void pointAt(EndpointChoiceRowView* row) { QCursor::setPos(row->mapToGlobal(QPoint(100, 17))); }
};

TEST(EndpointSectionHeaderView, HeightsBadgesAndTheAddButton) {
    EndpointSectionHeaderView plain("Devices & Apps", "keyboard", ui::Theme::systemBlue(), 0, std::nullopt, nullptr);
    plain.resize(360, plain.height());
    EXPECT_EQ(plain.height(), 30);
    EXPECT_EQ(plain.subtitleLabel(), nullptr);
    EXPECT_EQ(plain.addButton(), nullptr) << "no add action, no button";
    EXPECT_EQ(plain.titleLabel()->text(), "DEVICES & APPS");
    EXPECT_EQ(plain.badgeLabel()->text(), "0");
    EXPECT_EQ(plain.badgeLabel()->width(), 18);
    plain.addPressed();  // where the button would be: nothing

    int adds = 0;
    EndpointSectionHeaderView full("Virtual Inputs", "point.3.connected.trianglepath.dotted", ui::Theme::systemPurple(),
                                   123, std::string("Apps can send MIDI here"), [&] { ++adds; });
    full.resize(360, full.height());
    full.show();
    EXPECT_EQ(full.height(), 44);
    ASSERT_NE(full.subtitleLabel(), nullptr);
    EXPECT_EQ(full.subtitleLabel()->text(), "Apps can send MIDI here");
    EXPECT_EQ(full.badgeLabel()->text(), "123");
    // 18 is the width for a single digit; three digits have to widen the badge.
    EXPECT_GT(full.badgeLabel()->width(), 18);
    EXPECT_GT(full.subtitleLabel()->y(), full.titleLabel()->y());
    ASSERT_NE(full.addButton(), nullptr);
    // The button lies wholly to the left of the badge, so a wide count cannot cover it.
    EXPECT_LT(full.addButton()->geometry().right(), full.badgeLabel()->x());
    QTest::mouseClick(full.addButton(), Qt::LeftButton);
    EXPECT_EQ(adds, 1);
}

TEST(EndpointChoiceRowView, RunsItsActionOnMouseDownOncePerClick) {
    int runs = 0;
    EndpointChoiceRowView row(deviceRow(1, "Acme"), false, [&] { ++runs; });
    row.resize(360, row.height());
    EXPECT_EQ(row.height(), 42);
    // A row may have no action at all; here only its height matters.
    EndpointChoiceRowView single(deviceRow(2), false, nullptr);
    EXPECT_EQ(single.height(), 34);

    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(runs, 1) << "on mouse-down, before the release";
    QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(runs, 1);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(10, 5));
    // A click is a press and a release, yet it adds just one run to the one before.
    EXPECT_EQ(runs, 2);
}

TEST(EndpointChoiceRowView, ASelectedRowLooksTheSameUnderThePointer) {
    RowColumn column(1);
    auto* selected = new EndpointChoiceRowView(deviceRow(9, "Acme"), true, nullptr);
    selected->setParent(column.document);
    selected->setGeometry(0, 40, 360, 42);
    selected->show();
    selected->updateHoverState();
    ASSERT_FALSE(selected->hovered());
    // Taken while the pointer is away, as the reference for the hovered picture below.
    const QImage resting = selected->grab().toImage();
    QCursor::setPos(selected->mapToGlobal(QPoint(100, 20)));
    selected->updateHoverState();
    // Without this the comparison could pass merely because the row never noticed the pointer.
    ASSERT_TRUE(selected->hovered());
    EXPECT_EQ(selected->grab().toImage(), resting) << "hover never overrides the selection's look";

    // An unselected row does change under the pointer.
    auto* plain = column.rows[0];
    const QImage plainResting = plain->grab().toImage();
    column.pointAt(plain);
    plain->updateHoverState();
    ASSERT_TRUE(plain->hovered());
    EXPECT_NE(plain->grab().toImage(), plainResting);
}

TEST(HoverRowView, ScrollingUnderARestingPointerMovesTheHighlight) {
    RowColumn column(10);
    column.pointAt(column.rows[1]);
    for (auto* row : column.rows) row->updateHoverState();
    EXPECT_TRUE(column.rows[1]->hovered());
    // The row found its enclosing scroll area by itself; listening to it is what lets a scroll
    // change the hover state.
    ASSERT_EQ(column.rows[1]->observedScrollArea(), column.scroll);

    // Two rows further down, with no mouse event at all.
    column.scroll->verticalScrollBar()->setValue(68);
    EXPECT_FALSE(column.rows[1]->hovered());
    // The pointer was at 34 + 17 = 51 in the document. Scrolled by 68 it is at 119, which falls
    // into row 3, from 102 to 136.
    EXPECT_TRUE(column.rows[3]->hovered());
}

TEST(HoverRowView, HiddenTransparentOrRemovedRowsAreNeverHovered) {
    RowColumn column(3);
    auto* row = column.rows[0];
    column.pointAt(row);
    row->updateHoverState();
    ASSERT_TRUE(row->hovered());

    // Changing the transparency updates the hover state at once, with no call to updateHoverState,
    // and so does hiding the row further down.
    row->setAlphaValue(0);
    EXPECT_FALSE(row->hovered());
    row->setAlphaValue(1);
    EXPECT_TRUE(row->hovered());
    row->hide();
    EXPECT_FALSE(row->hovered());
    row->show();
    row->updateHoverState();
    EXPECT_TRUE(row->hovered());

    // Taking the row out of the document must also end its watch on the scroll area and the
    // pointer, or a later scroll would still reach it.
    row->setParent(nullptr);
    EXPECT_FALSE(row->hovered());
    EXPECT_EQ(row->observedScrollArea(), nullptr);
    EXPECT_FALSE(row->isTrackingPointer());
    column.scroll->verticalScrollBar()->setValue(10);  // nobody listens any more
    EXPECT_FALSE(row->hovered());
    // Without a parent nobody else deletes the row, so the test has to.
    delete row;
}

TEST(EndpointFooterButton, RunsItsActionOnMouseDown) {
    int runs = 0;
    EndpointFooterButton footer("Disconnect", "xmark.circle", [&] { ++runs; });
    footer.resize(360, footer.height());
    EXPECT_EQ(footer.height(), 40);
    // Only a press is sent, so an action tied to the release would leave the count at 0.
    QTest::mousePress(&footer, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qv
