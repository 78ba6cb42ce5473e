// End to end: the built `kestrul` program under a private Xvfb server (no
// tray there), with a private session bus, a config folder that watches
// "Keys" and the per-user MIDI server holding a device source "Keys".
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>

#include "platform/midi/MidiServerControl.h"
#include "platform/midi/MidiServerLauncher.h"
#include "platform/midi/PacketList.h"
#include "platform/notify/testing/PrivateBus.h"
#include "platform/ui/QtStatusItem.h"
#include "platform/ui/testing/DrawnContrast.h"

#include "platform/ui/testing/XvfbSession.h"

#include <X11/extensions/XTest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qv::ui::testing;

// A window's place in screen coordinates, which hold because the windows looked at are direct
// children of the root.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Viewable top-level windows of that size (any width when 0).
std::vector<Geometry> windowsOfSize(Display* display, int width, int height) {
    std::vector<Geometry> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query counts as no windows, so a caller that polls simply tries again.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        // A window can vanish between the listing and this call; it is then skipped, as are
        // windows that are not mapped.
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if ((width == 0 || a.width == width) && a.height == height) found.push_back({a.x, a.y, a.width, a.height});
    }
    // Xlib allocates the list and leaves it to the caller to free.
    if (children) XFree(children);
    return found;
}

// Pixels of the first device segment (the strip's left 44 points) that match.
int countInFirstSegment(const QImage& strip, const std::function<bool(QColor)>& match) {
    int n = 0;
    // Covers x 3 to 40 and y 3 to 18, at most 38 by 16 = 608 pixels, which leaves out the
    // segment's edges. A null image has no size and gives 0.
    for (int y = 3; y < std::min(strip.height(), 19); ++y)
        for (int x = 3; x < std::min(strip.width(), 41); ++x) n += match(strip.pixelColor(x, y)) ? 1 : 0;
    return n;
}

#if defined(KESTRUL_EXECUTABLE) && defined(KESTRUL_MIDI_SERVER)

TEST(KestrulEndToEnd, ShowsItsStripOpensAPanelAndQuitsOnSigterm) {
    const std::string xvfbProgram = findProgram("Xvfb");
    if (xvfbProgram.empty()) GTEST_SKIP() << "Xvfb is not installed";
    qv::notify::testing::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    Xvfb xvfb(xvfbProgram, 70, "kestrul-Xvfb");
    ASSERT_TRUE(xvfb.running());

    // mkdtemp writes the real name over the X's, so this must be a writable array, and the path is
    // copied after the call.
    char pattern[] = "/tmp/qv-kestrul-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string runtime = dir + "/runtime";
    fs::create_directories(runtime);
    // A runtime folder must belong to its user alone; replacing the permissions removes what the
    // umask left to others.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir + "/config/quorvane");
    // The stream is a temporary that closes at the end of the statement, so the settings are on
    // disk before the helper starts.
    std::ofstream(dir + "/config/quorvane/group.com.velmorra.quorvane.json")
        << R"({"KSWatchedSources":["Keys"],"KSLiveSources":["Keys"],"KSLaunchAtLoginEnabled":false})";

    // The per-user MIDI server of that runtime folder, with the device.
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the setenv below may invalidate the pointer from getenv.
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    qv::midi::MidiServerLaunch launch;
    launch.programs = {KESTRUL_MIDI_SERVER};
    launch.extraArguments = {"--grace", "0.5"};
    launch.timeout = 10.0;
    auto session = qv::midi::connectToMidiServer(launch);
    ASSERT_TRUE(session.ok()) << session.error().message;
    auto control = qv::midi::MidiServerControl::connect();
    ASSERT_TRUE(control.ok()) << control.error().message;
    qv::midi::MidiServer::DeviceEndpoint keys;
    keys.name = "Keys";
    // The device exists before the helper starts, so the watched source is already there when the
    // helper looks for it.
    const auto keysRef = (*control)->addDeviceEndpoint(qv::midi::EndpointKind::source, keys).value();

    // The helper gets the same runtime folder as this process, so both reach the same MIDI server,
    // while the display, bus and config folder are the private ones.
    Child helper({KESTRUL_EXECUTABLE},
                 childEnvironment({"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
                                   "XDG_CONFIG_HOME=" + dir + "/config", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()}),
                 outputStem("kestrul-e2e"));
    ASSERT_TRUE(helper.started());

    // Xlib's default handler ends the process on an error, and reading a window that has just
    // closed is one.
    XSetErrorHandler(ignoreXErrors);
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    // Found by its height of 22 alone, because its width depends on the devices and the live text.
    auto strip = [&]() -> std::optional<Geometry> {
        auto found = windowsOfSize(display, 0, 22);
        if (found.empty()) return std::nullopt;
        return found.front();
    };
    // The place is looked up for each grab, as the strip may move or change width between polls.
    auto stripImage = [&] {
        const auto g = strip();
        return g ? grab(display, g->x, g->y, g->width, g->height) : QImage();
    };
    // Connected and quiet: a light pill with a dark label ("KYS").
    auto light = [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; };
    auto dark = [](QColor c) { return c.red() < 120 && c.green() < 120 && c.blue() < 120; };
    // Also ends when the helper exits, so a crash fails at once instead of using up the wait. That
    // is why the check below asks for both.
    const bool shown = waitUntil(kProgramWait, [&] {
        const QImage image = stripImage();
        return (!image.isNull() && countInFirstSegment(image, light) > 100 && countInFirstSegment(image, dark) > 5) ||
               helper.exited();
    });
    ASSERT_TRUE(shown && !helper.exited())
        << "no strip with a connected segment; " << exitDescription(helper.waitFor({})) << "\n"
        << helper.err();
    const auto at = *strip();
    // The private screen is 1280 wide; the strip's right edge stops short of it by the fixed gap.
    EXPECT_EQ(at.x + at.width, 1280 - qv::ui::QtStatusItem::kStripEdgeGap);  // the top right of the screen
    EXPECT_EQ(at.y, 0);
    EXPECT_TRUE(grabScreen(display).save(QString::fromStdString(outputStem("kestrul-e2e-strip.png"))));

    // A note flashes the segment in the accent.
    auto accent = [](QColor c) { return c.red() > 160 && c.green() < 100 && c.blue() < 80; };
    qv::midi::PacketListBuilder note;
    note.add(0, std::vector<std::uint8_t>{0x90, 60, 100});
    const auto bytes = note.bytes();
    // Set one second back, so the first poll already exceeds the 400 ms and injects at once.
    auto lastInject = Clock::now() - std::chrono::seconds(1);
    const bool flashed = waitUntil(kProgramWait, [&] {
        // The note is sent again every 400 ms or so, since a single short flash could fall between
        // two grabs.
        if (Clock::now() - lastInject > std::chrono::milliseconds(400)) {
            (void)(*control)->injectFromSource(keysRef, qv::midi::viewOfValidBytes(bytes));
            lastInject = Clock::now();
        }
        const QImage image = stripImage();
        return !image.isNull() && countInFirstSegment(image, accent) > 100;
    });
    EXPECT_TRUE(flashed) << "the segment did not flash";
    EXPECT_TRUE(grabScreen(display).save(QString::fromStdString(outputStem("kestrul-e2e-active.png"))));

    // A click on the segment opens its panel under it.
    const auto g = *strip();
    // The middle of the first segment: half of 44 across and half of 22 down.
    XTestFakeMotionEvent(display, -1, g.x + 22, g.y + 11, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    // Xlib buffers requests; this sends the press and release before the wait begins.
    XFlush(display);
    std::vector<Geometry> panels;
    const bool opened = waitUntil(kProgramWait, [&] {
        // The panel is known by its exact size, so a change to the panel's dimensions has to be
        // made here too.
        panels = windowsOfSize(display, 528, 520);
        return !panels.empty();
    });
    EXPECT_TRUE(opened) << "no panel opened";
    if (opened) {
        // The strip starts at 0 and is 22 high, so the first row below it is 22.
        EXPECT_EQ(panels[0].y, 22);  // hanging from the strip
    }
    // Painted soon after it maps.
    QImage screen;
    // Samples a point halfway across the panel until it is no longer black. The result is not
    // checked, and the last grab is used either way.
    waitUntil(std::chrono::seconds(3), [&] {
        screen = grabScreen(display);
        return !panels.empty() && screen.pixelColor(panels[0].x + 264, panels[0].y + 300) != QColor(0, 0, 0);
    });
    EXPECT_TRUE(screen.save(QString::fromStdString(outputStem("kestrul-e2e-panel.png"))));
    if (opened) {
        // The footer's count ("N messages", 9-point monospace) reads as drawn
        // on this X server, with its fonts and antialiasing, not only on paper.
        const Geometry& p = panels[0];
        // The box starts 19 above the panel's bottom edge and is 16 high, which leaves 3 below it.
        const DrawnText footer = drawnContrast(screen, QRect(p.x + 12, p.y + p.height - 19, 150, 16));
        EXPECT_GT(footer.inkedPixels, 20) << "no count drawn in the footer";
        EXPECT_GE(footer.ratio, qv::ui::kReadableContrast) << "the footer's count: " << footer.describe();
    }
    XCloseDisplay(display);

    helper.signal(SIGTERM);
    const auto status = helper.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "kestrul did not end after SIGTERM";
    // The signal must lead to a normal exit with code 0; being killed by it would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status) << "\n" << helper.err();

    // The connections are closed before the variable is restored and their runtime folder is
    // deleted.
    control.value().reset();
    session.value().reset();
    // A variable that was unset and one that was empty were saved alike, and both end up unset.
    if (savedRuntime.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
    } else {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
    fs::remove_all(dir);
}

#endif

}  // namespace
