/*
 * Shows a real main window and checks its title, its smallest size and that Ctrl+Q calls the quit
 * callback once, then saves a picture of it.
 */
#include "Quorvane/app/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QTest>

namespace qv::app {
namespace {

TEST(MainWindow, IsTitledQuorvaneAndCtrlQQuits) {
    int quits = 0;
    MainWindow window([&] { ++quits; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Quorvane");
    EXPECT_GE(window.width(), 800);
    EXPECT_GE(window.height(), 500);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    // Q without Ctrl must leave the count at 1.
    QTest::keyClick(&window, Qt::Key_Q);
    EXPECT_EQ(quits, 1);
    QDir().mkpath(QUORVANE_TEST_ARTIFACTS);
    window.grab().save(QStringLiteral(QUORVANE_TEST_ARTIFACTS "/MainWindow.png"));
}

}  // namespace
}  // namespace qv::app
