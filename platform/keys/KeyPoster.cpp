#include "platform/keys/KeyPoster.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cstdlib>

#include "platform/keys/KeyCodeMap.h"
#include "platform/log/SystemLog.h"

namespace qv::keys {
namespace {

// Nothing to post to; said once in the log, then silent.
class NullKeyPoster final : public KeyPoster {
public:
    void post(std::uint16_t, std::uint64_t, bool) override {}
};

// Stored modifier bits and the X keys that stand for them, pressed in this
// order and released in reverse.
constexpr std::array<std::pair<std::uint64_t, KeySym>, 4> kModifierKeys{{
    {kShiftFlag, XK_Shift_L},
    {kControlFlag, XK_Control_L},
    {kOptionFlag, XK_Alt_L},
    {kCommandFlag, XK_Super_L},
}};

class XTestKeyPoster final : public KeyPoster {
public:
    explicit XTestKeyPoster(Display* display) : display_(display) {}
    ~XTestKeyPoster() override { XCloseDisplay(display_); }
    XTestKeyPoster(const XTestKeyPoster&) = delete;
    XTestKeyPoster& operator=(const XTestKeyPoster&) = delete;

    void post(std::uint16_t keyCode, std::uint64_t flags, bool down) override {
        const auto keysym = keysymForKeyCode(keyCode);
        if (!keysym) return;
        // The engine and the delayed key-ups post from different threads;
        // one connection, so one at a time.
        std::lock_guard lock(lock_);
        const KeyCode key = XKeysymToKeycode(display_, *keysym);
        if (key == 0) return;  // the layout has no key for it
        // X has no per-event modifier flags: hold the modifiers around the key.
        for (const auto& [bit, sym] : kModifierKeys)
            if (flags & bit) fakeKey(sym, true);
        XTestFakeKeyEvent(display_, key, down ? True : False, CurrentTime);
        if (!down)
            for (auto it = kModifierKeys.rbegin(); it != kModifierKeys.rend(); ++it)
                if (flags & it->first) fakeKey(it->second, false);
        // A round trip: the keys are down (or up) when post returns.
        XSync(display_, False);
    }

private:
    void fakeKey(KeySym sym, bool down) {
        if (const KeyCode code = XKeysymToKeycode(display_, sym))
            XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    }

    std::mutex lock_;
    Display* display_;
};

}  // namespace

std::shared_ptr<KeyPoster> makeXTestKeyPoster(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_shared<XTestKeyPoster>(display);
}

std::shared_ptr<KeyPoster> systemKeyPoster() {
    static const std::shared_ptr<KeyPoster> poster = []() -> std::shared_ptr<KeyPoster> {
        const char* display = std::getenv("DISPLAY");
        if (display && *display)
            if (auto xtest = makeXTestKeyPoster(display)) return xtest;
        SystemLog("com.quorvane", "keys")
            .notice("No X display with the XTest extension; keystrokes will not be posted");
        return std::make_shared<NullKeyPoster>();
    }();
    return poster;
}

}  // namespace qv::keys
