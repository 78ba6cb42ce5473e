// Support for end-to-end tests that start a built program under a private
// Xvfb server: child processes with their output in files, the server on a
// free display number, and grabs of its screen. Include it after every Qt
// header: Xlib defines macros (Status, Bool, None) that Qt's headers must not see.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::ui::testing {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The program's path on PATH, or empty.
inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The test process's environment without its display variables and without
// any variable that `extra` sets, plus `extra`.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    const auto key = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool dropped = entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                       entry.starts_with("QT_QPA_PLATFORM=");
        for (const auto& x : extra) dropped = dropped || key(entry) == key(x);
        if (!dropped) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Where a test's output files go: `name` in the build's test-artifacts folder.
inline std::string outputStem(const std::string& name) {
    const std::string dir = QUORVANE_TEST_ARTIFACTS;
    QDir().mkpath(QString::fromStdString(dir));
    return dir + "/" + name;
}

// How long a wait for another program's state may last before it fails: long,
// as a loaded machine is slow, and every wait ends once its state is reached.
inline constexpr std::chrono::seconds kProgramWait{60};

// Runs until `done` or `timeout`, checking every 20 ms: the other side is a
// separate process, so there is nothing to be told.
inline bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string exitDescription(const std::optional<int>& status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}

// A child process whose stdout and stderr go to `<stem>.stdout` and `<stem>.stderr`.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& stem)
        : stdoutPath_(stem + ".stdout"), stderrPath_(stem + ".stderr") {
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
    pid_t pid() const { return pid_; }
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

// Private home, settings, data, cache and runtime folders for one run of a
// program under test, removed afterwards.
struct PrivateHome {
    PrivateHome() {
        char templ[] = "/tmp/qv-home-XXXXXX";
        root = ::mkdtemp(templ);
        for (const char* sub : {"/home", "/config/quorvane", "/data", "/cache", "/runtime"}) {
            std::filesystem::create_directories(root + sub);
            ::chmod((root + sub).c_str(), 0700);
        }
    }
    ~PrivateHome() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    std::vector<std::string> environment(const std::string& display) const {
        return childEnvironment({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + root + "/home",
                                 "XDG_CONFIG_HOME=" + root + "/config", "XDG_DATA_HOME=" + root + "/data",
                                 "XDG_CACHE_HOME=" + root + "/cache", "XDG_RUNTIME_DIR=" + root + "/runtime"});
    }
    std::string root;
};

// A private 1280 × 800 X server on the first free display number from
// `firstDisplay` up; test binaries that run at once start from apart numbers.
class Xvfb {
public:
    Xvfb(const std::string& program, int firstDisplay, const std::string& stem) {
        for (int n = firstDisplay; n < firstDisplay + 60 && !server_; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (pathExists(socket) || pathExists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            auto server =
                std::make_unique<Child>(std::vector<std::string>{program, ":" + std::to_string(n), "-nolisten", "tcp",
                                                                 "-br", "-noreset", "-screen", "0", "1280x800x24"},
                                        childEnvironment({}), outputStem(stem));
            if (!server->started()) return;
            // Ready once its socket exists and answers and the display's lock
            // names it: another test process may have started a server on
            // the same number at the same moment, and then ours gives way.
            // -noreset: a server resets when its last client leaves (the
            // probe below is one), and refuses connections while it does.
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const auto ours = [&] {
                std::ifstream in(lock);
                long owner = 0;
                return static_cast<bool>(in >> owner) && owner == static_cast<long>(server->pid());
            };
            const bool ready = waitUntil(std::chrono::seconds(10), [&] {
                if (server->exited()) return true;
                if (!pathExists(socket) || !ours()) return false;
                Display* probe = XOpenDisplay((":" + std::to_string(n)).c_str());
                if (probe) XCloseDisplay(probe);
                return probe != nullptr;
            });
            if (ready && !server->exited() && ours()) {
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

inline int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// A rectangle of the screen as an image.
inline QImage grab(Display* display, int x, int y, int width, int height) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage out(width, height, QImage::Format_RGB32);
    for (int j = 0; j < height; ++j) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < width; ++i) {
            const unsigned long p = XGetPixel(image, i, j);
            // A 24-bit TrueColor screen: 8 bits per channel at the masks' places.
            line[i] = qRgb(static_cast<int>((p & image->red_mask) >> 16),
                           static_cast<int>((p & image->green_mask) >> 8), static_cast<int>(p & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}

inline QImage grabScreen(Display* display) {
    XWindowAttributes a{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &a);
    return grab(display, 0, 0, a.width, a.height);
}

}  // namespace qv::ui::testing
