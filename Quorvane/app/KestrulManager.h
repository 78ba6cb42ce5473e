// KestrulManager: the application's side of the tray helper. Whether it is
// switched on (`KSEnabled` in the suite shared with it, absent = on), starting
// it detached and stopping it politely, the MIDI endpoint names for its
// settings, and a first watched source for a fresh installation.
//
// The helper is the `kestrul` program shipped with ours: in its bundle at
// Contents/Helpers/kestrul.app next to our Contents/MacOS, beside our
// executable, or in ../libexec/quorvane/; never looked up on PATH. It counts
// as running when a process of our user has that very file as its executable
// and belongs to our desktop session (the same display, and the same login
// session where both name one): a helper of another session of the same user,
// on another display, is neither counted nor stopped. The helper this program
// started is always ours.
//
// All operations are static and run on the main thread, as their callers (the
// views) do. Tests swap the services.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class Defaults;
}
namespace qv::midi {
class MidiBackend;
}

namespace qv::app {

class KestrulManager {
public:
    static constexpr const char* kEnabledKey = "KSEnabled";
    static constexpr const char* kWatchedSourcesKey = "KSWatchedSources";
    static constexpr const char* kWatchedDestinationsKey = "KSWatchedDestinations";
    static constexpr const char* kHelperBundleIdentifier = "com.velmorra.kestrul";

    struct Services {
        std::shared_ptr<Defaults> suite;             // null: the shared suite
        std::shared_ptr<midi::MidiBackend> backend;  // null: the process's MIDI back end
        std::function<void()> postSettingsChanged;   // null: the distributed notification
        std::optional<std::string> ourExecutable;    // null: /proc/self/exe
    };
    // Replaces the services (tests); the defaults come back with an empty set.
    static void setServices(Services services);

    static bool isEnabled();
    static void launchHelper();
    static void terminateHelper();
    static bool isHelperRunning();
    static void seedWatchedSourcesIfEmpty();
    static std::vector<std::string> sourceNames();
    static std::vector<std::string> destinationNames();

    // The helper's program for our executable's path: the first candidate
    // that `isProgram` accepts, or none.
    static std::optional<std::string> helperExecutable(std::string_view ourExecutable,
                                                       const std::function<bool(const std::string&)>& isProgram);
    // The processes of our user whose executable is `program`, in /proc order.
    static std::vector<pid_t> processesRunning(const std::string& program);

    // What places a process in a desktop session: its environment's
    // XDG_SESSION_ID, DISPLAY and WAYLAND_DISPLAY.
    struct DesktopSession {
        std::string sessionId;
        std::string display;
        std::string waylandDisplay;
        bool operator==(const DesktopSession&) const = default;
    };
    // The same displays, and the same login session unless one names none.
    static bool isSameSession(const DesktopSession& a, const DesktopSession& b);
    // Ours, from our environment; another process's from /proc (none when unreadable).
    static DesktopSession currentSession();
    static std::optional<DesktopSession> sessionOf(pid_t pid);
    // The helpers of `program` that belong to us: the one we started, and
    // those of our desktop session.
    static std::vector<pid_t> helpersOfThisSession(const std::string& program);
};

}  // namespace qv::app
