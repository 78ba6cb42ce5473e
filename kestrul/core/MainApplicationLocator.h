// locateMainApplication: finds the main application's bundle from the
// helper's own, which ships inside it at Contents/Helpers/kestrul.app.
// A bundle on Linux is a folder named "<name>.app"; the helper's bundle is the
// nearest such folder above its executable, else the executable's folder.
// An installed helper finds the main program by the install's layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::kestrul {

inline constexpr std::string_view kMainBundleFileName = "Quorvane.app";
inline constexpr std::string_view kMainBundleIdentifier = "com.velmorra.Quorvane";

// The path of "Quorvane.app" that holds the helper's bundle, or none. Looks
// three levels up first, then climbs: the helper's bundle and its seven
// nearest ancestors. Pure: it only takes paths apart; names compare exactly.
std::optional<std::string> locateMainApplication(std::string_view helperBundlePath);

// Installed the Linux way the helper lies in <prefix>/libexec/quorvane (or
// <prefix>/lib/quorvane), its folder standing for its bundle: the main
// program is then <prefix>/bin/quorvane. None for any other folder.
std::optional<std::string> installedMainExecutable(std::string_view helperFolder);

// The helper's bundle as above, for an executable path.
std::string bundlePathForExecutable(std::string_view executablePath);
// The running program's bundle (from /proc/self/exe); empty when unreadable.
std::string currentBundlePath();

}  // namespace qv::kestrul
