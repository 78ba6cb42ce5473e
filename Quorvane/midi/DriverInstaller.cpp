/*
 * Puts the application's driver bundle into the user's folder unless the installed copy found
 * first already has the same version. An installed bundle is recognised by the identifier in its
 * manifest, and the two version strings decide whether to copy. The new copy is built in a hidden
 * folder beside its destination and renamed into place, so an error while copying leaves the
 * installed one as it was. Failures come back as a status holding either one of the installer's
 * own codes or an errno value with the path concerned.
 */
#include "Quorvane/midi/DriverInstaller.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/json/Json.h"
#include "platform/log/SystemLog.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxManifestSize = 64 * 1024;

// The code is the index into the table, so it must lie between 0 and 6. The empty first entry
// keeps code 1 at index 1.
DriverInstallError ours(int code) {
    static constexpr const char* kReasons[] = {
        "",
        "The driver plugin was not found inside the app bundle.",
        "Could not read the driver plugin's info dictionary.",
        "Could not read the driver plugin version.",
        "Could not determine the driver name.",
        "Could not build a URL for the MIDI Drivers folder.",
        "Could not build a destination URL inside the user's MIDI Drivers folder.",
    };
    return {kDriverInstallerErrorDomain, code, kReasons[code]};
}

DriverInstallError fileError(int code, const std::string& what) {
    return {kFileSystemErrorDomain, code, what + ": " + std::strerror(code)};
}
DriverInstallError fileError(const std::error_code& ec, const std::string& what) {
    return {kFileSystemErrorDomain, ec.value(), what + ": " + ec.message()};
}

const SystemLog& installerLog() {
    static const SystemLog log("com.velmorra.quorvane", "DriverInstaller");
    return log;
}

struct Manifest {
    std::optional<std::string> identifier;
    std::optional<std::string> version;
};

// None means that the file could not be read or is not a JSON object. A manifest that merely lacks
// a key still comes back, with that field empty, which is how locateAppDriverPlugIn tells error 2
// from error 3.
std::optional<Manifest> readManifest(const fs::path& bundle) {
    auto bytes = paths::readFile((bundle / kDriverManifestName).string(), kMaxManifestSize);
    if (!bytes) return std::nullopt;
    auto doc = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!doc || !doc->is_object()) return std::nullopt;
    Manifest m;
    if (auto it = doc->find("identifier"); it != doc->end()) m.identifier = json::as<std::string>(*it);
    if (auto it = doc->find("version"); it != doc->end()) m.version = json::as<std::string>(*it);
    return m;
}

// A hidden, unused name in `folder` for staging or setting aside, made as an
// empty folder so that nobody else takes it meanwhile.
std::optional<fs::path> makeHiddenFolder(const fs::path& folder, const std::string& stem, int& err) {
    std::string pattern = (folder / ("." + stem + ".XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        err = errno;
        return std::nullopt;
    }
    return fs::path(buffer.data());
}

// Copies the bundle's contents into the existing folder `to`: folders, plain
// files and symbolic links (as links); anything else is refused.
DriverInstallStatus copyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    if (ec) return fileError(ec, "cannot read " + from.string());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fileError(ec, "cannot read " + from.string());
        // Worked out on the names alone: resolving a link would name what it points to.
        const fs::path target = to / it->path().lexically_relative(from);
        // symlink_status looks at the link itself. With a status that follows links, a link to a
        // file would be copied as that file's contents.
        const auto type = it->symlink_status(ec).type();
        if (ec) return fileError(ec, "cannot read " + it->path().string());
        // The iterator yields a folder before its contents, so the parent of every later target
        // already exists.
        if (type == fs::file_type::directory) {
            fs::create_directory(target, ec);
        } else if (type == fs::file_type::regular) {
            fs::copy_file(it->path(), target, fs::copy_options::none, ec);
        } else if (type == fs::file_type::symlink) {
            fs::copy_symlink(it->path(), target, ec);
        } else {
            return fileError(EINVAL, "cannot copy " + it->path().string() + " (not a file or folder)");
        }
        if (ec) return fileError(ec, "cannot copy " + it->path().string());
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop as if the
    // walk were complete. Without this check a partly read bundle would pass for a full copy.
    if (ec) return fileError(ec, "cannot read " + from.string());
    return std::nullopt;
}

}  // namespace

// Roots that cannot be found stay unset instead of failing here. A missing user root shows up
// later as error 5, a missing plug-ins folder as error 1.
DriverInstallerRoots DriverInstallerRoots::standard() {
    DriverInstallerRoots roots;
    roots.system = "/usr/lib/quorvane";
    roots.local = "/usr/local/lib/quorvane";
    if (auto data = paths::dataHome()) roots.user = *data + "/quorvane";
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) roots.appPlugIns = appPlugInsFor(exe.string());
    return roots;
}

std::string DriverInstallerRoots::appPlugInsFor(const std::string& executable) {
    // Drops the program's name and then its folder: /usr/bin/quorvane gives /usr, and so
    // /usr/lib/quorvane/PlugIns as the installed place.
    const fs::path above = fs::path(executable).parent_path().parent_path();
    const fs::path installed = above / "lib" / "quorvane" / "PlugIns";
    for (const auto& folder : {installed, above / "PlugIns"}) {
        std::error_code ec;
        if (fs::is_directory(folder / kDriverBundleName, ec)) return folder.string();
    }
    return installed.string();
}

DriverInstaller::DriverInstaller(DriverInstallerRoots roots) : roots_(std::move(roots)) {}

std::optional<std::string> DriverInstaller::midiDriversFolderURL(DriverDomain domain,
                                                                 DriverInstallStatus* error) const {
    const std::optional<std::string>* root = nullptr;
    switch (domain) {
        case DriverDomain::system:
            root = &roots_.system;
            break;
        case DriverDomain::local:
            root = &roots_.local;
            break;
        case DriverDomain::network:
            root = &roots_.network;
            break;
        case DriverDomain::user:
            root = &roots_.user;
            break;
    }
    // An empty root counts as unset; joined with the folder name it would give a relative path,
    // resolved against the working directory.
    if (!root || !*root || (*root)->empty()) {
        if (error) *error = ours(5);
        return std::nullopt;
    }
    return (fs::path(**root) / kMIDIDriversFolderName).string();
}

InstalledDriverPlugIn DriverInstaller::findInstalledDriverPlugIn() const {
    for (const auto domain : {DriverDomain::system, DriverDomain::local, DriverDomain::network, DriverDomain::user}) {
        const auto folder = midiDriversFolderURL(domain);
        if (!folder) continue;
        std::error_code ec;
        std::vector<fs::path> bundles;
        // A folder that is missing or cannot be opened sets ec, so the loop body does not run and
        // the search goes on to the next domain.
        for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            // Kept apart from ec, which is part of the loop condition: one entry whose type cannot
            // be read must not end the scan.
            std::error_code typeEc;
            if (it->is_directory(typeEc)) bundles.push_back(it->path());
        }
        // Directory order is unspecified; sorting makes the same bundle win on each run when
        // several carry the identifier.
        std::sort(bundles.begin(), bundles.end());
        for (const auto& bundle : bundles) {
            const auto manifest = readManifest(bundle);
            // A manifest without an identifier compares unequal and is passed over. One without a
            // version still matches, and is later replaced because its version is unknown.
            if (manifest && manifest->identifier == kDriverBundleIdentifier)
                return {true, bundle.string(), manifest->version};
        }
    }
    return {};
}

DriverInstallStatus DriverInstaller::locateAppDriverPlugIn(AppDriverPlugIn& out) const {
    if (!roots_.appPlugIns || roots_.appPlugIns->empty()) return ours(1);
    const fs::path bundle = fs::path(*roots_.appPlugIns) / kDriverBundleName;
    std::error_code ec;
    if (!fs::exists(bundle, ec)) return ours(1);
    const auto manifest = readManifest(bundle);
    if (!manifest) return ours(2);
    if (!manifest->version) return ours(3);
    // Written only on success; after an error the caller's `out` is unchanged.
    out = {bundle.string(), *manifest->version};
    return std::nullopt;
}

// Deletes whole trees, and is also used here for stages and set-aside copies. A path that does not
// exist is no error.
DriverInstallStatus DriverInstaller::removeInstalledDriverPlugIn(const std::string& path) const {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fileError(ec, "cannot remove " + path);
    return std::nullopt;
}

DriverInstallStatus DriverInstaller::copyDriverPlugInToUserMIDIDrivers(
    const std::string& appCopyPath, const std::optional<std::string>& replacing) const {
    // A path ending in a slash has an empty filename, so "/a/QVDriver.plugin/" is first cut to
    // "/a/QVDriver.plugin". The root itself has no relative part, which ends the loop and leads to
    // error 4.
    fs::path source(appCopyPath);
    while (source.has_relative_path() && source.filename().empty()) source = source.parent_path();
    const fs::path name = source.filename();
    if (name.empty()) return ours(4);

    DriverInstallStatus folderError;
    const auto folderText = midiDriversFolderURL(DriverDomain::user, &folderError);
    if (!folderText) return folderError;
    const fs::path folder(*folderText);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fileError(ec, "cannot create " + folder.string());

    if (name == "." || name == "..") return ours(6);
    const fs::path destination = folder / name;

    // Never copy over something that is not the copy being replaced.
    const bool replacesDestination =
        replacing && fs::weakly_canonical(*replacing, ec) == fs::weakly_canonical(destination, ec);
    // symlink_status also sees a dangling link as something in the way. If the replaced copy lives
    // in another folder, whatever holds the destination name here is foreign and gives EEXIST.
    if (!replacesDestination && fs::symlink_status(destination, ec).type() != fs::file_type::not_found)
        return fileError(EEXIST, "cannot copy to " + destination.string());

    int err = 0;
    // Staging inside the destination's own folder keeps the final rename on one file system, and
    // the leading dot hides an unfinished copy from findInstalledDriverPlugIn.
    const auto stage = makeHiddenFolder(folder, name.string() + ".new", err);
    if (!stage) return fileError(err, "cannot create a temporary folder in " + folder.string());
    if (auto copyError = copyTree(source, *stage)) {
        (void)removeInstalledDriverPlugIn(stage->string());
        return copyError;
    }

    std::optional<fs::path> aside;
    if (replacing) {
        const fs::path old(*replacing);
        // Set aside by renaming onto an empty placeholder: atomic, and undoable.
        aside = makeHiddenFolder(old.parent_path(), old.filename().string() + ".old", err);
        if (aside && ::rename(old.c_str(), aside->c_str()) != 0) {
            // Saved before rmdir can overwrite it.
            err = errno;
            ::rmdir(aside->c_str());
            // Cleared so that a failed placeholder and a failed rename both end in the branch
            // below, which drops the stage.
            aside.reset();
        }
        if (!aside) {
            (void)removeInstalledDriverPlugIn(stage->string());
            return fileError(err, "cannot remove " + old.string());
        }
    }
    // If the old copy held this name, it has been moved aside by now; a folder cannot be renamed
    // onto one that still has entries.
    if (::rename(stage->c_str(), destination.c_str()) != 0) {
        err = errno;
        // Puts the old copy back under its former name. errno was saved first, so the caller gets
        // the reason for the failed move and not that of the cleanup.
        if (aside) ::rename(aside->c_str(), replacing->c_str());
        (void)removeInstalledDriverPlugIn(stage->string());
        return fileError(err, "cannot copy to " + destination.string());
    }
    if (aside) {
        // The new copy is already in place, so a leftover is only logged. Its name starts with a
        // dot, and later searches skip it.
        if (auto removeError = removeInstalledDriverPlugIn(aside->string()))
            installerLog().notice("the replaced driver copy stays at " + aside->string() + ": " +
                                  removeError->failureReason);
    }
    return std::nullopt;
}

DriverInstallStatus DriverInstaller::installDriverPlugInIfNeeded() const {
    const auto installed = findInstalledDriverPlugIn();
    AppDriverPlugIn app;
    // Checked before anything is written, so a broken application copy leaves the installed driver
    // alone.
    if (auto error = locateAppDriverPlugIn(app)) return error;
    if (!installed.installed) return copyDriverPlugInToUserMIDIDrivers(app.path);
    // Only equality counts: "10" replaces "2" and "2" replaces "10". An installed copy without a
    // version is replaced too.
    if (installed.version && *installed.version == app.version) return std::nullopt;
    // The installed path may belong to another domain. The old copy is then removed there, while
    // the new one goes to the user's folder.
    return copyDriverPlugInToUserMIDIDrivers(app.path, installed.path);
}

}  // namespace qv
