// KeyPoster: posts synthesised key presses to the desktop, as a user's
// keyboard would. Key codes are the ANSI virtual key codes that saved
// configurations store; modifier flags use the stored mask bits below.
//
// systemKeyPoster() uses XTest on the X display named by DISPLAY. Without a
// display it is a silent no-op that logs one diagnostic, so a headless run
// never fails because keystrokes cannot be delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/HostClock.h"

namespace qv::keys {

inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;    // Alt
inline constexpr std::uint64_t kCommandFlag = 0x100000;  // Super

class KeyPoster {
public:
    virtual ~KeyPoster() = default;
    // One key-down or key-up of `keyCode` with the modifiers in `flags` held.
    // Unknown key codes are skipped. Any thread.
    virtual void post(std::uint16_t keyCode, std::uint64_t flags, bool down) = 0;
};

// The process's poster: XTest when the display opens, else the no-op.
std::shared_ptr<KeyPoster> systemKeyPoster();
// An XTest poster on the named display; null when it cannot be opened or
// lacks the XTest extension.
std::shared_ptr<KeyPoster> makeXTestKeyPoster(const std::string& displayName);

// Records what would be posted, with the host time of each post. For tests.
class RecordingKeyPoster final : public KeyPoster {
public:
    struct Event {
        std::uint16_t keyCode = 0;
        std::uint64_t flags = 0;
        bool down = false;
        clock::HostTime time = 0;
        bool operator==(const Event&) const = default;
    };
    void post(std::uint16_t keyCode, std::uint64_t flags, bool down) override {
        std::lock_guard lock(lock_);
        events_.push_back({keyCode, flags, down, clock::hostTimeNow()});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

}  // namespace qv::keys
