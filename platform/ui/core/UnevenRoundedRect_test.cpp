#include "platform/ui/core/UnevenRoundedRect.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

TEST(UnevenRoundedRect, EachCornerKeepsItsRadiusWithinHalfTheShorterSide) {
    const Path p = unevenRoundedRect({{10, 20}, {100, 30}}, {12, 5, 0, 40});
    const auto& e = p.elements();
    ASSERT_FALSE(e.empty());
    // Starts after the top-left radius, runs to the top-right radius.
    EXPECT_EQ(p.controlPointBounds(), (Rect{{10, 20}, {100, 30}}));
    const std::string text = p.describe();
    EXPECT_NE(text.find("M 22 20"), std::string::npos) << text;
    EXPECT_NE(text.find("L 105 20"), std::string::npos) << text;
    // 40 is cut to 15, half of the height; the square corner is a plain line.
    EXPECT_NE(text.find("L 110 35"), std::string::npos) << text;
    EXPECT_NE(text.find("L 10 50 L 10 32"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::ui
