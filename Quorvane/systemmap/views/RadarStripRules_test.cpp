// Which routes the radar shows, in which order, and how a heat tints a chip.
#include "Quorvane/systemmap/views/RadarStripRules.h"

#include <gtest/gtest.h>

namespace qv::radar {
namespace {

// Compares with a tolerance because sums such as 0.5 * 0.25 + 0.15 need not be exact in a double.
// The trace names the heat in a failure, since several calls share one test.
void expectTints(double heat, ChipTints expected) {
    SCOPED_TRACE(heat);
    const ChipTints t = chipTints(heat);
    EXPECT_NEAR(t.dots, expected.dots, 1e-12);
    EXPECT_NEAR(t.line, expected.line, 1e-12);
    EXPECT_NEAR(t.chevron, expected.chevron, 1e-12);
    EXPECT_NEAR(t.fill, expected.fill, 1e-12);
    EXPECT_NEAR(t.border, expected.border, 1e-12);
}

TEST(RadarStripRules, HeatAboveThreePointsMakesAHotChip) {
    expectTints(0.3, {0.3, 0.1, 0.15, 0.024, 0.08});  // exactly 0.3 is not hot
    expectTints(1.0, {0.9, 0.6, 0.9, 0.08, 0.4});
    // The line is 0.5 * 0.4 + 0.2 = 0.4 and the border 0.5 * 0.25 + 0.15 = 0.275.
    expectTints(0.5, {0.9, 0.4, 0.6, 0.04, 0.275});
    expectTints(0.02, {0.3, 0.1, 0.15, 0.0016, 0.08});
}

TEST(RadarStripRules, RoutesAboveTheMinimumHeatAreSortedBySourceOnly) {
    std::unordered_map<RouteKey, RouteState> routes;
    routes[{"B", "A"}].heat = 1.0;
    routes[{"A", "Z"}].heat = 0.02;
    routes[{"C", "C"}].heat = 0.5;   // a route to itself is an ordinary chip
    routes[{"D", "E"}].heat = 0.01;  // at the minimum: not shown
    routes[{"F", "G"}].heat = 0.0;
    const auto chips = selectChips(routes);
    // Five routes go in; the ones at 0.01 and 0.0 drop out.
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].sourceName, "A");
    EXPECT_EQ(chips[0].destName, "Z");
    EXPECT_EQ(chips[1].sourceName, "B");
    EXPECT_EQ(chips[2].key, (RouteKey{"C", "C"}));
    EXPECT_EQ(chips[2].destName, "C");
    EXPECT_DOUBLE_EQ(chips[1].heat, 1.0);

    EXPECT_TRUE(selectChips({}).empty());
}

// The order of an unordered map is unspecified, so the expected order is read from the map itself
// instead of being written down. Walking the same unchanged map twice gives the same order, which
// makes the comparison valid.
TEST(RadarStripRules, RoutesOfOneSourceKeepTheMapsOrder) {
    std::unordered_map<RouteKey, RouteState> routes;
    for (const char* dest : {"d1", "d2", "d3", "d4", "d5", "d6"}) routes[{"S", dest}].heat = 0.9;
    // A second source gives the sort something to move: R must come before the six S routes
    // wherever the map holds it.
    routes[{"R", "x"}].heat = 0.9;
    std::vector<std::string> mapOrder;
    for (const auto& [key, state] : routes)
        if (key.sourceEndpointName == "S") mapOrder.push_back(key.destEndpointName);
    const auto chips = selectChips(routes);
    ASSERT_EQ(chips.size(), 7u);
    EXPECT_EQ(chips[0].sourceName, "R");
    std::vector<std::string> shown;
    // Starts at 1 to skip the R chip.
    for (std::size_t i = 1; i < chips.size(); ++i) shown.push_back(chips[i].destName);
    EXPECT_EQ(shown, mapOrder);
}

}  // namespace
}  // namespace qv::radar
