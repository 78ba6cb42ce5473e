// AppRegistry: which of our programs run, and asking them to come forward,
// start or stop. A running program registers under its bundle id by holding
// a write lock on "<bundle id>.pid" in a per-user 0700 folder of the runtime
// directory, the file holding its pid; the lock ends with the process, so a
// crashed program never looks alive. Bundles are folders "<Name>.app" with the
// executable at Contents/MacOS/<executable>.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace qv::notify {
class DistributedNotificationCenter;
}

namespace qv::apps {

// Posted with the bundle id as the object: the program with that id comes forward.
inline constexpr const char* kActivateNotification = "com.velmorra.quorvane.activateApplication";

// Held for as long as the program counts as running; releasing unregisters.
class AppRegistration {
public:
    AppRegistration() = default;
    AppRegistration(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~AppRegistration();
    AppRegistration(AppRegistration&& o) noexcept;
    AppRegistration& operator=(AppRegistration&& o) noexcept;
    AppRegistration(const AppRegistration&) = delete;
    AppRegistration& operator=(const AppRegistration&) = delete;
    bool isHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// Starts `program` with `arguments` detached (a session of its own, default
// signals, no standard input), without a shell; it is reaped when it ends.
Result<pid_t> spawnDetached(const std::string& program, const std::vector<std::string>& arguments = {});

class AppRegistry {
public:
    static constexpr int kAlreadyRunning = 1;
    // $XDG_RUNTIME_DIR/quorvane/apps, else /tmp/quorvane-<uid>/apps.
    static Result<std::string> defaultDirectory();
    // Over the default folder (created on first use).
    AppRegistry();
    explicit AppRegistry(std::string directory);

    // Letters, digits, '.', '-' and '_' only, so an id is always one file name.
    static bool isValidBundleId(const std::string& bundleId);

    // Fails when another process of that id holds the registration (error
    // code kAlreadyRunning), or the folder or file cannot be used.
    Result<AppRegistration> registerRunning(const std::string& bundleId) const;
    bool isRunning(const std::string& bundleId) const;
    // The pid of the running program of that id, or none.
    std::optional<pid_t> runningPid(const std::string& bundleId) const;

    // Asks the running program to come forward; it listens for kActivateNotification.
    static Status activate(const std::string& bundleId, notify::DistributedNotificationCenter& center);
    // Starts <bundle>/Contents/MacOS/<executable> detached, without a shell.
    static Result<pid_t> launch(const std::string& bundlePath, const std::string& executableName,
                                const std::vector<std::string>& arguments = {});
    // SIGTERM to the registered program, only when it runs as our user.
    Status terminate(const std::string& bundleId) const;

    const std::string& directory() const { return directory_; }

private:
    Result<std::string> pathFor(const std::string& bundleId) const;
    std::string directory_;
};

}  // namespace qv::apps
