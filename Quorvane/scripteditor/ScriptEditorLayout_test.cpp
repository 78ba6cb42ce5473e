/*
 * Pins the layout's arithmetic with literal frames at 760 by 560, with and without an error, and
 * at a size where the minimums take over.
 */
#include "Quorvane/scripteditor/ScriptEditorLayout.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

ui::Rect frame(double x, double y, double w, double h) {
    return ui::Rect{{x, y}, {w, h}};
}

TEST(ScriptEditorLayout, LogHeightIsAQuarterOfTheViewWithinItsLimits) {
    // 300 * 0.24 is exactly the lower limit of 72, 400 and 500 fall between the limits, and 560
    // gives 134.4, cut to 130.
    const std::pair<double, double> cases[] = {{200, 72}, {300, 72}, {400, 96}, {500, 120}, {560, 130}, {1000, 130}};
    for (const auto& [height, log] : cases) EXPECT_DOUBLE_EQ(ScriptEditorLayout::logHeight(height), log) << height;
}

TEST(ScriptEditorLayout, FramesAtTheDefaultSizeWithAndWithoutAnError) {
    const auto plain = ScriptEditorLayout::make(760, 560, true);
    EXPECT_EQ(plain.title, frame(14, 17, 110, 18));
    EXPECT_EQ(plain.languagePopup, frame(134, 14, 150, 28));
    EXPECT_EQ(plain.buildButton, frame(294, 15, 70, 26));
    EXPECT_EQ(plain.clearButton, frame(372, 15, 88, 26));
    EXPECT_EQ(plain.status, frame(470, 19, 276, 18));
    EXPECT_EQ(plain.error, frame(14, 50, 732, 0));
    // 560 - 14 - 130 - 20 = 396; the log starts 4 below the title's end at 412.
    EXPECT_EQ(plain.logTitle, frame(14, 396, 732, 16));
    EXPECT_EQ(plain.logScroll, frame(14, 416, 732, 130));
    EXPECT_EQ(plain.editorScroll, frame(14, 52, 732, 334));

    const auto withError = ScriptEditorLayout::make(760, 560, false);
    EXPECT_EQ(withError.error, frame(14, 50, 732, 44));
    EXPECT_EQ(withError.editorScroll, frame(14, 102, 732, 284));  // 8 below the error
    EXPECT_EQ(withError.logScroll, plain.logScroll);
}

TEST(ScriptEditorLayout, NarrowAndShortViewsKeepTheirMinimums) {
    // The status would be 300 - 460 - 24 = -184 wide and the code view 94 - 10 - 102 = -18 high,
    // so both fall back to their minimums.
    const auto l = ScriptEditorLayout::make(300, 200, false);
    EXPECT_EQ(l.status.size.width, 80);  // never narrower than 80
    EXPECT_EQ(l.logScroll.size.height, 72);
    EXPECT_EQ(l.editorScroll.size.height, 120);  // overlaps the log rather than vanish
    EXPECT_EQ(l.logTitle.origin.y, 200 - 14 - 72 - 20);
}

}  // namespace
}  // namespace qv
