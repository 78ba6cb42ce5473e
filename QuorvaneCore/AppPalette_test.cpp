/*
 * Pins the palette's fixed mappings: index wrapping, category lookup, and the components behind
 * selected colours and roles. The expected values are written out by hand, so a change to the
 * enum's order or the component table that touches them shows up here.
 */
#include "QuorvaneCore/AppPalette.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AppPalette, IndexCyclesThroughTwelveColoursAndWrapsNegatives) {
    // 25 leaves remainder 1. -12 leaves 0 and needs no correction, while -13 leaves -1 and is
    // lifted to 11.
    const std::pair<long long, AppColor> cases[] = {
        {0, AppColor::sunflower}, {11, AppColor::amber}, {12, AppColor::sunflower},
        {25, AppColor::cerulean}, {-1, AppColor::amber}, {-12, AppColor::sunflower},
        {-13, AppColor::amber},
    };
    for (auto [index, colour] : cases) EXPECT_EQ(AppPalette::colorForIndex(index), colour) << index;
}

TEST(AppPalette, CategoriesMatchExactlyWithSlateFallback) {
    EXPECT_EQ(AppPalette::colorForCategory("I/O"), AppColor::crimson);
    EXPECT_EQ(AppPalette::colorForCategory("NRPN / RPN"), AppColor::sunflower);
    EXPECT_EQ(AppPalette::colorForCategory("MPE"), AppColor::mauve);
    // A difference in case or a trailing space is enough to miss the table.
    EXPECT_EQ(AppPalette::colorForCategory("notes"), AppColor::slate);
    EXPECT_EQ(AppPalette::colorForCategory(""), AppColor::slate);
    EXPECT_EQ(AppPalette::colorForCategory("Utility"), AppColor::slate);
    EXPECT_EQ(AppPalette::colorForCategory("Notes "), AppColor::slate);
}

TEST(AppPalette, ColoursAreExactOpaqueSRGB) {
    ASSERT_EQ(allAppColors().size(), 17u);
    EXPECT_EQ(allAppColors().front(), AppColor::sunflower);
    EXPECT_EQ(allAppColors().back(), AppColor::slate);
    // Exact comparison of doubles holds because both sides perform the same division by 255.0.
    EXPECT_EQ(rgb(AppColor::slate), (RGBColor{136 / 255.0, 136 / 255.0, 136 / 255.0, 1.0}));
    EXPECT_EQ(rgb8(AppColor::crimson), (std::array<std::uint8_t, 3>{232, 72, 104}));
    EXPECT_EQ(rgb8(AppColor::sky), (std::array<std::uint8_t, 3>{120, 184, 216}));
    EXPECT_EQ(appColor(ActivityAccentRole::noteOn), AppColor::sky);
    EXPECT_EQ(appColor(ActivityAccentRole::radar), AppColor::seafoam);
    EXPECT_EQ(appColor(ActivityAccentRole::systemRealTime), AppColor::slate);
}

}  // namespace
}  // namespace qv
