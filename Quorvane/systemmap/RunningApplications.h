// RunningApplications: what the loop diagnosis asks of the desktop about
// other programs — the running applications (bundle identifier and shown
// name, either of which may be missing) and whether an application is
// installed, by bundle identifier.
//
// Linux desktops name programs by executable or desktop-file id, never by a
// reverse-DNS bundle identifier, so the implementation here knows none: a
// running program without an identifier could never match a known
// workstation or an endpoint owner, and it lists none at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    bool operator==(const RunningApplication&) const = default;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // In the desktop's own order.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // Whether the desktop can locate the application with this identifier.
    virtual bool isInstalled(const std::string& bundleIdentifier) const = 0;

    // The desktop of this process (LinuxRunningApplications).
    static const RunningApplications& system();
};

class LinuxRunningApplications final : public RunningApplications {
public:
    std::vector<RunningApplication> runningApplications() const override { return {}; }
    bool isInstalled(const std::string&) const override { return false; }
};

}  // namespace qv
