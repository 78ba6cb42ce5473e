/*
 * These tests run the autosave against real widgets and a defaults file in a temporary directory,
 * then check the text parser and the screen test on plain values. The fixture makes a new
 * directory and store for each test, so no frame carries over.
 */
#include "platform/ui/FrameAutosave.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include "platform/defaults/Defaults.h"

namespace qv::ui {
namespace {

struct AutosaveFixture : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir.path().toStdString(), "standard.json");
};

// The inner scope destroys the first window and its autosave, so the second pair can know the
// frame only through the defaults.
TEST_F(AutosaveFixture, AFrameSavedOnClosingIsRestoredInTheNextWindow) {
    {
        QWidget window;
        FrameAutosave autosave(&window, "LooperHelpWindow", defaults);
        window.setGeometry(40, 50, 420, 310);
        window.show();
        // The test does not wait for the settle timer, so it is the close that has to store the
        // frame.
        window.close();
    }
    EXPECT_EQ(defaults->string("WindowFrame LooperHelpWindow"), "40 50 420 310");
    QWidget next;
    FrameAutosave autosave(&next, "LooperHelpWindow", defaults);
    EXPECT_TRUE(autosave.restore());
    EXPECT_EQ(next.geometry(), QRect(40, 50, 420, 310));
}

TEST_F(AutosaveFixture, AFrameOffEveryScreenIsNotRestored) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last column inside, so a frame starting at right() - 49 shows 50
    // columns.
    for (const QRect off : {QRect(screen.right() + 500, 40, 400, 300), QRect(-3000, -3000, 400, 300),
                            // only a 50-point strip would show
                            QRect(screen.right() - 49, 40, 400, 300)}) {
        ASSERT_TRUE(defaults->setString(
            "WindowFrame Off", FrameAutosave::frameText(
                                   {{double(off.x()), double(off.y())}, {double(off.width()), double(off.height())}})));
        QWidget window;
        window.setGeometry(10, 20, 300, 200);
        FrameAutosave autosave(&window, "Off", defaults);
        EXPECT_FALSE(autosave.restore()) << off.x() << "," << off.y();
        EXPECT_EQ(window.geometry(), QRect(10, 20, 300, 200));
    }
}

TEST(FrameAutosaveText, DamagedTextIsIgnored) {
    EXPECT_EQ(FrameAutosave::parseFrame("10 20 300 200"), (Rect{{10, 20}, {300, 200}}));
    // "1e300" fails on the coordinate limit and "nan" on the finite check.
    for (const char* bad : {"", "10 20 300", "10 20 300 200 5", "a b c d", "10 20 0 200", "10 20 -5 200",
                            "1e300 0 10 10", "nan 0 10 10"}) {
        EXPECT_EQ(FrameAutosave::parseFrame(bad), std::nullopt) << bad;
    }
    const std::vector<Rect> screens{{{0, 0}, {800, 600}}, {{800, 0}, {1920, 1080}}};
    EXPECT_TRUE(FrameAutosave::fitsSomeScreen({{1500, 500}, {600, 400}}, screens));  // on the second screen
    EXPECT_TRUE(FrameAutosave::fitsSomeScreen({{700, 10}, {50, 50}}, screens));      // small, wholly on
    // The second screen ends at x = 2720, so 20 points of this frame show.
    EXPECT_FALSE(FrameAutosave::fitsSomeScreen({{2700, 0}, {400, 300}}, screens));
}

}  // namespace
}  // namespace qv::ui
