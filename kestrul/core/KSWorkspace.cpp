/*
 * Answers the helper's questions about the main application through the app registry and starts
 * that application on request. The running check and the activation go by bundle identifier, while
 * a launch needs a path, which the locator works out from the helper's own bundle path. Activation
 * and posts share one notification center, held by reference, so it must outlive the workspace.
 */
#include "kestrul/core/KSWorkspace.h"

#include "kestrul/core/MainApplicationLocator.h"
#include "platform/apps/AppRegistry.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace qv::kestrul {

namespace {

class SystemWorkspace final : public KSWorkspace {
public:
    SystemWorkspace(notify::DistributedNotificationCenter& center, std::string helperBundle)
        : center_(center), helperBundle_(std::move(helperBundle)) {}

    bool isMainApplicationRunning() override { return registry_.isRunning(std::string(kMainBundleIdentifier)); }

    void activateMainApplication() override {
        (void)apps::AppRegistry::activate(std::string(kMainBundleIdentifier), center_);
    }

    bool launchMainApplication() override {
        if (const auto bundle = locateMainApplication(helperBundle_))
            return apps::AppRegistry::launch(*bundle, kMainExecutableName).ok();
        // Tried only when no main bundle encloses the helper. A bundle that is found but fails to
        // start has already returned false.
        if (const auto program = installedMainExecutable(helperBundle_))
            return apps::spawnDetached(*program).ok();
        return false;
    }

    void post(const std::string& name, std::optional<std::string> object) override {
        (void)center_.post(name, std::move(object));
    }

private:
    notify::DistributedNotificationCenter& center_;
    std::string helperBundle_;
    apps::AppRegistry registry_;
};

}  // namespace

std::unique_ptr<KSWorkspace> makeSystemWorkspace(notify::DistributedNotificationCenter& center,
                                                 std::string helperBundlePath) {
    return std::make_unique<SystemWorkspace>(center, std::move(helperBundlePath));
}

}  // namespace qv::kestrul
