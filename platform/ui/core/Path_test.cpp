#include "platform/ui/core/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qv::ui {
namespace {

TEST(Path, ShapesBecomeLinesAndCurvesWithAStableText) {
    EXPECT_EQ(Path::rect({{0, 0}, {10, 5}}).describe(), "M 0 0 L 10 0 L 10 5 L 0 5 Z");
    EXPECT_EQ(Path().moveTo({0.1234, -0.0001}).lineTo({1.5, 2}).describe(), "M 0.123 0 L 1.5 2");
    // A radius larger than half the side is clamped: a pill, not a blob.
    const Path pill = Path::roundedRect({{0, 0}, {40, 10}}, 50);
    EXPECT_EQ(pill.controlPointBounds(), (Rect{{0, 0}, {40, 10}}));
    EXPECT_EQ(pill.elements().front().p[0], (Point{5, 0}));
    // A zero radius is a plain rectangle.
    EXPECT_EQ(Path::roundedRect({{0, 0}, {4, 4}}, 0), Path::rect({{0, 0}, {4, 4}}));
    EXPECT_EQ(Path::ellipse({{0, 0}, {10, 20}}).controlPointBounds(), (Rect{{0, 0}, {10, 20}}));
}

TEST(Path, ArcsSplitIntoQuarterCurvesOnTheCircle) {
    // The 270-degree arc of a knob: three quarter curves.
    const double pi = std::numbers::pi;
    const Path arc = Path().addArc({0, 0}, 10, 0.75 * pi, 2.25 * pi, true);
    ASSERT_EQ(arc.elements().size(), 4u);
    for (const auto& e : arc.elements()) {
        const Point end = e.op == Path::Op::move ? e.p[0] : e.p[2];
        EXPECT_NEAR(std::hypot(end.x, end.y), 10, 1e-9);
    }
    const Point last = arc.elements().back().p[2];
    EXPECT_NEAR(last.x, 10 * std::cos(2.25 * pi), 1e-9);
    EXPECT_NEAR(last.y, 10 * std::sin(2.25 * pi), 1e-9);
    // Counter-clockwise the other way round: one quarter from 0 to -90 degrees.
    const Path ccw = Path().addArc({0, 0}, 1, 0, -pi / 2, false);
    ASSERT_EQ(ccw.elements().size(), 2u);
    EXPECT_NEAR(ccw.elements()[1].p[2].y, -1, 1e-9);
    // Non-finite input adds nothing.
    EXPECT_TRUE(Path().addArc({0, 0}, NAN, 0, 1, true).isEmpty());
}

TEST(Path, TransformedMovesEveryPoint) {
    const Path p = Path().moveTo({1, 0}).curveTo({1, 1}, {2, 2}, {3, 3}).close();
    const Path t = p.transformed(AffineTransform::translation(10, 20));
    EXPECT_EQ(t.describe(), "M 11 20 C 11 21 12 22 13 23 Z");
    EXPECT_EQ(AffineTransform::scale(2, 4).inverted().apply({2, 4}), (Point{1, 1}));
}

}  // namespace
}  // namespace qv::ui
