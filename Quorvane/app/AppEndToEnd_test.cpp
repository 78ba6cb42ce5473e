// End to end: the built `quorvane` program under a private Xvfb server (with
// private settings, data and runtime folders), on no display at all, and
// asked for its version. The menu bar is driven from tests/e2e.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/ui/testing/XvfbSession.h"
// After Qt's headers: X11's macros clash with their names.
#include "Quorvane/app/testing/WindowTitles.h"

namespace {

using namespace qv::ui::testing;

// The ids of viewable windows whose name is `title`, anywhere below `window`.
void findWindows(Display* display, Window window, const std::string& title, std::vector<Window>& found) {
    if (const auto name = qv::app::testing::windowTitle(display, window)) {
        XWindowAttributes attributes{};
        if (qv::app::testing::isTitled(*name, title) && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable) {
            found.push_back(window);
        }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) findWindows(display, children[i], title, found);
    if (children) XFree(children);
}

std::set<QRgb> distinctColours(const QImage& image, std::size_t enough) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < enough; y += 4) {
        for (int x = 0; x < image.width() && colours.size() < enough; x += 4) colours.insert(image.pixel(x, y));
    }
    return colours;
}

const std::string kProgram = QUORVANE_EXECUTABLE;

// Settings, documents and the instance port of the program under test stay
// out of the user's own folders (and apart from tests that run alongside).
struct E2EHome : PrivateHome {
    std::string settings() const { return readFile(root + "/config/quorvane/standard.json"); }
};

// A sanitizer build starting on a busy machine may take many seconds to map
// its first window; the wait ends as soon as it shows.
constexpr auto kFirstWindowWait = std::chrono::seconds(20);

std::vector<Window> waitForWindows(Display* display, Child& app) {
    std::vector<Window> windows;
    waitUntil(kFirstWindowWait, [&] {
        windows.clear();
        findWindows(display, DefaultRootWindow(display), "Quorvane", windows);
        return !windows.empty() || app.exited();
    });
    return windows;
}

TEST(AppEndToEnd, ShowsItsWindowUnderXvfbAndQuitsCleanlyOnSigterm) {
    const std::string xvfbProgram = findProgram("Xvfb");
    if (xvfbProgram.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb xvfb(xvfbProgram, 40, "Xvfb");
    ASSERT_TRUE(xvfb.running()) << "no Xvfb server could start on a free display";
    const E2EHome home;

    Child app({kProgram}, home.environment(xvfb.display()), outputStem("quorvane-e2e"));
    ASSERT_TRUE(app.started());

    XSetErrorHandler(ignoreXErrors);  // windows may vanish while the tree is walked
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::vector<Window> windows = waitForWindows(display, app);
    EXPECT_FALSE(windows.empty()) << "no window titled \"Quorvane\" within 20 s; " << exitDescription(app.waitFor({}))
                                  << "\n"
                                  << app.err();

    // The window is painted soon after it maps; a blank (one-colour) screen means nothing was drawn.
    QImage screen;
    waitUntil(kFirstWindowWait, [&] {
        screen = grabScreen(display);
        return distinctColours(screen, 2).size() > 1;
    });
    XCloseDisplay(display);
    const std::string shot = outputStem("quorvane-e2e.png");
    EXPECT_TRUE(screen.save(QString::fromStdString(shot)));
    EXPECT_GT(distinctColours(screen, 2).size(), 1u) << "the screenshot is blank: " << shot;

    app.signal(SIGTERM);
    const auto status = app.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "quorvane did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status) << "\n" << app.err();
    // The signal asks nothing, and the window's frame is kept for the next launch.
    const std::string settings = home.settings();
    EXPECT_NE(settings.find("\"QuorvaneMainWindowFrame\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("1100, 720}}"), std::string::npos) << settings;
    EXPECT_NE(settings.find(std::string("\"lastKnownVersion\": \"") + QUORVANE_VERSION), std::string::npos) << settings;
}

TEST(AppEndToEnd, ASecondLaunchHandsOverToTheFirstAndExits0) {
    const std::string xvfbProgram = findProgram("Xvfb");
    if (xvfbProgram.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb xvfb(xvfbProgram, 100, "Xvfb");
    ASSERT_TRUE(xvfb.running()) << "no Xvfb server could start on a free display";
    const E2EHome home;

    Child first({kProgram}, home.environment(xvfb.display()), outputStem("quorvane-e2e-first"));
    ASSERT_TRUE(first.started());
    XSetErrorHandler(ignoreXErrors);
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(waitForWindows(display, first).size(), 1u) << first.err();
    // A first launch greets with the welcome window half a second after the
    // main one: the count below must not race it.
    std::vector<Window> shown;
    waitUntil(kFirstWindowWait, [&] {
        shown.clear();
        findWindows(display, DefaultRootWindow(display), "Quorvane", shown);
        return shown.size() >= 2 || first.exited();
    });
    ASSERT_EQ(shown.size(), 2u) << "the main window and the welcome\n" << first.err();

    Child second({kProgram}, home.environment(xvfb.display()), outputStem("quorvane-e2e-second"));
    ASSERT_TRUE(second.started());
    const auto status = second.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the second launch did not leave";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status) << "\n" << second.err();
    EXPECT_TRUE(first.running());
    // Still the same windows, brought forward rather than doubled.
    std::vector<Window> windows;
    findWindows(display, DefaultRootWindow(display), "Quorvane", windows);
    // (in another stacking order: the main one is raised)
    std::sort(windows.begin(), windows.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(windows, shown);
    XCloseDisplay(display);

    first.signal(SIGTERM);
    const auto firstStatus = first.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0) << first.err();
}

TEST(AppEndToEnd, WithoutADisplayItSaysSoInOneLineAndExitsWithStatus1) {
    Child app({kProgram}, childEnvironment({}), outputStem("quorvane-no-display"));
    ASSERT_TRUE(app.started());
    const auto status = app.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << exitDescription(status);
    const std::string err = app.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no display found"), std::string::npos) << err;
    EXPECT_NE(err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << err;
    EXPECT_EQ(app.out(), "");
}

TEST(AppEndToEnd, VersionIsPrintedWithoutADisplay) {
    Child app({kProgram, "--version"}, childEnvironment({}), outputStem("quorvane-version"));
    ASSERT_TRUE(app.started());
    const auto status = app.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status);
    EXPECT_EQ(app.out(), std::string("Quorvane ") + QUORVANE_VERSION + "\n");
    EXPECT_EQ(app.err(), "");
}

}  // namespace
