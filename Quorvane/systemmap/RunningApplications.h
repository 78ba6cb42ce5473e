// RunningApplications: what the loop diagnosis asks of the desktop about
// other programs — the running applications (identifier and shown name,
// either of which may be missing, and the process) and whether an
// application is installed, by identifier.
//
// Linux desktops name programs by desktop-entry id and executable rather than
// by a reverse-DNS bundle identifier. LinuxRunningApplications reads the
// running programs from /proc (executable, else the command line's first
// word) and the installed ones from the XDG desktop entries
// (applications/*.desktop below the user's data folder and $XDG_DATA_DIRS).
// A program of the known music programs' table (LoopDiagnostic::knownDAWs,
// by its Linux desktop ids and executables) is reported under the table's
// identifier and name; any other under its desktop id and Name, else its
// executable's name.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    pid_t pid = 0;  // 0: unknown
    bool operator==(const RunningApplication&) const = default;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // In the desktop's own order.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // Whether the desktop can locate the application with this identifier.
    virtual bool isInstalled(const std::string& bundleIdentifier) const = 0;
    // Those of the identifiers that are installed, in their order. A desktop
    // answers all of them from one look (by default: one isInstalled each).
    virtual std::vector<std::string> installedAmong(const std::vector<std::string>& bundleIdentifiers) const;

    // The desktop of this process (LinuxRunningApplications).
    static const RunningApplications& system();
};

class LinuxRunningApplications final : public RunningApplications {
public:
    struct Folders {
        std::string proc = "/proc";
        // Folders holding desktop entries, most important first; empty: the
        // user's data folder's and $XDG_DATA_DIRS' (else /usr/local/share,
        // /usr/share) applications folders.
        std::vector<std::string> applications;
        // Only processes of this user are listed; -1: the effective user.
        long uid = -1;
    };
    LinuxRunningApplications() : LinuxRunningApplications(Folders{}) {}
    explicit LinuxRunningApplications(Folders folders);

    // In process-id order.
    std::vector<RunningApplication> runningApplications() const override;
    // A known program is installed when one of its desktop entries is (and is
    // not hidden); any other identifier names a desktop entry itself.
    bool isInstalled(const std::string& bundleIdentifier) const override;
    // Reads the desktop entries once for all of them: the list of known
    // programs is long, and it is asked again whenever MIDI endpoints change.
    std::vector<std::string> installedAmong(const std::vector<std::string>& bundleIdentifiers) const override;

private:
    Folders folders_;
};

}  // namespace qv
