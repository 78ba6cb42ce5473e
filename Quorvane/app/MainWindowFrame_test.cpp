/*
 * Checks the frame text, the test of saved frames and the choice of a new window's frame with
 * plain rectangles, so no window is opened.
 */
#include "Quorvane/app/MainWindowFrame.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

using ui::Rect;

TEST(MainWindowFrame, TextRoundTripsAndMalformedTextReadsAsZero) {
    const Rect frame{{-12.5, 40}, {1100, 720}};
    EXPECT_EQ(frameText(frame), "{{-12.5, 40}, {1100, 720}}");
    EXPECT_EQ(rectFromText(frameText(frame)), frame);
    // The samples fail for different reasons: no number at all, three or five numbers instead of
    // four, no brace, a letter, and a NaN that parses but is not finite.
    for (const char* bad :
         {"", "garbage", "{{1, 2}, {3}}", "{{1, 2}, {3, 4, 5}}", "1 2 3 4", "{{a, 2}, {3, 4}}", "{{nan, 2}, {3, 4}}"})
        EXPECT_EQ(rectFromText(bad), Rect{}) << bad;
}

TEST(MainWindowFrame, ASavedFrameMustBeLargeEnoughAndOverlapAScreen) {
    // Two screens side by side; together they reach from x = 0 to x = 3200.
    const std::vector<Rect> screens{{{0, 0}, {1920, 1080}}, {{1920, 0}, {1280, 1024}}};
    EXPECT_EQ(validateSavedFrame({{100, 100}, {350, 800}}, screens), std::nullopt);  // too narrow
    EXPECT_EQ(validateSavedFrame({{100, 100}, {800, 299}}, screens), std::nullopt);  // too low
    // On a screen that was unplugged: 99 points reach the remaining one.
    EXPECT_EQ(validateSavedFrame({{3101, 100}, {800, 600}}, screens), std::nullopt);
    // From 3100 to the right edge at 3200 exactly 100 points overlap, and the limit itself is
    // accepted.
    EXPECT_EQ(validateSavedFrame({{3100, 100}, {800, 600}}, screens), (Rect{{3100, 100}, {800, 600}}));
    // Horizontally 700 points overlap, but the frame ends at y = -4400, above both screens: one
    // axis is not enough.
    EXPECT_EQ(validateSavedFrame({{-100, -5000}, {800, 600}}, screens), std::nullopt);
    // No screens at all: any frame of the size is accepted.
    EXPECT_EQ(validateSavedFrame({{-9000, -9000}, {400, 300}}, {}), (Rect{{-9000, -9000}, {400, 300}}));
}

TEST(MainWindowFrame, ANewWindowTakesTheStoredFrameElseTheCentredDefault) {
    const Rect screen{{0, 30}, {1920, 1050}};
    EXPECT_EQ(restoreWindowFrame(std::nullopt, screen, {screen}), (Rect{{410, 195}, {1100, 720}}));
    // The stored width of 350 is below 400, so the result equals the one without a stored frame.
    EXPECT_EQ(restoreWindowFrame(std::string("{{100, 100}, {350, 800}}"), screen, {screen}),
              (Rect{{410, 195}, {1100, 720}}));
    EXPECT_EQ(restoreWindowFrame(std::string("{{50, 60}, {900, 600}}"), screen, {screen}),
              (Rect{{50, 60}, {900, 600}}));
    EXPECT_EQ(restoreWindowFrame(std::nullopt, std::nullopt, {}), (Rect{{200, 200}, {1100, 720}}));
}

}  // namespace
}  // namespace qv::app
