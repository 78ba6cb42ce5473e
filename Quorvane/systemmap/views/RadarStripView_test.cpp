// The radar strip over a system map fed by hand: the idle row, the chips of
// the published routes in source order, and the strip's height.
#include "Quorvane/systemmap/views/RadarStripView.h"

#include <gtest/gtest.h>

#include <QScrollArea>

#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

class RadarStripViewTest : public testing::SystemMapFixture {};

TEST_F(RadarStripViewTest, IdleUntilRoutesArePublishedThenChipsInSourceOrder) {
    startState();
    RadarStripView strip(state);
    strip.resize(700, strip.sizeHint().height());
    strip.show();
    EXPECT_TRUE(strip.isIdle());
    EXPECT_EQ(strip.height(), 45);  // a divider and the 44-point row
    EXPECT_FALSE(strip.chipScroller()->isVisible());
    EXPECT_FALSE(monitor::testing::grabDark(&strip, "radar-strip-idle").empty());

    // Two source-to-source routes, inferred from the same message on two sources.
    state->handleSourceMessage({note("Bee", 0xB0, 1), note("Zed", 0xB0, 1)});
    state->handleSourceMessage({note("Ant", 0xB0, 2), note("Yak", 0xB0, 2)});
    EXPECT_TRUE(strip.isIdle());  // routes are published by the rate tick
    state->rateTick();
    ASSERT_EQ(strip.chips().size(), 2u);
    EXPECT_EQ(strip.chips()[0].key, (RouteKey{"Ant", "Yak"}));
    EXPECT_EQ(strip.chips()[1].key, (RouteKey{"Bee", "Zed"}));
    EXPECT_TRUE(strip.chipScroller()->isVisible());
    EXPECT_FALSE(monitor::testing::grabDark(&strip, "radar-strip-chips").empty());

    // Long names stay on one line: the row grows wider than the strip and scrolls.
    state->handleSourceMessage(
        {note("A very long source endpoint name", 0xB0, 3), note("An even longer destination endpoint name", 0xB0, 3)});
    state->handleSourceMessage(
        {note("Another long source name here", 0xB0, 4), note("And its long destination name", 0xB0, 4)});
    state->rateTick();
    ASSERT_EQ(strip.chips().size(), 4u);
    EXPECT_GT(strip.chipScroller()->widget()->width(), strip.width());
    EXPECT_EQ(strip.chipScroller()->height(), 44);

    // A stopped session empties the routes.
    state->stopSession();
    strip.refresh();
    EXPECT_TRUE(strip.isIdle());
}

TEST_F(RadarStripViewTest, WithoutAStateTheStripIsIdle) {
    RadarStripView strip(nullptr);
    EXPECT_TRUE(strip.isIdle());
}

}  // namespace
}  // namespace qv
