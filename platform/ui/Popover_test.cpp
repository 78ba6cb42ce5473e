#include "platform/ui/Popover.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <optional>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/FloatingPanel.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/Translucency.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::ui {
namespace {

// A window with the popover's anchor and another button under it; the anchor
// toggles the flag, as the views' buttons do.
struct PopoverFixture : ::testing::Test {
    QWidget window;
    Button* anchor = new Button("Sources", ButtonStyle::bordered);
    Button* other = new Button("Other", ButtonStyle::bordered);
    QWidget* background = new QWidget;
    Observable<bool> presented{false};
    Popover* popover = nullptr;
    Subscription follow;
    int otherClicks = 0;
    int contentClicks = 0;

    void make(std::optional<Edge> edge) {
        window.setObjectName("main");
        window.setStyleSheet("background: rgb(30,30,30);");
        background->setMinimumHeight(120);
        VStack{margins(20), background, HStack{anchor, other, Stretch{}}, Space{140}}.attachTo(&window);
        window.setGeometry(100, 100, 400, 320);
        onClick(anchor, &window, [this] { presented.set(!presented.get()); });
        onClick(other, &window, [this] { ++otherClicks; });
        popover = new Popover(
            anchor, [this] { return presented.get(); }, [this](bool v) { presented.set(v); },
            [this] {
                auto content = std::make_unique<QWidget>();
                auto* inside = new Button("Inside", ButtonStyle::prominent);
                inside->setObjectName("popover_inside_button");
                onClick(inside, content.get(), [this] { ++contentClicks; });
                VStack{spacing(6), "Choose what this tab monitors.", inside}.attachTo(content.get());
                return content;
            },
            edge);  // owned by the anchor
        follow = presented.subscribe([this](const bool&) { popover->sync(); });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void open() {
        testing::click(anchor);
        ASSERT_TRUE(presented.get());
        ASSERT_TRUE(popover->isShown());
    }
};

TEST_F(PopoverFixture, AbsentArrowEdgeMeansTopAndItIsNeverDetachable) {
    make(std::nullopt);
    EXPECT_EQ(popover->arrowEdge(), Edge::top);
    EXPECT_FALSE(Popover::isDetachable());
    open();
    // Top: the popover stands above its anchor, over it; the anchor is near
    // the window's left edge, so it is slid right to stay in the window
    // (centring where there is room is held below).
    const QRect frame = popover->window()->geometry();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    EXPECT_EQ(popover->shownEdge(), Edge::top);
    EXPECT_LE(frame.bottom(), anchorRect.top());
    EXPECT_GE(frame.left(), window.frameGeometry().left());
    EXPECT_LT(frame.left(), anchorRect.center().x());
    EXPECT_GT(frame.right(), anchorRect.center().x());
    // The content takes the popover's dark look, not the style of the window below.
    EXPECT_EQ(popover->content()->findChild<QLabel*>()->palette().color(QPalette::WindowText).rgb(),
              QColor(Qt::white).rgb());
    testing::grabPng(popover->window(), "popover_open", QUORVANE_TEST_ARTIFACTS);
}

TEST_F(PopoverFixture, BottomEdgeHangsBelowTheAnchor) {
    make(Edge::bottom);
    open();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    EXPECT_EQ(popover->shownEdge(), Edge::bottom);
    EXPECT_GT(popover->window()->geometry().top(), anchorRect.bottom());
    testing::grabPng(popover->window(), "popover_open_bottom", QUORVANE_TEST_ARTIFACTS);
}

TEST(PopoverWindows, WithoutACompositorThePanelsAreOpaqueAndCutToTheirOutline) {
    // An X display without a compositing manager shows a transparent
    // background as black: there the windows draw opaque and are shaped.
    for (const bool composited : {true, false}) {
        SCOPED_TRACE(composited ? "composited" : "no compositor");
        setTranslucentWindowsShowForTesting(composited);
        QWidget window;
        auto* anchor = new Button("Anchor", ButtonStyle::bordered, &window);
        anchor->setGeometry(0, 0, 80, 24);
        window.setGeometry(400, 400, 80, 24);
        bool presented = true;
        Popover popover(
            anchor, [&] { return presented; }, [&](bool v) { presented = v; },
            [] {
                auto content = std::make_unique<QWidget>();
                content->setFixedSize(160, 80);
                return content;
            },
            Edge::top);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        popover.sync();
        ASSERT_TRUE(popover.isShown());
        QWidget* frame = popover.window();
        EXPECT_EQ(frame->testAttribute(Qt::WA_TranslucentBackground), composited);
        const QRegion mask = frame->mask();
        EXPECT_EQ(mask.isEmpty(), composited);
        if (!composited) {
            const int w = frame->width(), h = frame->height();
            const int arrow = QPoint(anchor->mapToGlobal(anchor->rect().center()) - frame->pos()).x();
            EXPECT_TRUE(mask.contains(QPoint(w / 2, h / 2)));
            EXPECT_TRUE(mask.contains(QPoint(arrow, h - 3))) << "the arrow, towards the anchor";
            EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "a rounded corner";
            EXPECT_FALSE(mask.contains(QPoint(arrow + 20, h - 3))) << "beside the arrow";
        }

        FloatingPanel panel(QSize(200, 120));
        EXPECT_EQ(panel.testAttribute(Qt::WA_TranslucentBackground), composited);
        EXPECT_EQ(panel.mask().isEmpty(), composited);
        if (!composited) {
            EXPECT_TRUE(panel.mask().contains(QPoint(100, 60)));
            EXPECT_FALSE(panel.mask().contains(QPoint(199, 119)));
        }
    }
    setTranslucentWindowsShowForTesting(std::nullopt);
}

// A popover whose content is `height` tall, anchored to a button placed at
// `at` on the screen; the frame it gets and the screen's available area.
struct Placement {
    QRect frame, area, anchor;
    Edge shown;
};
// `windowFrame`: the anchor's window on the screen, the anchor at its top left
// unless `anchorInWindow` says where; by default just the anchor's size.
Placement placeOnScreen(QPoint at, std::optional<Edge> edge, int width, int height,
                        std::optional<QRect> windowFrame = std::nullopt, QPoint anchorInWindow = {}) {
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    auto* anchor = new Button("Anchor", ButtonStyle::bordered, &window);
    anchor->setGeometry(QRect(anchorInWindow, QSize(80, 24)));
    window.setGeometry(windowFrame.value_or(QRect(at, QSize(80, 24))));
    bool presented = false;
    Popover popover(
        anchor, [&] { return presented; }, [&](bool v) { presented = v; },
        [width, height] {
            auto content = std::make_unique<QWidget>();
            content->setFixedSize(width, height);
            return content;
        },
        edge);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    presented = true;
    popover.sync();
    EXPECT_TRUE(popover.isShown());
    Placement p{popover.window()->geometry(), anchor->screen()->availableGeometry(),
                QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()), popover.shownEdge()};
    presented = false;
    popover.sync();
    return p;
}

TEST(PopoverPlacement, APopoverAlwaysStaysOnTheScreensAvailableArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QPoint anchorAt;
        std::optional<Edge> edge;
        int width, height;
    };
    const std::vector<Case> cases = {
        // A monitor's detail popover, trailing, from a row near the right edge.
        {"trailing at the right edge", {area.right() - 90, area.center().y()}, Edge::trailing, 300, 200},
        {"leading at the left edge", {area.left() + 10, area.center().y()}, Edge::leading, 300, 200},
        // A confirmation above a toolbar button at the top of the screen.
        {"top at the top edge", {area.center().x(), area.top() + 4}, Edge::top, 260, 120},
        {"bottom at the bottom edge", {area.center().x(), area.bottom() - 30}, Edge::bottom, 260, 120},
        // Taller than the room on either side: pushed onto the screen.
        {"top with no room on either side",
         {area.center().x(), area.center().y()},
         Edge::top,
         260,
         area.height() * 2 / 3},
        {"trailing with no room on either side",
         {area.center().x() - 40, area.center().y()},
         Edge::trailing,
         area.width() * 2 / 3,
         100},
        {"in a corner", {area.right() - 85, area.top()}, Edge::top, 320, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Placement p = placeOnScreen(c.anchorAt, c.edge, c.width, c.height);
        EXPECT_TRUE(p.area.contains(p.frame))
            << p.frame.x() << "," << p.frame.y() << " " << p.frame.width() << "x" << p.frame.height();
    }
    // Where one side has room, the popover stays clear of its anchor.
    const Placement flipped = placeOnScreen({area.right() - 90, area.center().y()}, Edge::trailing, 300, 200);
    EXPECT_EQ(flipped.shown, Edge::leading);
    EXPECT_LE(flipped.frame.right(), flipped.anchor.left());
    const Placement below = placeOnScreen({area.center().x(), area.top() + 4}, Edge::top, 260, 120);
    EXPECT_EQ(below.shown, Edge::bottom);
    EXPECT_GE(below.frame.top(), below.anchor.bottom());
}

// A confirmation asked above a toolbar button at the top right of a window:
// it hangs below the button and slides left, inside the window, rather than
// over what lies above and beside it.
TEST(PopoverPlacement, APopoverThatFitsInItsAnchorsWindowStaysInIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect window(area.left() + 200, area.top() + 150, 700, 500);
    const QPoint button(window.width() - 90, 8);  // at the window's top right
    const Placement p = placeOnScreen({}, Edge::top, 260, 120, window, button);
    EXPECT_EQ(p.shown, Edge::bottom);
    EXPECT_TRUE(window.contains(p.frame))
        << p.frame.x() << "," << p.frame.y() << " " << p.frame.width() << "x" << p.frame.height();
    EXPECT_GE(p.frame.top(), p.anchor.bottom());
    // Where the window has room on the asked side, that side is kept.
    const Placement above = placeOnScreen({}, Edge::top, 260, 120, window, {300, 300});
    EXPECT_EQ(above.shown, Edge::top);
    EXPECT_TRUE(window.contains(above.frame));
    EXPECT_NEAR(above.frame.center().x(), above.anchor.center().x(), 1);
}

TEST_F(PopoverFixture, OutsideClickOrEscapeWritesFalse) {
    make(std::nullopt);
    open();
    testing::click(background);
    EXPECT_FALSE(presented.get());
    EXPECT_FALSE(popover->isShown());

    open();
    testing::sendKey(testing::find(popover->window(), "popover_inside_button"), Qt::Key_Escape);
    EXPECT_FALSE(presented.get());
    EXPECT_FALSE(popover->isShown());

    // Esc while the keyboard is still in the main window closes it too.
    open();
    testing::sendKey(other, Qt::Key_Escape);
    EXPECT_FALSE(presented.get());
}

TEST_F(PopoverFixture, ClickOnItsOwnAnchorClosesItWithoutReopening) {
    make(std::nullopt);
    open();
    testing::click(anchor);
    EXPECT_FALSE(presented.get());
    EXPECT_FALSE(popover->isShown());
    // Only that one click was swallowed: the next one opens it again.
    testing::click(anchor);
    EXPECT_TRUE(presented.get());
    EXPECT_TRUE(popover->isShown());
}

TEST_F(PopoverFixture, ClickElsewhereClosesItAndStillReachesItsTarget) {
    make(std::nullopt);
    open();
    testing::click(other);
    EXPECT_FALSE(presented.get());
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(otherClicks, 1);
}

TEST_F(PopoverFixture, ClicksInsideStayInsideAndTheContentIsBuiltPerShowing) {
    make(std::nullopt);
    open();
    QWidget* first = popover->content();
    testing::click(testing::find(popover->window(), "popover_inside_button"));
    EXPECT_EQ(contentClicks, 1);
    EXPECT_TRUE(presented.get());
    // Closing from the model hides it without writing the flag again.
    presented.set(false);
    EXPECT_FALSE(popover->isShown());
    open();
    EXPECT_NE(popover->content(), first);
}

TEST_F(PopoverFixture, ClosingTheAnchorsWindowClosesIt) {
    make(std::nullopt);
    open();
    window.hide();
    EXPECT_FALSE(popover->isShown());
    QCoreApplication::processEvents();
    EXPECT_FALSE(presented.get());
    EXPECT_FALSE(popover->isShown());
}

TEST_F(PopoverFixture, AnAnchorThatIsNotShownCannotPresent) {
    make(std::nullopt);
    anchor->hide();
    presented.set(true);
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(presented.get());
}

}  // namespace
}  // namespace qv::ui
