/*
 * Checks the panel's geometry, its resize drag and its cursor in a real window, then the look of
 * the backdrop strip. The fixture binds the panel to an observable width and sends mouse events
 * straight to the handle; the tests then read the width back. Nothing feeds that width into the
 * panel's geometry, so the panel and its handle stay put during a drag. Each test calls make or
 * makeBound first, since the panel is null until then.
 */
#include "Quorvane/widgets/GlassPanel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include "Quorvane/widgets/VisualEffectStrip.h"
#include "platform/base/Observable.h"
#include "platform/ui/Theme.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

// Paints up to its corners, so the grab shows the rounded clip.
class CornerContent : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 40), QColor(10, 132, 255));
        p.setPen(Qt::white);
        p.drawText(QRect(0, 60, width(), 20), Qt::AlignCenter, "Tools");
    }
};

// A move has no button of its own and only reports the held ones, as in Qt's own events. The
// global position is derived from the widget's place at the time of the call, so the widget must
// already be laid out.
void sendMouse(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, QPointF(w->mapToGlobal(local.toPoint())), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

struct GlassPanelFixture : ::testing::Test {
    QWidget window;
    Observable<double> width{250};
    GlassPanel* panel = nullptr;

    // Returns void because ASSERT_TRUE needs that; a failure there leaves this function but does
    // not by itself stop the calling test.
    void make(ui::Edge edge, std::optional<ui::Binding<double>> binding, double minWidth = 200, double maxWidth = 300) {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(60, 70, 90));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        panel = new GlassPanel(std::make_unique<CornerContent>(), {edge, std::move(binding), minWidth, maxWidth, 10, 6},
                               &window);
        window.resize(400, 300);
        // 262 is the bound width of 250 plus a margin of 6 on both sides. A trailing panel
        // therefore starts at x = 138 in the 400-wide window.
        panel->setGeometry(edge == ui::Edge::trailing ? 400 - 262 : 0, 0, 262, 300);
        panel->show();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void makeBound(ui::Edge edge, double minWidth = 200, double maxWidth = 300) {
        make(edge, ui::Binding<double>::over(width), minWidth, maxWidth);
    }

    // A drag on the handle: moves are horizontal offsets from the press.
    static constexpr QPointF kStart{4, 100};
    void press() { sendMouse(panel->resizeHandle(), QEvent::MouseButtonPress, kStart, Qt::LeftButton); }
    // Offsets count from the press, not from the previous move. As the handle stays where it is,
    // the local offset equals the global translation.
    void moveTo(double dx) {
        sendMouse(panel->resizeHandle(), QEvent::MouseMove, kStart + QPointF(dx, 0), Qt::LeftButton);
    }
    void release() { sendMouse(panel->resizeHandle(), QEvent::MouseButtonRelease, kStart, {}); }
    void drag(std::initializer_list<double> offsets) {
        press();
        for (double dx : offsets) moveTo(dx);
        release();
    }
};

TEST_F(GlassPanelFixture, TrailingEdgePutsTheHandleLeftAndDraggingLeftWidens) {
    makeBound(ui::Edge::trailing);
    ASSERT_NE(panel->resizeHandle(), nullptr);
    EXPECT_EQ(panel->clipArea()->geometry(), QRect(6, 6, 250, 288));
    EXPECT_EQ(panel->resizeHandle()->geometry(), QRect(6, 6, 8, 288));
    // The handle sits above the clipped area, not inside it.
    EXPECT_EQ(panel->resizeHandle()->parentWidget(), panel);
    // Only the last offset counts: 250 + 30 = 280. Adding up the two moves would give 290.
    drag({-10, -30});
    EXPECT_DOUBLE_EQ(width.get(), 280);
    EXPECT_FALSE(panel->resizeHandle()->resize().isDragging());
    ui::testing::grabPng(&window, "glass_panel_trailing", QUORVANE_TEST_ARTIFACTS);
}

TEST_F(GlassPanelFixture, OtherEdgesPutTheHandleRightAndDraggingRightWidens) {
    // Top and bottom panels behave like leading ones, since only the trailing edge moves the
    // handle to the left.
    for (ui::Edge edge : {ui::Edge::leading, ui::Edge::top, ui::Edge::bottom}) {
        SCOPED_TRACE(static_cast<int>(edge));
        width.set(250);
        makeBound(edge);
        // The handle ends where the right margin begins, so its left is 262 - 6 - 8 = 248.
        EXPECT_EQ(panel->resizeHandle()->geometry(), QRect(262 - 6 - 8, 6, 8, 288));
        drag({30});
        EXPECT_DOUBLE_EQ(width.get(), 280);
        // Deleting the panel also takes it out of the window, so the next round starts without a
        // leftover panel.
        delete panel;
    }
}

TEST_F(GlassPanelFixture, WidthFollowsTheTotalTranslationHeldAtTheLimits) {
    makeBound(ui::Edge::leading);
    // One drag throughout, with the start width fixed at 250. The offsets ask for 350, 330, 280
    // and 50; the limits of 200 and 300 turn these into 300, 300, 280 and 200.
    press();
    moveTo(100);
    EXPECT_DOUBLE_EQ(width.get(), 300);
    moveTo(80);
    EXPECT_DOUBLE_EQ(width.get(), 300);
    moveTo(30);
    EXPECT_DOUBLE_EQ(width.get(), 280);
    moveTo(-200);
    EXPECT_DOUBLE_EQ(width.get(), 200);
    release();
}

TEST_F(GlassPanelFixture, AMinimumAboveTheMaximumWinsEveryDrag) {
    makeBound(ui::Edge::leading, 320, 300);
    // The first drag asks for 255 and the second for 260; both lie below the minimum of 320, which
    // is applied last and so overrides the maximum of 300.
    drag({5});
    EXPECT_DOUBLE_EQ(width.get(), 320);
    drag({-60});
    EXPECT_DOUBLE_EQ(width.get(), 320);
}

TEST_F(GlassPanelFixture, HoverShowsTheResizeCursorAndLeavingSetsTheArrow) {
    makeBound(ui::Edge::leading);
    QWidget* h = panel->resizeHandle();
    QEnterEvent enter(QPointF(4, 10), QPointF(h->mapTo(&window, QPoint(4, 10))),
                      QPointF(h->mapToGlobal(QPoint(4, 10))));
    // Sent directly, so the result does not depend on where the real pointer is.
    QCoreApplication::sendEvent(h, &enter);
    EXPECT_EQ(h->cursor().shape(), Qt::SizeHorCursor);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(h, &leave);
    EXPECT_EQ(h->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(GlassPanelFixture, WithoutABindingThereIsNoHandleAndNoCursorChange) {
    make(ui::Edge::leading, std::nullopt);
    EXPECT_EQ(panel->resizeHandle(), nullptr);
    EXPECT_EQ(panel->findChild<GlassPanelResizeHandle*>(), nullptr);
    // Qt sets this attribute on a widget that has been given a cursor of its own, so the check
    // covers every descendant without naming a cursor shape.
    for (QWidget* w : panel->findChildren<QWidget*>()) EXPECT_FALSE(w->testAttribute(Qt::WA_SetCursor));
    EXPECT_FALSE(panel->testAttribute(Qt::WA_SetCursor));
}

TEST(VisualEffectStripTest, UltraDarkWithAFixedRadiusAndAFaintBorder) {
    VisualEffectStrip strip(8);
    EXPECT_EQ(strip.material(), ui::Material::ultraDark);
    EXPECT_EQ(strip.cornerRadius(), 8);
    EXPECT_EQ(VisualEffectView::borderColor(), ui::Color::white(0.08));
    strip.resize(40, 200);
    // The corner pixel lies outside the rounded clip; the middle shows the material.
    const QImage image = strip.grab().toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(20, 100)), 200);
}

}  // namespace
}  // namespace qv::widgets
