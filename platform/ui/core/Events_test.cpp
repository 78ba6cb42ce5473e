/*
 * Checks that a rectangle contains its minimum edges but not its maximum ones, here x = 40 and y =
 * 60.
 */
#include "platform/ui/core/Events.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

TEST(Rect, ContainsIsHalfOpen) {
    const Rect r{{10, 20}, {30, 40}};
    EXPECT_TRUE(r.contains({10, 20}));
    EXPECT_TRUE(r.contains({39.9, 59.9}));
    EXPECT_FALSE(r.contains({40, 30}));
    EXPECT_FALSE(r.contains({20, 60}));
    EXPECT_DOUBLE_EQ(r.midX(), 25);
}

}  // namespace
}  // namespace qv::ui
