/*
 * Checks the placement helpers against numbers worked out by hand: which window size is chosen,
 * where candidate centres around a node fall, how a grid fills the visible area, and what the size
 * memo returns. Window metrics come from a fake whose fields a case fills in, so no real window is
 * needed. Points are compared exactly, which works because the expected coordinates are whole
 * numbers that a double holds without rounding.
 */
#include "Quorvane/session/NodePlacement.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

// Hands back its fields as they stand: an unset optional means there is no such window. Nothing is
// derived, so a key window does not show up in the window list unless a case puts it there too.
class FakeWindows : public WindowMetrics {
public:
    std::optional<CanvasSize> sheetParent, key, main;
    std::vector<WindowInfo> all;
    std::optional<CanvasSize> keyWindowSheetParentContent() const override { return sheetParent; }
    std::optional<CanvasSize> keyWindowContent() const override { return key; }
    std::optional<CanvasSize> mainWindowContent() const override { return main; }
    std::vector<WindowInfo> windows() const override { return all; }
};

TEST(NodePlacement, UsableViewportSizeFromTheWindowList) {
    const CanvasSize fallback{1000, 700};
    struct Case {
        const char* name;
        FakeWindows windows;
        CanvasSize expected;
    };
    auto with = [](auto fill) {
        FakeWindows w;
        fill(w);
        return w;
    };
    const Case cases[] = {
        {"key window",
         with([](FakeWindows& w) {
             w.key = CanvasSize{1440, 900};
         }),
         {1440, 900}},
        {"sheet parent of any positive size",
         with([](FakeWindows& w) {
             w.sheetParent = CanvasSize{300, 200};
             w.key = CanvasSize{1440, 900};
         }),
         {300, 200}},
        {"empty sheet parent is passed over",
         with([](FakeWindows& w) {
             // A zero width alone disqualifies it, even with a positive height.
             w.sheetParent = CanvasSize{0, 200};
             w.key = CanvasSize{1440, 900};
         }),
         {1440, 900}},
        {"small key window falls to the main window",
         with([](FakeWindows& w) {
             w.key = CanvasSize{700, 900};
             w.main = CanvasSize{1200, 800};
         }),
         {1200, 800}},
        {"largest non-sheet window; first wins on area",
         with([](FakeWindows& w) {
             // The sheet is the biggest but is skipped. 900 x 600 makes 540000 and beats 500000;
             // 600 x 900 makes 540000 too but is narrower than 800.
             w.all = {{{2000, 2000}, true}, {{900, 600}, false}, {{1000, 500}, false}, {{600, 900}, false}};
         }),
         {900, 600}},
        {"equal areas keep the earlier window",
         with([](FakeWindows& w) {
             // Both areas are 600000, so a later window must be strictly larger to win.
             w.all = {{{1000, 600}, false}, {{1200, 500}, false}};
         }),
         {1000, 600}},
        {"nothing big enough", with([](FakeWindows& w) {
             // Each window misses one minimum by a single point.
             w.all = {{{799, 900}, false}, {{900, 499}, false}};
         }),
         fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usableViewportSize(fallback, &c.windows), c.expected);
    }
    EXPECT_EQ(usableViewportSize(fallback, nullptr), fallback) << "no application";
}

TEST(NodePlacement, CandidateSpotsAroundAnAnchor) {
    ModularGraphNodeSnapshot anchor;
    anchor.position = {1000, 500};
    anchor.size = {200, 100};
    // A step is half of both sizes plus the gap: (200 + 200) / 2 + 40 = 240 across, (100 + 100) /
    // 2 + 40 = 140 down. Nine directions in four rings give 36 spots.
    const auto side1 = candidateSpotsAround(anchor, 1, 200, 100, 40);
    ASSERT_EQ(side1.size(), 36u);
    EXPECT_EQ(side1[0], (CanvasPoint{1240, 500}));
    EXPECT_EQ(side1[1], (CanvasPoint{1240, 640}));
    EXPECT_EQ(side1[6], (CanvasPoint{1480, 500})) << "(2, 0) in the first ring";
    // The same point as index 6: repeated spots are kept, not filtered out.
    EXPECT_EQ(side1[9], (CanvasPoint{1480, 500})) << "ring 2 starts with (1, 0) twice as far";
    EXPECT_EQ(side1[35], (CanvasPoint{1000 - 4 * 240, 500 - 4 * 140}));
    EXPECT_EQ(candidateSpotsAround(anchor, 3, 200, 100, 40), side1);

    const auto side0 = candidateSpotsAround(anchor, 0, 200, 100, 40);
    ASSERT_EQ(side0.size(), 36u);
    EXPECT_EQ(side0[0], (CanvasPoint{760, 500}));
    EXPECT_EQ(side0[6], (CanvasPoint{520, 500}));

    const auto side2 = candidateSpotsAround(anchor, 2, 100, 60, 20);  // steps 170 and 100
    // Eight directions here, so the second ring starts at index 8.
    ASSERT_EQ(side2.size(), 32u);
    EXPECT_EQ(side2[0], (CanvasPoint{1000, 600}));
    EXPECT_EQ(side2[8], (CanvasPoint{1000, 700}));

    const auto side4 = candidateSpotsAround(anchor, 4, 200, 100, 40);
    ASSERT_EQ(side4.size(), 32u);
    EXPECT_EQ(side4[1], (CanvasPoint{1000, 640}));
    EXPECT_TRUE(candidateSpotsAround(anchor, 5, 200, 100, 40).empty());
    EXPECT_TRUE(candidateSpotsAround(anchor, -1, 200, 100, 40).empty());
}

TEST(NodePlacement, GridSpotsCoverTheVisibleAreaRowByRow) {
    // Column step 220 (200 + 20), row step 140 (max of 140 and 100 + 20).
    const auto spots = gridSpots({0, 0, 1000, 300}, 200, 100, 20);
    // x from 148 through 852: 148, 368, 588, 808; y from 98 through 300 + 4 * 140.
    ASSERT_EQ(spots.size(), 4u * 6u);
    EXPECT_EQ(spots[0], (CanvasPoint{148, 98}));
    EXPECT_EQ(spots[3], (CanvasPoint{808, 98}));
    EXPECT_EQ(spots[4], (CanvasPoint{148, 238}));
    // A seventh row would be at 98 + 6 * 140 = 938, past the limit of 300 + 560 = 860.
    EXPECT_EQ(spots.back(), (CanvasPoint{808, 98 + 5 * 140}));
    // The last row may sit exactly on the limit.
    const auto exact = gridSpots({0, 0, 1000, 98}, 200, 100, 20);  // rows 98 through 98 + 560
    EXPECT_EQ(exact.size(), 4u * 5u);
    EXPECT_EQ(exact.back().y, 98 + 4 * 140);

    // Narrower than two margins: still one column at left + 48 + width / 2.
    const auto narrow = gridSpots({10, 20, 50, 100}, 200, 100, 20);
    ASSERT_FALSE(narrow.empty());
    for (const auto& p : narrow) EXPECT_EQ(p.x, 10 + 48 + 100);
    EXPECT_EQ(narrow[0].y, 20 + 48 + 50);

    // The first row already past the last allowed one.
    EXPECT_TRUE(gridSpots({0, 0, 500, -1000}, 200, 100, 20).empty());
}

TEST(NodePlacement, GridSpotsStayBoundedForHugeOrBrokenRectangles) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(gridSpots({0, 0, inf, 500}, 200, 100, 20).empty());
    EXPECT_TRUE(gridSpots({0, 0, 500, 500}, std::numeric_limits<double>::quiet_NaN(), 100, 20).empty());
    EXPECT_EQ(gridSpots({0, 0, 1e12, 1e12}, 200, 100, 20).size(), kMaxGridSpots);
    // At 1e300 adding a step of 220 leaves a double unchanged, so a loop waiting for the
    // coordinate to pass the edge would not end; the cap on the count has to stop it.
    EXPECT_EQ(gridSpots({1e300, 1e300, 1e290, 10}, 200, 100, 20).size(), kMaxGridSpots);
}

TEST(NodePlacement, CachedNodeSizeIsTheDefaultSize) {
    // hid comes twice so that a repeated request must give the same answer as the first. Equality
    // with the default relies on no measure being installed.
    for (ToolType t : {ToolType::hid, ToolType::playheads, ToolType::hid})
        EXPECT_EQ(cachedNodeSize(t), defaultNodeSize(t));
}

}  // namespace
}  // namespace qv
