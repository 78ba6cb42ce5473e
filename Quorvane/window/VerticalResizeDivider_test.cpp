#include "Quorvane/window/VerticalResizeDivider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

namespace qv {
namespace {

TEST(ResizeDividerRules, TheWidthFollowsTheDragWithinItsLimits) {
    struct Case {
        double start, translation, minWidth, maxWidth, width;
    };
    for (const auto& c : std::vector<Case>{
             {300, -50, 200, 600, 350},   // left widens the panel
             {300, 40, 200, 600, 260},    // right narrows it
             {300, 5000, 200, 600, 200},  // far right stops at the minimum
             {300, -5000, 200, 600, 600},
             {300, -50, 200, 150, 200},  // container under 400: always the minimum
             {300, 50, 200, 150, 200},
         }) {
        EXPECT_EQ(ResizeDividerState::width(c.start, c.translation, c.minWidth, c.maxWidth), c.width);
    }
    // The start width is taken at the first change of each drag.
    ResizeDividerState s;
    EXPECT_EQ(s.dragChanged(300, -10, 200, 600), 310);
    EXPECT_EQ(s.dragChanged(310, -50, 200, 600), 350);
    s.dragEnded();
    EXPECT_EQ(s.dragChanged(280, -10, 200, 600), 290);
}

// Mouse events as Qt sends them while the button is held: to the pressed
// widget, with no leave in between.
void send(QWidget& w, QEvent::Type type, QPointF local, Qt::MouseButtons buttons,
          Qt::MouseButton button = Qt::NoButton) {
    QMouseEvent e(type, local, w.mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

TEST(VerticalResizeDividerView, LeavingDuringADragSetsTheArrowAtOnceAndKeepsTheLineLit) {
    double width = 300;
    QWidget window;
    window.resize(400, 200);
    VerticalResizeDivider divider({[&] { return width; }, [&](double w) { width = w; }}, 200, 600, &window);
    divider.setGeometry(100, 0, 8, 200);
    window.show();
    EXPECT_EQ(divider.lineOpacity(), ResizeDividerState::kIdleOpacity);

    send(divider, QEvent::MouseMove, {4, 50}, Qt::NoButton);
    EXPECT_EQ(divider.cursor().shape(), Qt::SplitHCursor);
    EXPECT_EQ(divider.lineOpacity(), 0.15);
    send(divider, QEvent::MouseButtonPress, {4, 50}, Qt::LeftButton, Qt::LeftButton);
    send(divider, QEvent::MouseMove, {-46, 50}, Qt::LeftButton);
    EXPECT_EQ(width, 350);
    EXPECT_EQ(divider.cursor().shape(), Qt::ArrowCursor);  // the pointer is off the divider
    EXPECT_EQ(divider.lineOpacity(), 0.15);                // but the drag goes on
    send(divider, QEvent::MouseMove, {5000, 50}, Qt::LeftButton);
    EXPECT_EQ(width, 200);
    send(divider, QEvent::MouseButtonRelease, {5000, 50}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(divider.lineOpacity(), ResizeDividerState::kIdleOpacity);
    EXPECT_FALSE(divider.state().isDragging());
}

}  // namespace
}  // namespace qv
