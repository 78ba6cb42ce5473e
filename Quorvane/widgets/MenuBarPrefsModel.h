// The rules of the Menu Bar section, free of Qt: the section's view state, its
// load from the suite shared with the tray helper, and every user change with
// the writes and the settings-changed notification it makes. All keys live in
// the shared suite; the helper re-reads them when the notification arrives.
//
// Device names come from outside (MIDI endpoints): they are only ever shown as
// plain text and stored as given.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/widgets/PrefsServices.h"

namespace qv::widgets {

class MenuBarPrefsModel {
public:
    static constexpr std::size_t maxMonitorInputs = 4;
    static constexpr const char* kEnabledKey = "KSEnabled";
    static constexpr const char* kWatchedSourcesKey = "KSWatchedSources";
    static constexpr const char* kLiveSourcesKey = "KSLiveSources";
    static constexpr const char* kWatchedDestinationsKey = "KSWatchedDestinations";
    static constexpr const char* kPillsModeKey = "KSGlobalPillsMode";
    static constexpr const char* kLaunchAtLoginKey = "KSLaunchAtLoginEnabled";
    static constexpr const char* kSourceIconsKey = "KSSourceIcons";

    // The services are resolved; `shared` is where every key is read and written.
    explicit MenuBarPrefsModel(const PrefsServices& services);

    // Reads the switches and lists from the suite and the endpoint names from
    // the MIDI system. Changes nothing and notifies nothing.
    void load();
    // The Enable switch: seeds a first watched input when nothing is watched,
    // stores KSEnabled, starts or stops the helper, sends "kestrul_toggled".
    void setEnabled(bool enabled);
    void setPillsMode(bool on);
    void setLaunchAtLogin(bool on);
    // Writes the three name lists and posts the notification.
    void persistLists();

    // A present input's "Monitor" and "Live" checkboxes and an output's toggle.
    void setMonitored(const std::string& name, bool on);
    void setLive(const std::string& name, bool on);
    void setWatchedDestination(const std::string& name, bool on);
    // An offline device's rows: any click forgets it.
    void removeSource(const std::string& name);
    void removeDestination(const std::string& name);

    // Watched or live inputs, and watched outputs, that are not connected now,
    // in ascending order.
    std::vector<std::string> offlineSources() const;
    std::vector<std::string> offlineDestinations() const;
    // A present input's "Monitor": off while four others are watched.
    bool canMonitor(const std::string& name) const;

    // The "text" of a device key's label ("in:<name>", "out:<name>"), or "".
    std::string iconText(const std::string& deviceKey) const;
    // Keeps the first four graphemes of `text` as the key's label.
    void setIconText(const std::string& deviceKey, std::string_view text);

    // The default label of a device ("Nova Keys 49" gives "NV49").
    static std::string abbreviatedDeviceName(std::string_view displayName);

    bool isEnabled() const { return isEnabled_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    bool pillsMode() const { return pillsMode_; }
    const std::vector<std::string>& sources() const { return sources_; }
    const std::vector<std::string>& destinations() const { return destinations_; }
    const std::set<std::string>& watchedSources() const { return watchedSources_; }
    const std::set<std::string>& liveSources() const { return liveSources_; }
    const std::set<std::string>& watchedDestinations() const { return watchedDestinations_; }
    int labelVersion() const { return labelVersion_; }

private:
    PrefsServices services_;
    bool isEnabled_ = false;
    bool launchAtLogin_ = false;
    bool pillsMode_ = true;
    std::vector<std::string> sources_;
    std::vector<std::string> destinations_;
    std::set<std::string> watchedSources_;
    std::set<std::string> liveSources_;
    std::set<std::string> watchedDestinations_;
    int labelVersion_ = 0;
};

}  // namespace qv::widgets
