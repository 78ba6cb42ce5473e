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
    EXPECT_EQ(*a.valueAt(11.5), 1.5);  // on the way back
    EXPECT_EQ(*a.valueAt(12.25), 1.25);
    EXPECT_FALSE(a.valueAt(14));
    a.repeatCount = Animation::repeatForever;
    EXPECT_EQ(*a.valueAt(1e6 + 10), 1);
    a.timing = Animation::Timing::easeInEaseOut;
    EXPECT_LT(*a.valueAt(10.25), 1.25);  // slow at the ends
    EXPECT_EQ(*a.valueAt(10.5), 1.5);
    EXPECT_FALSE(a.valueAt(std::nan("")));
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
    EXPECT_EQ(set.value(Animation::Property::scale, 1, 1), 3);
    EXPECT_EQ(set.value(Animation::Property::opacity, 0.4, 1), 0.4);
    EXPECT_EQ(set.value(Animation::Property::scale, 1, 5), 1);  // over
    set.remove("pulse");
    EXPECT_TRUE(set.empty());
}

}  // namespace
}  // namespace qv::ui
