/*
 * Tests the sidebar demo from the inside out: first the bare arithmetic, then the container with
 * real child widgets, and last the window's life cycle. The container tests send mouse events to
 * the handle or click a row, then compare the stored state with the resulting geometry or pixels.
 * Widths are whole numbers throughout, so exact comparison of doubles is sound here.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include "Quorvane/widgets/GlassPanelContainer.h"
#include "Quorvane/widgets/GlassSidebarDemoContent.h"
#include "Quorvane/widgets/GlassSidebarTestWindow.h"
#include "Quorvane/widgets/VisualEffectStrip.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

void sendSidebarMouse(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, QPointF(w->mapToGlobal(local.toPoint())), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

TEST(GlassSidebarLayoutTest, FramesFollowTheSidebarWidth) {
    // The glass ends at 6 + 240 = 246. The handle starts 2 before that, the main area 6 after it,
    // at 252, leaving 900 - 252 = 648. The height of 548 is 560 less both margins.
    const auto l = GlassSidebarLayout::compute({900, 560}, 240);
    EXPECT_EQ(l.glass, (ui::Rect{{6, 6}, {240, 548}}));
    EXPECT_EQ(l.handle, (ui::Rect{{244, 6}, {8, 548}}));
    EXPECT_EQ(l.main, (ui::Rect{{252, 0}, {648, 560}}));
    EXPECT_EQ(GlassSidebarLayout::symbolName("Desktop"), "menubar.dock.rectangle");
    // An item without a symbol of its own falls back to the folder.
    EXPECT_EQ(GlassSidebarLayout::symbolName("Music"), "folder.fill");
}

struct ContainerFixture : ::testing::Test {
    QWidget window;
    // Owned by the window, which deletes it as its child; the window must therefore be declared
    // first.
    GlassPanelContainer* container = new GlassPanelContainer(&window);
    QPointF at{4, 200};  // on the handle, in its coordinates

    void SetUp() override {
        window.resize(900, 560);
        container->setGeometry(0, 0, 900, 560);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void press() { sendSidebarMouse(container->resizeHandle(), QEvent::MouseButtonPress, at, Qt::LeftButton); }
    // One drag event moving the pointer by `dx`.
    void move(double dx) {
        at += QPointF(dx, 0);
        sendSidebarMouse(container->resizeHandle(), QEvent::MouseMove, at, Qt::LeftButton);
    }
    void release() { sendSidebarMouse(container->resizeHandle(), QEvent::MouseButtonRelease, at, {}); }
    void expectMainFollowsTheSidebar() {
        // QRect's right() is the last pixel inside, so the 1 leads to the edge and the 6 is the
        // gap. At a width of 240 that is 245 + 1 + 6 = 252.
        EXPECT_EQ(container->mainHosting()->geometry().left(), container->glassView()->geometry().right() + 1 + 6);
        EXPECT_EQ(container->mainHosting()->geometry().right(), container->width() - 1);
    }
};

TEST_F(ContainerFixture, StartsAt240AndTheDragStopsAtBothLimitsByEachEventsDelta) {
    EXPECT_EQ(container->sidebarWidth(), 240);
    EXPECT_EQ(container->glassView()->geometry(), QRect(6, 6, 240, 548));
    EXPECT_EQ(container->glassView()->material(), ui::Material::dark);
    EXPECT_EQ(container->glassView()->cornerRadius(), 10);
    EXPECT_EQ(container->resizeHandle()->cursor().shape(), Qt::SizeHorCursor);
    expectMainFollowsTheSidebar();

    press();
    // The first move gives 340, the second is stopped at 400, and the other two change nothing.
    for (int i = 0; i < 4; ++i) move(100);
    EXPECT_EQ(container->sidebarWidth(), 400);
    expectMainFollowsTheSidebar();
    // The 240 points past the limit are lost: moving back shrinks at once.
    move(-10);
    EXPECT_EQ(container->sidebarWidth(), 390);
    expectMainFollowsTheSidebar();
    for (int i = 0; i < 5; ++i) move(-100);
    EXPECT_EQ(container->sidebarWidth(), 180);
    EXPECT_EQ(container->glassView()->geometry().width(), 180);
    expectMainFollowsTheSidebar();
    release();
    // The release cleared the pressed state, so this move goes to the base class and never reaches
    // onDrag.
    move(50);  // no button: no drag
    EXPECT_EQ(container->sidebarWidth(), 180);
}

TEST_F(ContainerFixture, ClickingARowMovesTheHighlight) {
    auto* content = container->sidebarHosting();
    EXPECT_EQ(content->selectedItem(), "Documents");
    EXPECT_EQ(content->items(), (std::vector<std::string>{"Documents", "Desktop", "Downloads", "Pictures"}));
    QAbstractButton* desktop = content->row("Desktop");
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(ui::testing::find(&window, "glassSidebar.item.Desktop"), desktop);
    EXPECT_EQ(desktop->accessibleName(), "Desktop");
    // Taken while Documents is still selected, so it serves as the picture of a highlighted row
    // for both comparisons below.
    const QImage before = content->row("Documents")->grab().toImage();
    ui::testing::click(desktop);
    EXPECT_EQ(content->selectedItem(), "Desktop");
    // The highlight left the Documents row.
    EXPECT_NE(content->row("Documents")->grab().toImage(), before);
    // The point (200, 2) lies right of the symbol and above the text line, so it shows the row's
    // background alone: Desktop must now have the one Documents had.
    EXPECT_EQ(content->row("Desktop")->grab().toImage().pixel(200, 2), before.pixel(200, 2));
}

TEST(GlassSidebarTestWindowTest, OpensOneWindowAndLetsGoOfItWhenClosed) {
    GlassSidebarTestWindow demo;
    QWidget* window = demo.show();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), GlassSidebarTestWindow::kTitle);
    EXPECT_NE(window->findChild<GlassPanelContainer*>(), nullptr);
    EXPECT_EQ(demo.show(), window);  // brought to the front, not a second one
    ui::testing::grabPng(window, "glass_sidebar_demo", QUORVANE_TEST_ARTIFACTS);

    // Turns null once the window is destroyed, which a plain pointer could not show.
    QPointer<QWidget> watched(window);
    window->close();
    EXPECT_FALSE(demo.isOpen());
    // Closing only schedules the deletion. Sending the deferred deletes by hand runs them now,
    // without returning to an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    // It opens afresh.
    QWidget* again = demo.show();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(demo.isOpen());
    again->close();
    // Destroys the second window too, before the test returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace qv::widgets
