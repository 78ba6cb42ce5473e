// The looper's manual: one window that keeps its place, the wheel monitor
// that scrolls the page itself and consumes the event, and the cases in which
// the wheel passes through.
#include "Quorvane/app/LooperHelpWindow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextBrowser>
#include <QWheelEvent>

#include <filesystem>

#include "platform/defaults/Defaults.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::app {
namespace {

// Counts the wheel events that reach a widget (after the application's filters).
class WheelCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel) ++count;
        return false;
    }
    int count = 0;
};

class LooperHelp : public ::testing::Test {
protected:
    LooperHelp() {
        char templ[] = "/tmp/qv-looper-help-XXXXXX";
        dir = ::mkdtemp(templ);
        defaults = std::make_shared<Defaults>(dir, "standard.json");
    }
    ~LooperHelp() override {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::filesystem::remove_all(dir);
    }
    LooperHelpWindowController::Services services(std::string page = kLooperManualResource) {
        LooperHelpWindowController::Services s;
        s.defaults = defaults;
        s.pagePath = std::move(page);
        s.windowAt = [this](const QPoint&) { return front; };
        return s;
    }
    // A wheel event over the browser's page; true when it was consumed.
    bool wheel(QTextBrowser* browser, QPoint pixel, QPoint angle) {
        QWidget* viewport = browser->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        const int before = counter.count;
        QApplication::sendEvent(viewport, &event);
        return counter.count == before;
    }

    std::string dir;
    std::shared_ptr<Defaults> defaults;
    QWidget* front = nullptr;
    WheelCounter counter;
};

TEST_F(LooperHelp, OneWindowThatKeepsItsPlaceAndScrollsByTheWheel) {
    LooperHelpWindowController help(services());
    EXPECT_FALSE(help.hasScrollMonitor());
    help.show();
    QWidget* window = help.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Looper Manual");
    EXPECT_EQ(window->size(), QSize(980, 700));
    EXPECT_TRUE(help.hasScrollMonitor());
    auto* browser = window->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Looper Manual"));
    EXPECT_FALSE(ui::testing::grabPng(window, "looper_help_window", QUORVANE_TEST_ARTIFACTS "/app").empty());

    window->resize(500, 260);  // the page now scrolls
    QApplication::processEvents();
    QScrollBar* bar = browser->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    browser->viewport()->installEventFilter(&counter);
    front = window;

    EXPECT_TRUE(wheel(browser, {}, {0, -120}));  // one line down: 10 points
    EXPECT_EQ(bar->value(), 10);
    EXPECT_TRUE(wheel(browser, {0, -7}, {0, -120}));  // a pixel delta as it is
    EXPECT_EQ(bar->value(), 17);
    EXPECT_TRUE(wheel(browser, {}, {0, 240}));
    EXPECT_EQ(bar->value(), 0);

    bar->setValue(40);
    help.show();  // brought forward: same window, same place
    EXPECT_EQ(help.window(), window);
    EXPECT_EQ(bar->value(), 40);

    QWidget other;
    front = &other;  // another window in front of it
    EXPECT_FALSE(wheel(browser, {}, {0, -120}));
    front = nullptr;  // outside every window
    EXPECT_FALSE(wheel(browser, {}, {0, -120}));

    browser->viewport()->removeEventFilter(&counter);
    window->close();
    EXPECT_FALSE(help.hasScrollMonitor());
}

TEST_F(LooperHelp, AMissingPageOpensABlankWindow) {
    LooperHelpWindowController help(services(dir + "/no-such-manual.html"));
    help.show();
    ASSERT_NE(help.window(), nullptr);
    auto* browser = help.window()->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().isEmpty());
    help.window()->close();
}

TEST(LooperHelpScroll, ALineIsTenPointsAndAPixelDeltaIsKept) {
    EXPECT_DOUBLE_EQ(helpScrollAmount(0, 120), 10);
    EXPECT_DOUBLE_EQ(helpScrollAmount(0, -360), -30);
    EXPECT_DOUBLE_EQ(helpScrollAmount(-7, -120), -7);
    EXPECT_DOUBLE_EQ(helpScrollAmount(0, 0), 0);
}

}  // namespace
}  // namespace qv::app
