// DriverInstaller: keeps the user's "MIDI Drivers" folder holding exactly the
// version of the driver plug-in that the application carries.
//
// Driver bundle layout (the driver host reads the same):
//   QVDriver.plugin/            a folder; entries whose names start with "."
//                               are never bundles (the installer stages there)
//     manifest.json             {"identifier": "com.velmorra.QVDriver",
//                                "version": "<short version string>",
//                                "module": "QVDriver.so"}
//     QVDriver.so               the shared object named by "module", a plain
//                               file name inside the bundle
//
// Domains, searched in this order, each with a "MIDI Drivers" folder under its
// root: system /usr/lib/quorvane, local /usr/local/lib/quorvane, network (none
// on Linux: skipped), user $XDG_DATA_HOME/quorvane. Only the user's folder is
// written. Versions are compared as strings: any difference replaces.
#pragma once

#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kDriverInstallerErrorDomain = "com.velmorra.Quorvane";
// File-system errors keep their errno code in this domain.
inline constexpr const char* kFileSystemErrorDomain = "posix";
inline constexpr const char* kDriverBundleIdentifier = "com.velmorra.QVDriver";
inline constexpr const char* kDriverBundleName = "QVDriver.plugin";
inline constexpr const char* kDriverManifestName = "manifest.json";
inline constexpr const char* kMIDIDriversFolderName = "MIDI Drivers";

struct DriverInstallError {
    std::string domain;
    int code = 0;
    std::string failureReason;
    bool operator==(const DriverInstallError&) const = default;
};
// No error on success.
using DriverInstallStatus = std::optional<DriverInstallError>;

enum class DriverDomain { system, local, network, user };

struct DriverInstallerRoots {
    // Root folder of each domain; none: the domain has no folder.
    std::optional<std::string> system;
    std::optional<std::string> local;
    std::optional<std::string> network;
    std::optional<std::string> user;
    // The application's built-in plug-ins folder, holding QVDriver.plugin.
    std::optional<std::string> appPlugIns;

    // The Linux folders above; the application's plug-ins as appPlugInsFor
    // finds them from the running program.
    static DriverInstallerRoots standard();
    // The plug-ins folder of the program at `executable`: installed,
    // <prefix>/lib/quorvane/PlugIns (the program in <prefix>/bin); in the
    // build folder's bundle, Contents/PlugIns beside Contents/MacOS. The first
    // that holds QVDriver.plugin, else the installed one.
    static std::string appPlugInsFor(const std::string& executable);
    bool operator==(const DriverInstallerRoots&) const = default;
};

struct InstalledDriverPlugIn {
    bool installed = false;
    std::optional<std::string> path;
    std::optional<std::string> version;  // none when unreadable
    bool operator==(const InstalledDriverPlugIn&) const = default;
};

struct AppDriverPlugIn {
    std::string path;
    std::string version;
    bool operator==(const AppDriverPlugIn&) const = default;
};

class DriverInstaller {
public:
    explicit DriverInstaller(DriverInstallerRoots roots = DriverInstallerRoots::standard());

    // Copies the application's plug-in when none is installed, replaces an
    // installed one of another version, else changes nothing. Returns the
    // first error; on any error the previously installed copy stays.
    DriverInstallStatus installDriverPlugInIfNeeded() const;

    // The first bundle with the driver's identifier, in domain order.
    InstalledDriverPlugIn findInstalledDriverPlugIn() const;
    // Errors 1 (no plug-in), 2 (manifest unreadable), 3 (no version string).
    DriverInstallStatus locateAppDriverPlugIn(AppDriverPlugIn& out) const;
    DriverInstallStatus removeInstalledDriverPlugIn(const std::string& path) const;
    // Copies under a temporary name in the user's folder, then moves it into
    // place; with `replacing`, that installed copy is set aside first and put
    // back if the move fails, and deleted once the new copy is in place.
    DriverInstallStatus copyDriverPlugInToUserMIDIDrivers(
        const std::string& appCopyPath, const std::optional<std::string>& replacing = std::nullopt) const;
    // None when the domain has no folder; `error` (if given) then gets error 5.
    std::optional<std::string> midiDriversFolderURL(DriverDomain domain, DriverInstallStatus* error = nullptr) const;

private:
    DriverInstallerRoots roots_;
};

}  // namespace qv
