/*
 * Tests the key code table directly and the XTest poster against a private Xvfb server. The
 * server's constructor blocks until a display number arrives or startup fails, and the posting
 * test is skipped in the latter case. Posted keys are checked through a second connection, which
 * reads the key state held by the server.
 */
#include "platform/keys/KeyPoster.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// An Xvfb server of the test's own; it picks a free display number itself
// (-displayfd), so parallel tests never share or race for one.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // pipe sets no close-on-exec flag, so the write end stays open across exec under this
            // same number.
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24",
                   static_cast<char*>(nullptr));
            // Reached when exec fails. _exit leaves without running the exit handlers the child
            // inherited from the test process.
            _exit(127);
        }
        // The parent must drop its write end, or the read below would never see end of file when
        // the child dies without writing.
        close(fds[1]);
        std::string number;
        char c;
        // Xvfb writes the number once it accepts connections.
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // No number means fork failed or the child ended early; stop reaps any child and makes
        // running() false.
        if (number.empty()) {
            stop();
            return;
        }
        name_ = ":" + number;
    }
    ~Xvfb() { stop(); }
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

private:
    void stop() {
        // The guard matters: kill with -1 would signal every process this user may signal.
        // Resetting pid_ below also makes a second call harmless.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    pid_t pid_ = -1;
    std::string name_;
};

// The keymap holds one bit per keycode, 256 in all: keycode 38 is bit 6 of byte 4.
bool isDown(Display* display, KeySym sym) {
    char keys[32];
    XQueryKeymap(display, keys);
    const KeyCode code = XKeysymToKeycode(display, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8)));
}

TEST(KeyPoster, PostsKeyWithModifiersThroughXTest) {
    Xvfb server;
    if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
    // Declared after the server, so it is destroyed first and closes its connection while Xvfb
    // still runs.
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

    // The release needs the same flags, since post lets go of just the modifiers named in them.
    poster->post(0, kShiftFlag | kControlFlag, false);
    XSync(observer, 0);
    EXPECT_FALSE(isDown(observer, XK_a));
    EXPECT_FALSE(isDown(observer, XK_Shift_L));
    EXPECT_FALSE(isDown(observer, XK_Control_L));
    XCloseDisplay(observer);
}

}  // namespace
}  // namespace qv::keys
