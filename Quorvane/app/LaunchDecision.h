// LaunchDecision: which window the start-up shows, the welcome window or
// What's New, from the previous run's version and the launch flags. Pure, so
// every case is a table row in the tests; the presenter runs it 0.5 s after
// the launch set-up on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class Defaults;
}
namespace qv::ui {
class Scheduler;
}

namespace qv::app {

// A dotted version ("1.4.2"): trimmed, every piece decimal digits that fit,
// trailing zero components dropped (keeping one). None when it does not parse
// ("", "1..2", "1.2b3").
std::optional<std::vector<std::uint64_t>> parseDottedVersion(std::string_view text);
// Component by component, a missing one counting as 0: <0, 0 or >0.
int compareVersions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

enum class LaunchWindow { none, welcome, whatsNew };

struct LaunchDecisionInputs {
    std::string runningVersion;
    std::string lastKnownVersion;  // empty when absent
    bool whatsNewSeenForRunning = false;
    bool showWhatsNewArgument = false;
    bool showWelcomeArgument = false;
    bool welcomeSeen = false;
};

LaunchWindow decideLaunchWindow(const LaunchDecisionInputs& inputs);

// The defaults keys the decision reads and the presentations write.
inline constexpr const char* kLastKnownVersionKey = "lastKnownVersion";
inline constexpr const char* kWelcomeSeenKey = "welcomeSeen_v2";
inline constexpr const char* kGlobalDeviceIDKey = "globalDeviceID";
std::string whatsNewSeenKey(std::string_view version);

// Reads the inputs from the defaults and the process's arguments (each flag
// must match a whole argument).
LaunchDecisionInputs readLaunchDecisionInputs(const Defaults& defaults, std::string runningVersion,
                                              const std::vector<std::string>& arguments);

// Shows the two windows; the other windows' issues fill these in.
struct LaunchWindowPresenter {
    std::function<void()> showWelcome;
    // Makes What's New key and brings it to the front, activating the application.
    std::function<void()> showWhatsNew;
};

// When a window is due, schedules it `kLaunchWindowDelay` seconds later: it
// is shown and its flag (welcomeSeen_v2, or whatsNewSeen_ with the running
// version) set to true.
inline constexpr double kLaunchWindowDelay = 0.5;
LaunchWindow scheduleLaunchWindow(const LaunchDecisionInputs& inputs, ui::Scheduler& scheduler,
                                  std::shared_ptr<Defaults> defaults, LaunchWindowPresenter presenter);

// The installation's identity: `globalDeviceID`, created on first use as a
// random UUID's 32 lower-case hexadecimal digits and kept for good.
std::string globalDeviceID(Defaults& defaults);

}  // namespace qv::app
