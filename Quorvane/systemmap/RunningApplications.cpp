/*
 * Finds one user's running programs in /proc and the installed ones in desktop-entry folders. A
 * process is known by its executable's name and the first two words of its command line; these are
 * tried on LoopDiagnostic's workstation table, then on the programs the desktop entries start, and
 * failing both the first name is shown as it is. Whether something is installed is decided by
 * desktop-entry ids alone. Nothing is cached: each query walks the folders again, so a list of
 * identifiers is best asked in one call.
 */
#include "Quorvane/systemmap/RunningApplications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "Quorvane/systemmap/LoopDiagnostic.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Hidden entries are kept rather than dropped: their id stays taken, so an entry the user has
// hidden also covers one with the same id in a later folder.
struct DesktopEntry {
    std::string id;  // "org.example.App.desktop"
    std::string name;
    std::vector<std::string> programs;  // basenames of Exec's and TryExec's programs
    bool hidden = false;
};

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program of an Exec line: its first word, unquoted, after an `env` and
// its assignments.
std::string execProgram(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    // any records that a quote was seen, so a pair of empty quotes still counts as a word. Inside
    // quotes a space does not end the word: "/opt/My App/run" %U gives the program run.
    bool quoted = false, any = false;
    // Stops after eight words: env, six assignments and the program just fit.
    for (std::size_t i = 0; i < exec.size() && words.size() < 8; ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            word.push_back(exec[++i]);
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any || !word.empty()) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(c);
        }
    }
    if (any || !word.empty()) words.push_back(word);
    std::size_t at = 0;
    // Compared by base name, so /usr/bin/env is skipped as well.
    if (at < words.size() && baseName(words[at]) == "env") {
        ++at;
        while (at < words.size() && words[at].find('=') != std::string::npos) ++at;
    }
    return at < words.size() ? baseName(words[at]) : std::string();
}

// The [Desktop Entry] group's keys that matter here; unlocalised Name only.
std::optional<DesktopEntry> readDesktopEntry(const fs::path& file, std::string id) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    entry.id = std::move(id);
    bool inGroup = false, isApplication = false;
    std::string line;
    for (int lines = 0; std::getline(in, line) && lines < 2000; ++lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Other groups, such as those for desktop actions, have Name and Exec keys of their
            // own, which must not replace the main ones.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Name")
            entry.name = value;
        else if (key == "Type")
            isApplication = value == "Application";
        else if (key == "Hidden")
            entry.hidden = value == "true";
        else if (key == "Exec" || key == "TryExec") {
            if (auto p = execProgram(value); !p.empty()) entry.programs.push_back(std::move(p));
        }
    }
    // Links and folders are no programs. Returning nothing also leaves the id free for a later
    // folder.
    if (!isApplication) return std::nullopt;
    return entry;
}

std::vector<std::string> standardApplicationFolders() {
    std::vector<std::string> out;
    // The user's own folder goes first because the first entry with an id wins.
    if (auto data = paths::dataHome()) out.push_back(*data + "/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto colon = list.find(':', at);
        const std::string dir = list.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // Empty and relative parts are passed over: "/a::b:/c" gives /a/applications and
        // /c/applications.
        if (!dir.empty() && dir[0] == '/') out.push_back(dir + "/applications");
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return out;
}

// Every desktop entry by id; the first folder that has an id wins, as XDG says.
std::map<std::string, DesktopEntry> desktopEntries(const std::vector<std::string>& folders) {
    std::map<std::string, DesktopEntry> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Depth 0 is the folder itself, so a/b/x.desktop is still read and anything deeper is
            // not.
            if (it.depth() > 2) {
                it.disable_recursion_pending();
                continue;
            }
            const fs::path& p = it->path();
            if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            // Sub-folders join the id with '-' (kde/foo.desktop is kde-foo.desktop).
            std::string id = fs::relative(p, folder, ec).string();
            std::replace(id.begin(), id.end(), '/', '-');
            // Tested before the file is opened, so a covered entry is not even read.
            if (out.count(id)) continue;
            if (auto entry = readDesktopEntry(p, id)) out.emplace(id, std::move(*entry));
        }
    }
    return out;
}

// "foo*" fits "foo" and "foo-8.4", but not "fo"; a pattern without the star must equal the whole
// name.
bool matchesExecutable(const std::string& pattern, const std::string& name) {
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == name;
}

// The table's rows form the outer loop, so the earliest row wins even if a later row fits an
// earlier name. The result points into the table and is null when no row fits.
const LoopDiagnostic::DAWInfo* knownProgram(const std::vector<std::string>& names) {
    for (const auto& row : LoopDiagnostic::knownDAWs())
        for (const auto& pattern : row.executables)
            for (const auto& name : names)
                if (!name.empty() && matchesExecutable(pattern, name)) return &row;
    return nullptr;
}

// The executable's name, and the command line's first two words' (a script
// run by its interpreter shows the interpreter as executable).
std::vector<std::string> processNames(const fs::path& dir) {
    // The order matters to the caller, which shows the first name when nothing matches.
    std::vector<std::string> names;
    std::error_code ec;
    const auto exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string n = baseName(exe.string());
        // Linux adds this to the link when the file was removed or replaced while running, as
        // after an update.
        if (const auto deleted = n.find(" (deleted)"); deleted != std::string::npos) n.erase(deleted);
        names.push_back(std::move(n));
    }
    std::ifstream in(dir / "cmdline", std::ios::binary);
    std::string arg;
    for (int i = 0; i < 2 && std::getline(in, arg, '\0'); ++i)
        if (!arg.empty()) names.push_back(baseName(arg));
    return names;
}

}  // namespace

const RunningApplications& RunningApplications::system() {
    static const LinuxRunningApplications desktop;
    return desktop;
}

LinuxRunningApplications::LinuxRunningApplications(Folders folders) : folders_(std::move(folders)) {}

std::vector<RunningApplication> LinuxRunningApplications::runningApplications() const {
    const auto entries =
        desktopEntries(folders_.applications.empty() ? standardApplicationFolders() : folders_.applications);
    // Points into entries, which must therefore outlive it. emplace keeps the first entry for a
    // program, so when two share one, the smaller id is used.
    std::map<std::string, const DesktopEntry*> byProgram;
    for (const auto& [id, entry] : entries)
        for (const auto& program : entry.programs) byProgram.emplace(program, &entry);

    const uid_t uid = folders_.uid < 0 ? ::geteuid() : static_cast<uid_t>(folders_.uid);
    std::vector<std::pair<pid_t, RunningApplication>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folders_.proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* stop = nullptr;
        const long pid = std::strtol(name.c_str(), &stop, 10);
        // Passes over names such as "self" and "12a", which are not whole positive numbers.
        if (pid <= 0 || *stop != '\0') continue;
        struct stat st {};
        // A process that ended since the folder was listed fails stat and is skipped along with
        // other users' processes.
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        const auto names = processNames(it->path());
        if (names.empty()) continue;
        RunningApplication app;
        app.pid = static_cast<pid_t>(pid);
        if (const auto* row = knownProgram(names)) {
            app.bundleIdentifier = row->bundleID;
            app.localizedName = row->name;
        } else if (const auto entry = std::find_if(names.begin(), names.end(),
                                                   [&](const std::string& n) { return byProgram.count(n) > 0; });
                   entry != names.end()) {
            const DesktopEntry& e = *byProgram.at(*entry);
            // ".desktop" has 8 characters; installedIn puts them back when it looks the identifier
            // up.
            app.bundleIdentifier = e.id.substr(0, e.id.size() - 8);  // without ".desktop"
            if (!e.name.empty()) app.localizedName = e.name;
        } else {
            app.localizedName = names.front();
        }
        found.emplace_back(app.pid, std::move(app));
    }
    // Directory order is not specified, so sorting by pid gives callers a stable result.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RunningApplication> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

namespace {

bool installedIn(const std::map<std::string, DesktopEntry>& entries, const std::string& bundleIdentifier) {
    auto shown = [&](const std::string& id) {
        const auto it = entries.find(id);
        return it != entries.end() && !it->second.hidden;
    };
    // An identifier in the table is judged by its row's desktop ids alone: with an empty list it
    // is not installed, even if an entry of the same name exists. Other identifiers are looked up
    // as the entry's id.
    for (const auto& row : LoopDiagnostic::knownDAWs())
        if (row.bundleID == bundleIdentifier) return std::any_of(row.desktopIDs.begin(), row.desktopIDs.end(), shown);
    return shown(bundleIdentifier + ".desktop");
}

}  // namespace

// Keeps the order asked for, and an identifier given twice comes back twice.
std::vector<std::string> RunningApplications::installedAmong(const std::vector<std::string>& bundleIdentifiers) const {
    std::vector<std::string> out;
    for (const auto& id : bundleIdentifiers)
        if (isInstalled(id)) out.push_back(id);
    return out;
}

bool LinuxRunningApplications::isInstalled(const std::string& bundleIdentifier) const {
    return installedIn(
        desktopEntries(folders_.applications.empty() ? standardApplicationFolders() : folders_.applications),
        bundleIdentifier);
}

std::vector<std::string> LinuxRunningApplications::installedAmong(
    const std::vector<std::string>& bundleIdentifiers) const {
    // One walk over the folders serves the whole list, where calling isInstalled for each
    // identifier would repeat it.
    const auto entries =
        desktopEntries(folders_.applications.empty() ? standardApplicationFolders() : folders_.applications);
    std::vector<std::string> out;
    for (const auto& id : bundleIdentifiers)
        if (installedIn(entries, id)) out.push_back(id);
    return out;
}

}  // namespace qv
