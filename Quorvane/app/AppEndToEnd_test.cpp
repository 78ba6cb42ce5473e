// End to end: the built `quorvane` program under a private Xvfb server, on
// no display at all, and asked for its version.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>

// Xlib defines macros (Status, Bool, None) that Qt's headers must not see: it comes after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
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

// The test process's environment without the display variables, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("QT_QPA_PLATFORM=")) {
            continue;
        }
        env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A child process whose stdout and stderr go to files.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outputStem)
        : stdoutPath_(outputStem + ".stdout"), stderrPath_(outputStem + ".stderr") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    // The wait status once the child ended within `timeout`.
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
    // Whether it has ended, without waiting.
    bool exited() { return waitFor(std::chrono::milliseconds(0)).has_value(); }
    std::string out() const { return readFile(stdoutPath_); }
    std::string err() const { return readFile(stderrPath_); }

private:
    std::string stdoutPath_;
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

// Runs until `done` or `timeout`, checking every 20 ms: the other side is a
// separate process, so there is nothing to be told.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string exitDescription(const std::optional<int>& status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}

// A private X server on the first free display number from :40 up.
class Xvfb {
public:
    explicit Xvfb(const std::string& program) {
        for (int n = 40; n < 100 && !server_; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (exists(socket) || exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            auto server =
                std::make_unique<Child>(std::vector<std::string>{program, ":" + std::to_string(n), "-nolisten", "tcp",
                                                                 "-br", "-screen", "0", "1280x800x24"},
                                        childEnvironment({}), outputStem("Xvfb"));
            if (!server->started()) return;
            // Ready once its socket exists and answers; gone early when the number was taken after all.
            const bool ready = waitUntil(std::chrono::seconds(10), [&] {
                if (server->exited()) return true;
                if (!exists(socket)) return false;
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

// The whole screen as an image.
QImage grabRoot(Display* display) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // A 24-bit TrueColor screen: 8 bits per channel at the masks' places.
            line[x] =
                qRgb(static_cast<int>((pixel & image->red_mask) >> 16),
                     static_cast<int>((pixel & image->green_mask) >> 8), static_cast<int>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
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
    Xvfb xvfb(xvfbProgram);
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
        screen = grabRoot(display);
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
