// KSSettings: the helper's access to the settings the main application writes
// into the shared suite "group.com.velmorra.quorvane". The helper keeps no
// copies and never writes: every read goes to the defaults object when it is
// made, and synchronize() takes up the application's writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class Defaults;
}

namespace qv::kestrul {

inline constexpr std::string_view kSuiteName = "group.com.velmorra.quorvane";
inline constexpr std::string_view kWatchedSourcesKey = "KSWatchedSources";
inline constexpr std::string_view kLiveSourcesKey = "KSLiveSources";
inline constexpr std::string_view kWatchedDestinationsKey = "KSWatchedDestinations";
inline constexpr std::string_view kLaunchAtLoginKey = "KSLaunchAtLoginEnabled";
inline constexpr std::string_view kGlobalPillsModeKey = "KSGlobalPillsMode";
// In-process notification name; nothing posts it, the status item listens.
inline constexpr std::string_view kIconConfigChangedNotification = "KSIconConfigChanged";

// A device's icon record with the defaults filled in.
struct KSIconConfig {
    std::string mode = "text";
    std::string symbol = "dot.radiowaves.right";
    std::string text;
    bool operator==(const KSIconConfig&) const = default;
};

class KSSettings {
public:
    // The process's instance over the shared suite, made once (thread-safe).
    static KSSettings& shared();
    // The shared suite, or the standard defaults when it cannot be opened.
    static std::shared_ptr<Defaults> openSharedSuite();

    explicit KSSettings(std::shared_ptr<Defaults> defaults);

    Defaults& defaults() const { return *defaults_; }
    const std::shared_ptr<Defaults>& defaultsPointer() const { return defaults_; }
    const std::string& iconKey() const { return iconKey_; }

    // Rereads the suite when another process replaced it.
    void synchronize();

    // A name list sorted and without repeats; a value that is not a list of strings is empty.
    std::vector<std::string> nameList(std::string_view key) const;
    std::vector<std::string> watchedSources() const { return nameList(kWatchedSourcesKey); }
    std::vector<std::string> liveSources() const { return nameList(kLiveSourcesKey); }
    std::vector<std::string> watchedDestinations() const { return nameList(kWatchedDestinationsKey); }
    // True when absent.
    bool launchAtLoginEnabled() const;
    // True when absent.
    bool globalPillsMode() const;
    // A record of the wrong shape anywhere in the icon dictionary gives every device the defaults.
    KSIconConfig iconConfig(std::string_view deviceKey) const;

private:
    std::shared_ptr<Defaults> defaults_;
    std::string iconKey_ = "KSSourceIcons";
};

}  // namespace qv::kestrul
