/*
 * Checks the knob's gesture rules at two levels: through a real widget in a shown window, and on a
 * bare KnobTouch. The fixture turns each callback into a string, so a test compares the whole
 * sequence of calls, including the calls that must not come. Some tests send events to the view in
 * its own coordinates, others to the window, where Qt's own routing takes part.
 */
#include "Quorvane/widgets/KnobTouchNSView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

namespace qv::widgets {
namespace {

// Records what a knob would see, one entry per callback.
struct KnobFixture : ::testing::Test {
    // The window owns the view as its child, so the raw pointer below needs no delete.
    QWidget window;
    KnobTouchNSView* view = new KnobTouchNSView(&window);
    std::vector<std::string> seen;

    void SetUp() override {
        // The offset of 20 shows in the tests that click the window: window point 70,70 is 50,50
        // in the view.
        view->setGeometry(20, 20, 100, 100);
        window.resize(200, 200);
        view->setCallback([this](std::optional<ui::Point> p) {
            seen.push_back(p ? std::to_string(static_cast<int>(p->x)) + "," + std::to_string(static_cast<int>(p->y))
                             : "none");
        });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Kept out of SetUp so that one test can run without a double-click callback.
    void withDoubleClick() {
        view->setDoubleClickCallback([this] { seen.push_back("double"); });
    }
};

TEST_F(KnobFixture, PressDragAndReleaseReportPointsFromTheTopThenNone) {
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(30, 90));  // 10 above the bottom
    QTest::mouseMove(view, QPoint(35, 60));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(35, 60));
    EXPECT_EQ(seen, (std::vector<std::string>{"30,90", "35,60", "none"}));
}

// Through the window, so Qt itself turns the second press into its
// double-click event, as it does for real input.
TEST_F(KnobFixture, DoubleClickCallsBackAndSwallowsItsRelease) {
    withDoubleClick();
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(70, 70));
    EXPECT_EQ(seen, (std::vector<std::string>{"50,50", "none", "double"}));
    EXPECT_FALSE(view->suppressNextMouseUp());

    // A plain click afterwards reports its release again, so the flag did not outlast the double
    // click. Window point 30,40 less the offset gives 10,20.
    seen.clear();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(seen, (std::vector<std::string>{"10,20", "none"}));
}

TEST_F(KnobFixture, ADragAfterTheSecondPressReportsPointsAndNoRelease) {
    withDoubleClick();
    const auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        // No button causes a move, so Qt gives it NoButton; the held ones are in buttons, which
        // the view tests before it reports a drag.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), QPointF(view->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    };
    // What Qt delivers for a double click followed by a drag.
    send(QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {50, 50}, {});
    send(QEvent::MouseButtonDblClick, {50, 50}, Qt::LeftButton);
    send(QEvent::MouseMove, {55, 40}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {55, 40}, {});
    // The drag does not clear the flag, so 55,40 is reported and the last release is still
    // swallowed.
    EXPECT_EQ(seen, (std::vector<std::string>{"50,50", "none", "double", "55,40"}));
}

// The flag is set before the callback is looked up, so the second press and its release stay
// silent and just the first click is recorded.
TEST_F(KnobFixture, WithoutACallbackADoubleClickStillSwallowsItsRelease) {
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(70, 70));
    EXPECT_EQ(seen, (std::vector<std::string>{"50,50", "none"}));
}

TEST(KnobTouchTest, ClickCountsOtherThanTwoArePresses) {
    KnobTouch touch;
    std::vector<std::optional<ui::Point>> seen;
    int doubles = 0;
    touch.callback = [&](std::optional<ui::Point> p) { seen.push_back(p); };
    touch.doubleClickCallback = [&] { ++doubles; };
    touch.mouseDown(1, {1, 2});
    touch.mouseUp();
    touch.mouseDown(2, {1, 2});
    touch.mouseUp();
    touch.mouseDown(3, {4, 5});  // a triple click
    touch.mouseUp();
    EXPECT_EQ(doubles, 1);
    // The press of count 2 and its release add nothing here; count 3 is a new press, and its
    // release reports no point.
    EXPECT_EQ(seen,
              (std::vector<std::optional<ui::Point>>{ui::Point{1, 2}, std::nullopt, ui::Point{4, 5}, std::nullopt}));
}

}  // namespace
}  // namespace qv::widgets
