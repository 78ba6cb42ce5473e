#include "platform/keys/KeyPoster.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/keys/KeyCodeMap.h"

// Last: Xlib's macros (None, Bool, Status) collide with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace qv::keys {
namespace {

TEST(KeyCodeMap, MapsAnsiPositionsToUsKeysyms) {
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {
        {0, XK_a}, {6, XK_z}, {12, XK_q}, {18, XK_1}, {29, XK_0}, {36, XK_Return},
        {49, XK_space}, {53, XK_Escape}, {122, XK_F1}, {123, XK_Left}, {126, XK_Up},
    };
    for (const auto& [code, keysym] : cases) EXPECT_EQ(keysymForKeyCode(code), keysym) << code;
    EXPECT_FALSE(keysymForKeyCode(63));  // Fn has no X key
    EXPECT_FALSE(keysymForKeyCode(500));
}

TEST(KeyPoster, NoDisplayGivesNoPoster) {
    EXPECT_EQ(makeXTestKeyPoster(":4093.7"), nullptr);
}

// An Xvfb server of the test's own on a free display number.
class Xvfb {
public:
    Xvfb() {
        for (int number = 97; number < 120 && pid_ <= 0; ++number) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            if (access(lock.c_str(), F_OK) == 0) continue;
            name_ = ":" + std::to_string(number);
            pid_ = fork();
            if (pid_ == 0) {
                execlp("Xvfb", "Xvfb", name_.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            // Poll for the server coming up; it is a start-up wait, not a timed behaviour.
            for (int i = 0; i < 100; ++i) {
                if (Display* d = XOpenDisplay(name_.c_str())) {
                    XCloseDisplay(d);
                    return;
                }
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            stop();
        }
    }
    ~Xvfb() { stop(); }
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

private:
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    pid_t pid_ = -1;
    std::string name_;
};

bool isDown(Display* display, KeySym sym) {
    char keys[32];
    XQueryKeymap(display, keys);
    const KeyCode code = XKeysymToKeycode(display, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8)));
}

TEST(KeyPoster, PostsKeyWithModifiersThroughXTest) {
    Xvfb server;
    if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
    auto poster = makeXTestKeyPoster(server.name());
    ASSERT_NE(poster, nullptr);
    Display* observer = XOpenDisplay(server.name().c_str());
    ASSERT_NE(observer, nullptr);

    poster->post(0, kShiftFlag | kControlFlag, true);  // shift-control-A down
    XSync(observer, 0);
    EXPECT_TRUE(isDown(observer, XK_a));
    EXPECT_TRUE(isDown(observer, XK_Shift_L));
    EXPECT_TRUE(isDown(observer, XK_Control_L));
    EXPECT_FALSE(isDown(observer, XK_Alt_L));

    poster->post(0, kShiftFlag | kControlFlag, false);
    XSync(observer, 0);
    EXPECT_FALSE(isDown(observer, XK_a));
    EXPECT_FALSE(isDown(observer, XK_Shift_L));
    EXPECT_FALSE(isDown(observer, XK_Control_L));
    XCloseDisplay(observer);
}

}  // namespace
}  // namespace qv::keys
