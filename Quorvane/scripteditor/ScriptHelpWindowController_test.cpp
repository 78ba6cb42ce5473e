/*
 * Opens the guide window on the built-in page and on a path with no file behind it. The first test
 * follows one window through showing, showing again, resizing, closing and reopening, and checks
 * the page's text on the way; the second checks that a missing page still gives a window.
 */
#include "Quorvane/scripteditor/ScriptHelpWindowController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QWidget>

#include "platform/defaults/Defaults.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

class ScriptHelpWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The defaults live in a temporary directory, so each test starts without a saved frame and
    // sees the page's own size first.
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir.path().toStdString(), "standard.json");
};

TEST_F(ScriptHelpWindowTest, OneWindowOnTheBuiltInGuide) {
    ScriptHelpWindowController guide(defaults);
    guide.show();
    QWidget* window = guide.window();
    ASSERT_NE(window, nullptr);
    // Showing the guide while it is open must raise the same widget and not build a second one.
    guide.show();
    EXPECT_EQ(guide.window(), window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("JavaScript Scripting Guide"));
    EXPECT_EQ(window->size(), QSize(980, 700));
    auto* browser = window->findChild<QTextBrowser*>("help_browser");
    ASSERT_NE(browser, nullptr);
    const QString text = browser->toPlainText();
    // The guide has to mention each of these calls, message fields, limits and notes; a failure
    // prints the one that is missing.
    for (const char* name : {"onLoad",
                             "onMessage(m)",
                             "m.status",
                             "m.type",
                             "m.channel",
                             "m.data1",
                             "m.data2",
                             "m.bytes",
                             "send(bytes)",
                             "block()",
                             "inject(bytes)",
                             "delay(ms, bytes)",
                             "flush()",
                             "log(text)",
                             "clock()",
                             "setLabel(text)",
                             "setName(text)",
                             "globalGet(name)",
                             "globalSet(name, value)",
                             "sendKey(modifier, keyCode)",
                             "1024",
                             "200",
                             "1 second",
                             "coroutine",
                             "AppleScript is not supported on this platform"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(name))) << name;
    ui::testing::grabPng(window, "scripting_guide", QUORVANE_TEST_ARTIFACTS);
    // Differs from the page's 980 by 700, so the size found after reopening can only be the saved
    // one.
    window->resize(900, 640);
    window->close();
    // Closing leaves the deletion to a deferred event, delivered here by hand so that the old
    // window is gone before the next show().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(defaults->contains("WindowFrame ScriptHelpWindow"));

    guide.show();  // built anew, at the kept size
    ASSERT_NE(guide.window(), nullptr);
    EXPECT_EQ(guide.window()->size(), QSize(900, 640));
    guide.window()->close();
}

TEST_F(ScriptHelpWindowTest, AMissingPageGivesAnEmptyWindow) {
    // A path that is not empty replaces the built-in guide, and the fresh directory holds no such
    // file.
    ScriptHelpWindowController guide(defaults, dir.filePath("missing.html").toStdString());
    guide.show();
    ASSERT_NE(guide.window(), nullptr);
    auto* browser = guide.window()->findChild<QTextBrowser*>("help_browser");
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().isEmpty());
    guide.window()->close();
}

}  // namespace
}  // namespace qv
