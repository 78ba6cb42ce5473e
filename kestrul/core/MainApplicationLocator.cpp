/*
 * Finds the main application, and the helper's own bundle, by taking path strings apart. Paths are
 * first stripped of trailing slashes, then climbed one component at a time with a few small
 * helpers. Only currentBundlePath() asks the system anything, namely where the running executable
 * lies; its result is in the form the two lookups of the main application take.
 */
#include "kestrul/core/MainApplicationLocator.h"

#include <filesystem>
#include <system_error>

namespace qv::kestrul {
namespace {

// Trailing separators do not make an empty last component, as with URLs.
std::string normalized(std::string_view path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string lastComponent(const std::string& path) {
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path without its last component; the root stays the root.
std::string parentOf(const std::string& path) {
    if (path == "/" || path.empty()) return path;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::optional<std::string> locateMainApplication(std::string_view helperBundlePath) {
    const std::string helper = normalized(helperBundlePath);
    if (helper.empty()) return std::nullopt;
    std::string up = helper;
    // From /A/Quorvane.app/Contents/Helpers/kestrul.app the steps give Helpers, Contents and
    // Quorvane.app. A shorter path simply stays at the root.
    for (int i = 0; i < 3; ++i) up = parentOf(up);
    if (lastComponent(up) == kMainBundleFileName) return up;

    std::string current = helper;
    for (int i = 0; i < 8; ++i) {
        if (lastComponent(current) == kMainBundleFileName) return current;  // its extension is then "app"
        const std::string parent = parentOf(current);
        // parentOf() returns "/" and "." unchanged, so this ends the climb for absolute and
        // relative paths alike.
        if (parent == current) return std::nullopt;
        current = parent;
    }
    return std::nullopt;
}

std::optional<std::string> installedMainExecutable(std::string_view helperFolder) {
    const std::string folder = normalized(helperFolder);
    if (lastComponent(folder) != "quorvane") return std::nullopt;
    const std::string parent = parentOf(folder);
    const std::string kind = lastComponent(parent);
    if (kind != "libexec" && kind != "lib") return std::nullopt;
    const std::string prefix = parentOf(parent);
    // A root prefix is dropped, since joining it as it is would give "//bin/quorvane".
    return (prefix == "/" ? std::string() : prefix) + "/bin/quorvane";
}

std::string bundlePathForExecutable(std::string_view executablePath) {
    const std::string exe = normalized(executablePath);
    const std::string folder = parentOf(exe);
    for (std::string current = folder;;) {
        const std::string name = lastComponent(current);
        // The length test keeps a folder named just ".app" from passing as a bundle.
        if (name.size() > 4 && name.ends_with(".app")) return current;
        const std::string parent = parentOf(current);
        if (parent == current) break;
        current = parent;
    }
    return folder;
}

std::string currentBundlePath() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // The empty result makes both lookups of the main application return none.
    if (error) return {};
    return bundlePathForExecutable(exe.string());
}

}  // namespace qv::kestrul
