// DriverHost: loads driver plug-ins into the built-in MIDI server, as the
// system's MIDI server does. It looks for "<name>.plugin" bundles in the
// "MIDI Drivers" folder of each root, loads the module the bundle's
// manifest names, creates the driver on a host thread of its own (whose run
// loop the driver serves its ports on), and, while a driver has monitoring
// on, hands it every packet list any client sends to any destination.
//
// Only the built-in server hosts drivers; with the ALSA back end there is none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace qv::midi {

class MidiServer;

class DriverHost {
public:
    struct LoadedDriver {
        std::string bundlePath;
        std::string identifier;
        std::string version;
        bool operator==(const LoadedDriver&) const = default;
    };

    // The roots searched by default, most specific first: the user's
    // ($XDG_DATA_HOME/quorvane), the local (/usr/local/lib/quorvane) and the
    // system's (/usr/lib/quorvane). Drivers live in "<root>/MIDI Drivers/".
    static std::vector<std::string> defaultRoots();
    static std::string driversFolder(const std::string& root);

    // Loads every driver found; a bundle that fails to load is skipped and
    // listed in loadErrors(). Fails only when the host thread cannot start.
    static Result<std::unique_ptr<DriverHost>> start(std::shared_ptr<MidiServer> server,
                                                     std::vector<std::string> roots = defaultRoots());
    // Stops and releases every driver on the host thread.
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    std::vector<LoadedDriver> drivers() const;
    std::vector<Error> loadErrors() const;
    // Whether any driver has monitoring on.
    bool monitoringEnabled() const;
    // Live driver instances registered with their factories.
    int factoryInstanceCount() const;

    struct Impl;

private:
    explicit DriverHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::midi
