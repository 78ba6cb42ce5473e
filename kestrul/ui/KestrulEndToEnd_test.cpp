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

// Xlib defines macros (Status, Bool, None) that Qt's headers must not see: it comes after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = entry.starts_with("WAYLAND_DISPLAY=");
        for (const auto& x : extra) replaced = replaced || entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A child process whose stdout and stderr go to files.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& stem)
        : stderrPath_(stem + ".stderr") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (stem + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Child() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            waitFor(std::chrono::seconds(10));
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !status_; }
    void signal(int number) const {
        if (running()) ::kill(pid_, number);
    }
    std::optional<int> waitFor(std::chrono::milliseconds timeout) {
        if (status_ || pid_ <= 0) return status_;
        if (pidfd_ >= 0) {
            pollfd fd{pidfd_, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(timeout.count()));
        }
        int status = 0;
        if (::waitpid(pid_, &status, pidfd_ >= 0 ? WNOHANG : 0) == pid_) status_ = status;
        return status_;
    }
    bool exited() { return waitFor(std::chrono::milliseconds(0)).has_value(); }
    std::string err() const { return readFile(stderrPath_); }

private:
    std::string stderrPath_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

std::string outputStem(const std::string& name) {
    const std::string dir = QUORVANE_TEST_ARTIFACTS;
    QDir().mkpath(QString::fromStdString(dir));
    return dir + "/" + name;
}

// Polls: the other side is a separate process, so there is nothing to be told.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A private X server on the first free display number from :70 up.
class Xvfb {
public:
    explicit Xvfb(const std::string& program) {
        for (int n = 70; n < 130 && !server_; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            auto server =
                std::make_unique<Child>(std::vector<std::string>{program, ":" + std::to_string(n), "-nolisten", "tcp",
                                                                 "-screen", "0", "1280x800x24"},
                                        childEnvironment({}), outputStem("kestrul-Xvfb"));
            if (!server->started()) return;
            const bool ready = waitUntil(std::chrono::seconds(10), [&] {
                if (server->exited()) return true;
                if (!fs::exists(socket)) return false;
                Display* probe = XOpenDisplay((":" + std::to_string(n)).c_str());
                if (probe) XCloseDisplay(probe);
                return probe != nullptr;
            });
            if (ready && !server->exited()) {
                server_ = std::move(server);
                number_ = n;
            }
        }
    }
    ~Xvfb() {
        if (server_) {
            server_->signal(SIGTERM);
            server_->waitFor(std::chrono::seconds(10));
        }
    }
    bool running() const { return server_ != nullptr; }
    std::string display() const { return ":" + std::to_string(number_); }

private:
    std::unique_ptr<Child> server_;
    int number_ = -1;
};

int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Viewable top-level windows of that size (any width when 0).
std::vector<Geometry> windowsOfSize(Display* display, int width, int height) {
    std::vector<Geometry> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if ((width == 0 || a.width == width) && a.height == height) found.push_back({a.x, a.y, a.width, a.height});
    }
    if (children) XFree(children);
    return found;
}

QImage grab(Display* display, int x, int y, int width, int height) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage out(width, height, QImage::Format_RGB32);
    for (int j = 0; j < height; ++j) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < width; ++i) {
            const unsigned long p = XGetPixel(image, i, j);
            line[i] = qRgb(static_cast<int>((p & image->red_mask) >> 16),
                           static_cast<int>((p & image->green_mask) >> 8), static_cast<int>(p & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}

QImage grabScreen(Display* display) {
    XWindowAttributes a{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &a);
    return grab(display, 0, 0, a.width, a.height);
}

// Pixels of the first device segment (the strip's left 44 points) that match.
int countInFirstSegment(const QImage& strip, const std::function<bool(QColor)>& match) {
    int n = 0;
    for (int y = 3; y < std::min(strip.height(), 19); ++y)
        for (int x = 3; x < std::min(strip.width(), 41); ++x) n += match(strip.pixelColor(x, y)) ? 1 : 0;
    return n;
}

std::string exitDescription(const std::optional<int>& status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}

#if defined(KESTRUL_EXECUTABLE) && defined(KESTRUL_MIDI_SERVER)

TEST(KestrulEndToEnd, ShowsItsStripOpensAPanelAndQuitsOnSigterm) {
    const std::string xvfbProgram = findProgram("Xvfb");
    if (xvfbProgram.empty()) GTEST_SKIP() << "Xvfb is not installed";
    qv::notify::testing::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    Xvfb xvfb(xvfbProgram);
    ASSERT_TRUE(xvfb.running());

    char pattern[] = "/tmp/qv-kestrul-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string runtime = dir + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir + "/config/quorvane");
    std::ofstream(dir + "/config/quorvane/group.com.velmorra.quorvane.json")
        << R"({"KSWatchedSources":["Keys"],"KSLiveSources":["Keys"],"KSLaunchAtLoginEnabled":false})";

    // The per-user MIDI server of that runtime folder, with the device.
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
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
    const auto keysRef = (*control)->addDeviceEndpoint(qv::midi::EndpointKind::source, keys).value();

    Child helper({KESTRUL_EXECUTABLE},
                 childEnvironment({"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
                                   "XDG_CONFIG_HOME=" + dir + "/config", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()}),
                 outputStem("kestrul-e2e"));
    ASSERT_TRUE(helper.started());

    XSetErrorHandler(ignoreXErrors);
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    auto strip = [&]() -> std::optional<Geometry> {
        auto found = windowsOfSize(display, 0, 22);
        if (found.empty()) return std::nullopt;
        return found.front();
    };
    auto stripImage = [&] {
        const auto g = strip();
        return g ? grab(display, g->x, g->y, g->width, g->height) : QImage();
    };
    // Connected and quiet: a light pill with a dark label ("KYS").
    auto light = [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; };
    auto dark = [](QColor c) { return c.red() < 120 && c.green() < 120 && c.blue() < 120; };
    const bool shown = waitUntil(std::chrono::seconds(5), [&] {
        const QImage image = stripImage();
        return (!image.isNull() && countInFirstSegment(image, light) > 100 && countInFirstSegment(image, dark) > 5) ||
               helper.exited();
    });
    ASSERT_TRUE(shown && !helper.exited())
        << "no strip with a connected segment within 5 s; " << exitDescription(helper.waitFor({})) << "\n"
        << helper.err();
    const auto at = *strip();
    EXPECT_EQ(at.x + at.width, 1280);  // the top right of the screen
    EXPECT_EQ(at.y, 0);
    EXPECT_TRUE(grabScreen(display).save(QString::fromStdString(outputStem("kestrul-e2e-strip.png"))));

    // A note flashes the segment in the accent.
    auto accent = [](QColor c) { return c.red() > 160 && c.green() < 100 && c.blue() < 80; };
    qv::midi::PacketListBuilder note;
    note.add(0, std::vector<std::uint8_t>{0x90, 60, 100});
    const auto bytes = note.bytes();
    auto lastInject = Clock::now() - std::chrono::seconds(1);
    const bool flashed = waitUntil(std::chrono::seconds(5), [&] {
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
    XTestFakeMotionEvent(display, -1, g.x + 22, g.y + 11, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    std::vector<Geometry> panels;
    const bool opened = waitUntil(std::chrono::seconds(5), [&] {
        panels = windowsOfSize(display, 528, 520);
        return !panels.empty();
    });
    EXPECT_TRUE(opened) << "no panel opened";
    if (opened) {
        EXPECT_EQ(panels[0].y, 22);  // hanging from the strip
    }
    // Painted soon after it maps.
    QImage screen;
    waitUntil(std::chrono::seconds(3), [&] {
        screen = grabScreen(display);
        return !panels.empty() && screen.pixelColor(panels[0].x + 264, panels[0].y + 300) != QColor(0, 0, 0);
    });
    EXPECT_TRUE(screen.save(QString::fromStdString(outputStem("kestrul-e2e-panel.png"))));
    XCloseDisplay(display);

    helper.signal(SIGTERM);
    const auto status = helper.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "kestrul did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status) << "\n" << helper.err();

    control.value().reset();
    session.value().reset();
    if (savedRuntime.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
    } else {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
    fs::remove_all(dir);
}

#endif

}  // namespace
