// End to end: the built `quorvane` program under a private Xvfb server, on
// no display at all, and asked for its version.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>

#include <set>

#include "platform/ui/testing/XvfbSession.h"

namespace {

using namespace qv::ui::testing;

// The ids of viewable windows whose name is `title`, anywhere below `window`.
void findWindows(Display* display, Window window, const std::string& title, std::vector<Window>& found) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        XWindowAttributes attributes{};
        if (title == name && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
            found.push_back(window);
        }
        XFree(name);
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

TEST(AppEndToEnd, ShowsItsWindowUnderXvfbAndQuitsCleanlyOnSigterm) {
    const std::string xvfbProgram = findProgram("Xvfb");
    if (xvfbProgram.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb xvfb(xvfbProgram, 40, "Xvfb");
    ASSERT_TRUE(xvfb.running()) << "no Xvfb server could start on a free display";

    Child app({kProgram}, childEnvironment({"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb"}),
              outputStem("quorvane-e2e"));
    ASSERT_TRUE(app.started());

    XSetErrorHandler(ignoreXErrors);  // windows may vanish while the tree is walked
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    std::vector<Window> windows;
    const bool shown = waitUntil(std::chrono::seconds(5), [&] {
        windows.clear();
        findWindows(display, DefaultRootWindow(display), "Quorvane", windows);
        return !windows.empty() || app.exited();
    });
    EXPECT_TRUE(shown && !windows.empty())
        << "no window titled \"Quorvane\" within 5 s; " << exitDescription(app.waitFor({})) << "\n"
        << app.err();

    // The window is painted soon after it maps; a blank (one-colour) screen means nothing was drawn.
    QImage screen;
    waitUntil(std::chrono::seconds(5), [&] {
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
