/*
 * Finds, starts and stops the kestrul helper program and gives its watch list a first entry. The
 * helper's path is worked out from this program's own path, and running copies are looked up in
 * /proc afresh on each question, first by executable and then by desktop session. The one thing
 * remembered about them is the pid of the last helper started here. Settings, MIDI backend and own
 * path come from the injected Services where set, otherwise from the system.
 */
#include "Quorvane/app/KestrulManager.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiSystem.h"

namespace qv::app {
namespace {

std::mutex& servicesLock() {
    static std::mutex lock;
    return lock;
}

KestrulManager::Services& storedServices() {
    static KestrulManager::Services services;
    return services;
}

// Returns a copy, so callers use it after the lock is released, and its shared pointers keep suite
// and backend alive even if setServices replaces them meanwhile.
KestrulManager::Services services() {
    std::lock_guard lock(servicesLock());
    return storedServices();
}

std::shared_ptr<Defaults> suite() {
    auto s = services().suite;
    return s ? s : sharedSuiteDefaults();
}

std::shared_ptr<midi::MidiBackend> backend() {
    auto b = services().backend;
    return b ? b : midi::MidiSystem::shared();
}

// The regular-file test matters because directories usually pass the X_OK test too.
bool isRegularExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> ourExecutable() {
    if (auto given = services().ourExecutable) return given;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.string();
}

std::optional<std::string> helperProgram() {
    const auto ours = ourExecutable();
    if (!ours) return std::nullopt;
    return KestrulManager::helperExecutable(*ours, isRegularExecutable);
}

// Endpoints without a display name are left out, so positions here need not match the backend's
// lists. Without a backend the result is empty.
std::vector<std::string> endpointNames(bool sources) {
    const auto b = backend();
    std::vector<std::string> names;
    if (!b) return names;
    for (const auto endpoint : sources ? b->sources() : b->destinations()) {
        auto name = b->stringProperty(endpoint, midi::Property::displayName);
        if (name) names.push_back(std::move(*name));
    }
    return names;
}

// The helper this process started, while it may still run.
pid_t& launchedHelper() {
    // 0 stands for none; processesRunning yields only pids above 0, so it cannot match by
    // accident.
    static pid_t pid = 0;  // main thread only
    return pid;
}

// An unset variable reads as empty, just as sessionOf leaves a missing one, so the two compare
// equal.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

void KestrulManager::setServices(Services s) {
    std::lock_guard lock(servicesLock());
    storedServices() = std::move(s);
}

bool KestrulManager::isEnabled() {
    // Enabled as long as the key holds no value.
    return suite()->boolean(kEnabledKey).value_or(true);
}

// The first candidate that passes wins. For "/opt/q/bin/quorvane" they are the bundle under
// "/opt/q/Helpers", then "/opt/q/bin/kestrul", then "/opt/q/libexec/quorvane/kestrul".
std::optional<std::string> KestrulManager::helperExecutable(std::string_view ourExecutable,
                                                            const std::function<bool(const std::string&)>& isProgram) {
    const std::filesystem::path dir = std::filesystem::path(ourExecutable).parent_path();
    const std::filesystem::path candidates[] = {
        dir / ".." / "Helpers" / "kestrul.app" / "Contents" / "MacOS" / "kestrul",
        dir / "kestrul",
        dir / ".." / "libexec" / "quorvane" / "kestrul",
    };
    for (const auto& candidate : candidates) {
        const std::string path = candidate.lexically_normal().string();
        if (isProgram(path)) return path;
    }
    return std::nullopt;
}

std::vector<pid_t> KestrulManager::processesRunning(const std::string& program) {
    std::vector<pid_t> found;
    std::error_code ec;
    // The exe links in /proc hold resolved paths, so symbolic links in the given path must be
    // resolved before the two can be equal.
    const auto wanted = std::filesystem::weakly_canonical(program, ec);
    if (ec) return found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const uid_t uid = ::geteuid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps only the numeric entries: "self" parses as 0, and a name with anything after its
        // digits leaves end short of the terminator.
        if (pid <= 0 || *end != '\0') continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st {};
        // Skips other users' processes, and also one that has exited since readdir returned it.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        const auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
        if (!ec && exe == wanted) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

// Both displays must match exactly, but the session id decides only when both sides have one. With
// display ":0" on both, ids "3" and "" are the same session, "3" and "4" are not.
bool KestrulManager::isSameSession(const DesktopSession& a, const DesktopSession& b) {
    if (a.display != b.display || a.waylandDisplay != b.waylandDisplay) return false;
    return a.sessionId.empty() || b.sessionId.empty() || a.sessionId == b.sessionId;
}

KestrulManager::DesktopSession KestrulManager::currentSession() {
    return {environmentValue("XDG_SESSION_ID"), environmentValue("DISPLAY"), environmentValue("WAYLAND_DISPLAY")};
}

std::optional<KestrulManager::DesktopSession> KestrulManager::sessionOf(pid_t pid) {
    // This holds the environment the process was started with; later changes made by setenv do not
    // show here.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return std::nullopt;
    // A process's start-up environment is small; a cap keeps a hostile one from costing much.
    constexpr std::size_t kLimit = 1 << 20;
    std::string text;
    text.resize(kLimit);
    in.read(text.data(), static_cast<std::streamsize>(kLimit));
    // A shorter environment ends the read early, so gcount gives the length actually read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    DesktopSession session;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        // The last entry may lack its NUL. Taking the end of the text then puts start beyond it
        // and ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string_view entry(text.data() + start, end - start);
        const auto take = [&](std::string_view key, std::string& into) {
            // The "=" must follow the key directly, so a longer name that begins with "DISPLAY"
            // does not match. For "DISPLAY=:0" the key is 7 long and the value starts at 8. The
            // size test keeps that index in range.
            if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=')
                into = std::string(entry.substr(key.size() + 1));
        };
        take("XDG_SESSION_ID", session.sessionId);
        take("DISPLAY", session.display);
        take("WAYLAND_DISPLAY", session.waylandDisplay);
        start = end + 1;
    }
    return session;
}

std::vector<pid_t> KestrulManager::helpersOfThisSession(const std::string& program) {
    const DesktopSession ours = currentSession();
    std::vector<pid_t> found;
    for (const pid_t pid : processesRunning(program)) {
        // Our own helper counts without a look at its environment. Its pid still has to come from
        // processesRunning, so a number reused by another program is not taken for it.
        if (pid == launchedHelper()) {
            found.push_back(pid);
            continue;
        }
        const auto theirs = sessionOf(pid);
        // A process whose environment cannot be read is left out, and so terminateHelper does not
        // signal it.
        if (theirs && isSameSession(ours, *theirs)) found.push_back(pid);
    }
    return found;
}

bool KestrulManager::isHelperRunning() {
    const auto program = helperProgram();
    return program && !helpersOfThisSession(*program).empty();
}

// Does not check whether a helper is already running. The pid is stored only when the spawn
// succeeds; otherwise the previous one stays.
void KestrulManager::launchHelper() {
    const auto program = helperProgram();
    if (!program) return;
    // Nothing waits for it to come up; a helper that fails to start is simply not running.
    if (const auto pid = apps::spawnDetached(*program)) launchedHelper() = *pid;
}

void KestrulManager::terminateHelper() {
    const auto program = helperProgram();
    if (!program) return;
    // Reaches every helper of this session, including one started by an earlier run of the
    // application. SIGTERM is a request and nothing waits for the exit, so isHelperRunning may
    // stay true for a moment.
    for (const pid_t pid : helpersOfThisSession(*program)) ::kill(pid, SIGTERM);
    launchedHelper() = 0;
}

void KestrulManager::seedWatchedSourcesIfEmpty() {
    const auto s = suite();
    // Either list having an entry counts as a choice already made, so someone who watches only
    // destinations gets no source added.
    if (!s->stringList(kWatchedSourcesKey).value_or(std::vector<std::string>{}).empty()) return;
    if (!s->stringList(kWatchedDestinationsKey).value_or(std::vector<std::string>{}).empty()) return;
    // The first source that stands for an instrument: ALSA lists its own
    // loopback ("Midi Through Port-0") first on every machine, and a helper
    // watching it would take in every message programs route through it.
    const auto names = sourceNames();
    const auto first = std::find_if(names.begin(), names.end(),
                                    [](const std::string& name) { return !name.starts_with("Midi Through Port-"); });
    // With only loopback ports nothing is written, so a later call can still seed the list once an
    // instrument is connected.
    if (first == names.end()) return;
    (void)s->setStringList(kWatchedSourcesKey, {*first});
    // Comes after the write, so whoever reacts to the notice reads the new list. An injected
    // function replaces the real notice altogether.
    if (auto post = services().postSettingsChanged) {
        post();
    } else {
        postSettingsChanged();
    }
}

std::vector<std::string> KestrulManager::sourceNames() {
    // Asks the backend on each call, so the list follows devices as they come and go.
    return endpointNames(true);
}
std::vector<std::string> KestrulManager::destinationNames() {
    return endpointNames(false);
}

}  // namespace qv::app
