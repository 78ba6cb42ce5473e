// KSWorkspace: what the helper asks of the desktop about the main application
// (is it running, bring it forward, start it) and its posts to the other
// programs. An interface, so the shell and the status item test with a fake.
// Failures are not reported: the helper ignores them.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qv::notify {
class DistributedNotificationCenter;
}

namespace qv::kestrul {

inline constexpr const char* kHelperBundleIdentifier = "com.velmorra.kestrul";
inline constexpr const char* kMainExecutableName = "quorvane";

class KSWorkspace {
public:
    virtual ~KSWorkspace() = default;
    virtual bool isMainApplicationRunning() = 0;
    virtual void activateMainApplication() = 0;
    // Finds the main bundle from the helper's and starts it; false when it is
    // not found or does not start.
    virtual bool launchMainApplication() = 0;
    // A distributed notification, delivered at once.
    virtual void post(const std::string& name, std::optional<std::string> object = std::nullopt) = 0;
};

// Over the app registry, the distributed centre and the helper's own bundle path.
std::unique_ptr<KSWorkspace> makeSystemWorkspace(notify::DistributedNotificationCenter& center,
                                                 std::string helperBundlePath);

}  // namespace qv::kestrul
