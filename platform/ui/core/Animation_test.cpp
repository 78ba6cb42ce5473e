/*
 * Checks the timing of animations alone, in a keyed set, along a path and in a group by asking for
 * values at chosen times, so no clock runs. Intervals are half-open throughout: the begin time
 * already shows the start value, while the end time shows nothing unless the animation fills
 * forwards. A group's members count their begin times from the group's own.
 */
#include "platform/ui/core/Animation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::ui {
namespace {

TEST(Animation, RunsFromBeginToEndAndBackWhenAutoreversing) {
    Animation a;
    a.from = 1;
    a.to = 2;
    a.duration = 1;
    a.beginTime = 10;
    EXPECT_FALSE(a.valueAt(9.9));
    EXPECT_EQ(*a.valueAt(10), 1);
    EXPECT_EQ(*a.valueAt(10.25), 1.25);
    EXPECT_FALSE(a.valueAt(11));  // one pass, then the property's own value
    a.autoreverses = true;
    a.repeatCount = 2;
    // Each pass lasts 2 s here, 1 s out and 1 s back, so 1.5 s in is half way back from 2.
    EXPECT_EQ(*a.valueAt(11.5), 1.5);  // on the way back
    // 2.25 s in is 0.25 s into the second pass, running forward again.
    EXPECT_EQ(*a.valueAt(12.25), 1.25);
    // Two passes of 2 s end at 10 + 4 = 14, and the end itself is excluded.
    EXPECT_FALSE(a.valueAt(14));
    a.repeatCount = Animation::repeatForever;
    // 1e6 s is a whole number of 2 s passes, so the value is back at the start.
    EXPECT_EQ(*a.valueAt(1e6 + 10), 1);
    a.timing = Animation::Timing::easeInEaseOut;
    EXPECT_LT(*a.valueAt(10.25), 1.25);  // slow at the ends
    EXPECT_EQ(*a.valueAt(10.5), 1.5);
    EXPECT_FALSE(a.valueAt(std::nan("")));
    // A zero duration shows nothing, even while the repeat count is still infinite.
    a.duration = 0;
    EXPECT_FALSE(a.valueAt(10.5));
}

TEST(AnimationSet, KeysReplaceAndOverrideOnlyTheirProperty) {
    AnimationSet set;
    Animation scale;
    scale.property = Animation::Property::scale;
    scale.from = 1;
    scale.to = 3;
    scale.duration = 2;
    set.add("pulse", scale);
    scale.to = 5;
    set.add("pulse", scale);
    EXPECT_EQ(set.keys(), std::vector<std::string>{"pulse"});
    // Half way through 2 s the second animation gives 1 + 4 * 0.5 = 3; the replaced one would give
    // 2.
    EXPECT_EQ(set.value(Animation::Property::scale, 1, 1), 3);
    EXPECT_EQ(set.value(Animation::Property::opacity, 0.4, 1), 0.4);
    EXPECT_EQ(set.value(Animation::Property::scale, 1, 5), 1);  // over
    set.remove("pulse");
    EXPECT_TRUE(set.empty());
}

TEST(AnimationGroup, MovesAlongAPathAndKeepsItsEndWhenFillingForwards) {
    // A straight line and a curve: each takes half of the duration.
    Path path;
    path.moveTo({0, 0}).lineTo({10, 0}).curveTo({10, 10}, {20, 10}, {20, 20});
    AnimationGroup group;
    group.beginTime = 5;
    group.duration = 1;
    group.fillsForwards = true;
    group.position = PathAnimation{path, 1, Animation::Timing::linear, 0, true};
    Animation fade;
    fade.from = 1;
    fade.to = 0;
    // In group time, so the fade starts at 5.5 on the owner's clock.
    fade.beginTime = 0.5;
    fade.duration = 0.5;
    fade.fillsForwards = true;
    group.animations.push_back(fade);

    EXPECT_EQ(group.positionAt(4.9), std::nullopt);
    EXPECT_EQ(group.positionAt(5), (Point{0, 0}));
    // A quarter of the whole duration is half of the first segment.
    EXPECT_EQ(group.positionAt(5.25), (Point{5, 0}));
    EXPECT_EQ(group.positionAt(5.5), (Point{10, 0}));
    EXPECT_EQ(group.positionAt(6), (Point{20, 20}));
    EXPECT_EQ(group.value(Animation::Property::opacity, 1, 5.2), 1);
    EXPECT_DOUBLE_EQ(group.value(Animation::Property::opacity, 1, 5.75), 0.5);
    // Past the end: the group holds what it showed last.
    EXPECT_EQ(group.positionAt(9), (Point{20, 20}));
    EXPECT_EQ(group.value(Animation::Property::opacity, 1, 9), 0);
    group.fillsForwards = false;
    EXPECT_EQ(group.positionAt(9), std::nullopt);
    EXPECT_EQ(group.value(Animation::Property::opacity, 1, 9), 1);
}

TEST(PathAnimation, EmptyPathsAndEasing) {
    PathAnimation empty;
    EXPECT_EQ(empty.pointAt(1), std::nullopt);
    Path line;
    line.moveTo({0, 0}).lineTo({100, 0});
    PathAnimation eased{line, 1, Animation::Timing::easeInEaseOut, 0, false};
    EXPECT_LT(eased.pointAt(0.25)->x, 25);
    EXPECT_DOUBLE_EQ(eased.pointAt(0.5)->x, 50);
    EXPECT_EQ(eased.pointAt(2), std::nullopt);
    EXPECT_EQ(eased.pointAt(std::nan("")), std::nullopt);
}

}  // namespace
}  // namespace qv::ui
