/*
 * Checks nonDetachablePopover on an anchor button inside an exposed window, first for the edge it
 * picks and then for the link between flag and popover. The flag is an Observable that the binding
 * wraps, so the second test can follow a change in both directions: set and synced inwards,
 * dismissed and read back outwards.
 */
#include "Quorvane/widgets/NonDetachablePopover.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "platform/base/Observable.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

struct PopoverHelperFixture : ::testing::Test {
    QWidget window;
    ui::Button* anchor = new ui::Button("New Tab");
    Observable<bool> presented{false};

    void SetUp() override {
        ui::VStack{ui::margins(40), ui::Stretch{}, ui::HStack{anchor, ui::Stretch{}}, ui::Stretch{}}.attachTo(&window);
        window.setGeometry(100, 100, 400, 400);
        window.show();
        // A fatal failure in SetUp skips the test body, so no popover is opened over a window that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ui::Popover* make(std::optional<ui::Edge> edge) {
        return nonDetachablePopover(anchor, ui::Binding<bool>::over(presented), edge,
                                    [] { return std::make_unique<QLabel>("Close this tab?"); });
    }
};

TEST_F(PopoverHelperFixture, NeverDetachableAndAnAbsentEdgeIsTop) {
    static_assert(!ui::Popover::isDetachable());
    EXPECT_EQ(make(std::nullopt)->arrowEdge(), ui::Edge::top);
    EXPECT_EQ(make(ui::Edge::bottom)->arrowEdge(), ui::Edge::bottom);
    EXPECT_EQ(make(ui::Edge::leading)->arrowEdge(), ui::Edge::leading);
}

TEST_F(PopoverHelperFixture, ShowsWhileTheFlagIsSetAndDismissalWritesFalse) {
    ui::Popover* popover = make(ui::Edge::bottom);
    EXPECT_FALSE(popover->isShown());
    presented.set(true);
    popover->sync();
    ASSERT_TRUE(popover->isShown());
    EXPECT_EQ(popover->shownEdge(), ui::Edge::bottom);
    // Dismissal travels the other way: it writes false through the binding, so the checks below
    // need no second sync().
    ui::testing::sendKey(popover->content(), Qt::Key_Escape);
    EXPECT_FALSE(presented.get());
    EXPECT_FALSE(popover->isShown());
}

}  // namespace
}  // namespace qv::widgets
