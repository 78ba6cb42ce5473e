// The welcome window: one window at a time, torn down however it closes; the
// button's place and labels; the artwork's recorded drawing.
#include "Quorvane/app/WelcomeWindow.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::app {
namespace {

// Walks one instance through its whole life: closing with nothing open, showing twice, closing by
// the button, then showing and closing again.
TEST(WelcomeWindow, ShowTwiceKeepsOneWindowAndEveryCloseTearsDown) {
    WelcomeWindow welcome;
    welcome.close();  // nothing open: nothing happens
    EXPECT_FALSE(welcome.hasWindowController());
    welcome.show();
    QWidget* first = welcome.window();
    ASSERT_NE(first, nullptr);
    welcome.show();
    EXPECT_EQ(welcome.window(), first);
    EXPECT_EQ(first->size(), QSize(580, 440));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    EXPECT_EQ(first->minimumSize(), first->maximumSize());
    EXPECT_TRUE(first->windowTitle().isEmpty());
    EXPECT_FALSE(first->windowFlags() & Qt::WindowMinimizeButtonHint);
    auto* title = first->findChild<QLabel*>("welcomeTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Welcome to Quorvane");

    auto* button = qobject_cast<QPushButton*>(ui::testing::find(first, "welcome_continue"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "continue to quorvane");
    EXPECT_EQ(button->accessibleName(), "Continue to Quorvane");
    EXPECT_EQ(button->toolTip(), "Closes the welcome window");
    // QRect::bottom() is the last row inside the rectangle, hence the added one. A button ending
    // at row 417 in a window 440 high leaves 440 - 418 = 22.
    EXPECT_EQ(first->height() - (button->geometry().bottom() + 1), 22);
    EXPECT_FALSE(ui::testing::grabPng(first, "welcome_window", QUORVANE_TEST_ARTIFACTS "/app").empty());

    // The whole chain runs inside the click: button, close event, filter, teardown. Both members
    // are therefore already empty on the next line, although the objects themselves are only
    // queued for deletion.
    ui::testing::click(button);
    EXPECT_FALSE(welcome.hasWindowController());
    EXPECT_FALSE(welcome.hasLifecycleController());

    welcome.show();  // the title bar's close does the same
    QWidget* second = welcome.window();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(welcome.hasLifecycleController());
    second->close();
    EXPECT_FALSE(welcome.hasWindowController());
    EXPECT_FALSE(welcome.hasLifecycleController());
    // No event loop runs here, so the deletions queued by deleteLater() are carried out by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WelcomeWindow, TheArtworkPlacesFiveNodesOnOneCurve) {
    ui::RecordingPainter painter;
    paintWelcomeArtwork(painter, {420, 130});
    const auto calls = painter.drawingCalls();
    ASSERT_EQ(calls.size(), 11u);  // the curve, then two circles per node
    // The curve: from node 1 through cubic segments, white at 0.18, 1.2 wide, round caps.
    EXPECT_EQ(calls[0].rfind("strokePath M 42 69 C 88.2 69 88.2 49 134.4 49", 0), 0u) << calls[0];
    // The alpha 0.18 times 255 is 45.9, rounded to 46, which is 2e in hex.
    EXPECT_NE(calls[0].find("#ffffff2e"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("1.2"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("round"), std::string::npos) << calls[0];
    // The x values are the node fractions of 420, such as 0.32 * 420 = 134.4. The y values are
    // offsets from the middle at 65, such as 65 - 16 = 49.
    const double xs[] = {42, 134.4, 210, 285.6, 378};
    const double ys[] = {69, 49, 79, 51, 71};
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(ys[i], 49);
        EXPECT_LE(ys[i], 79);
        for (int ring = 0; ring < 2; ++ring) {
            // Skips the curve, then takes two calls per node, halo before core: the core of the
            // second node is calls[1 + 2 + 1], that is calls[4].
            const std::string& call = calls[1 + 2 * i + ring];
            double x = 0, y = 0;
            ASSERT_EQ(std::sscanf(call.c_str(), "fillPath M %lf %lf", &x, &y), 2) << call;
            // An ellipse path starts at its right-most point.
            const double radius = ring == 0 ? 18 : 8.1;
            // For the first node the halo starts at 42 + 18 = 60 and the core at 42 + 8.1 = 50.1.
            EXPECT_NEAR(x, xs[i] + radius, 0.01) << call;
            EXPECT_NEAR(y, ys[i], 0.01) << call;
            // The last two digits are the alpha: 0.32 * 255 rounds to 82, hex 52, and 0.6 * 255 is
            // 153, hex 99.
            EXPECT_EQ(call.substr(call.size() - 2), ring == 0 ? "52" : "99") << call;  // 0.32 and 0.6
        }
    }
}

}  // namespace
}  // namespace qv::app
