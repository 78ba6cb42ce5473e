/*
 * Keeps track of running programs through locked pid files, and starts, signals or stops them.
 * Registering locks a file and writes the pid into it; a lookup tests the lock first and reads the
 * pid only when somebody holds it, so the lock, not the file's existence, decides who runs.
 * Stopping builds on that lookup and adds a check of the process owner. Launching and activating
 * leave the pid files alone: a launched program counts as running only once it registers itself.
 */
#include "platform/apps/AppRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ports/PortSecurity.h"

extern char** environ;

namespace qv::apps {

namespace {

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The pid written in a registration file, read through an open descriptor.
std::optional<pid_t> readPid(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    // An emptied file, as the destructor of a registration leaves it, reads as zero bytes and
    // gives no pid.
    if (n <= 0) return std::nullopt;
    long value = 0;
    const char* end = buf + n;
    while (end > buf && (end[-1] == '\n' || end[-1] == ' ')) --end;
    auto [p, ec] = std::from_chars(buf, end, value);
    // The whole text must be one number: "4321\n" loses its newline above and gives 4321, while
    // "43x" stops before the end and is refused. Zero and negative values must not pass, because
    // kill() takes them as process groups, and 1 is the init process. The upper bound keeps the
    // cast to pid_t lossless.
    if (ec != std::errc() || p != end || value <= 1 || value > 0x3fffffff) return std::nullopt;
    return static_cast<pid_t>(value);
}

// The real uid of a process, from /proc; none when it is gone or unreadable.
std::optional<uid_t> processUid(pid_t pid) {
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    // The owner of the /proc folder normally follows the effective uid, which is what terminate()
    // compares with geteuid().
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

}  // namespace

Result<pid_t> spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Detached: a session of its own, so it outlives us and our terminal.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // posix_spawn ignores the mask and default sets below unless their flags are given here. Both
    // survive an exec otherwise: a parent that blocks SIGTERM would start a child that terminate()
    // cannot stop.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard input is replaced; output and errors still go where ours go.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return Error{"cannot start " + program + ": " + std::strerror(rc)};
    // Reaped when it ends, so a program that quits leaves no zombie behind.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    // The thread above collects the exit status, so callers must not wait for this pid themselves;
    // a program that ends quickly may already be gone.
    return pid;
}

AppRegistration::~AppRegistration() {
    if (fd_ < 0) return;
    // Emptied before the lock goes, so a reader never takes a stale pid for ours.
    if (::ftruncate(fd_, 0) != 0) { /* the released lock alone marks it stopped */
    }
    ::close(fd_);
}

// The source is left at -1, otherwise its destructor would empty the file and close the descriptor
// now owned here.
AppRegistration::AppRegistration(AppRegistration&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
    o.fd_ = -1;
}

AppRegistration& AppRegistration::operator=(AppRegistration&& o) noexcept {
    if (this != &o) {
        // The registration held so far moves into a local and is released at the end of this
        // block. Without the self check, a self-move would release our own registration.
        AppRegistration old(std::move(*this));
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

Result<std::string> AppRegistry::defaultDirectory() {
    return ports::privateRuntimeDirectory("apps");
}

// A failure here leaves the folder name empty, which pathFor() turns into an error on each use.
AppRegistry::AppRegistry() : directory_(defaultDirectory().valueOr(std::string())) {}

AppRegistry::AppRegistry(std::string directory) : directory_(std::move(directory)) {}

bool AppRegistry::isValidBundleId(const std::string& id) {
    // Refusing a leading dot rules out ".." and hidden files. With 200 characters at most, the
    // name stays within 204 bytes after ".pid" is added.
    if (id.empty() || id.size() > 200 || id.front() == '.') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Lookups come through here as well as registrations, so even asking whether a program runs makes
// sure of the private folder first.
Result<std::string> AppRegistry::pathFor(const std::string& bundleId) const {
    if (!isValidBundleId(bundleId)) return Error{"not a bundle id: " + bundleId};
    if (directory_.empty()) return Error{"no runtime folder for the registry"};
    if (auto s = ports::ensurePrivateDirectory(directory_); !s) return s.error();
    return directory_ + "/" + bundleId + ".pid";
}

namespace {
// An open-file-description lock over the whole file: it ends with the
// process, and another description can test for it without taking it.
struct flock wholeFile(short type) {
    // Zeroed start and length mean the whole file, however long it grows, and the
    // open-file-description commands require l_pid to be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}
}  // namespace

Result<AppRegistration> AppRegistry::registerRunning(const std::string& bundleId) const {
    auto path = pathFor(bundleId);
    if (!path) return path.error();
    // Close-on-exec matters for the lock: a spawned program that inherited the descriptor would
    // keep the registration held after we released it.
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{errnoText("cannot open " + *path)};
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return Error{bundleId + " is already running", kAlreadyRunning};
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    // Written only under the lock, so a refused second copy cannot overwrite the holder's pid.
    // Truncating comes first because a shorter pid would leave old digits behind: "123\n" over
    // "98765\n" would read "123\n5\n".
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return Error{errnoText("cannot write " + *path)};
    }
    return AppRegistration(fd, *path);
}

std::optional<pid_t> AppRegistry::runningPid(const std::string& bundleId) const {
    auto path = pathFor(bundleId);
    if (!path) return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> pid;
    // Asks whether a lock is held without taking one: a probe that took a
    // lock, however briefly, would make a program registering at that moment
    // think another copy runs.
    struct flock lock = wholeFile(F_RDLCK);
    // The kernel sets the type to F_UNLCK when nothing conflicts. A read lock conflicts with the
    // write lock a registration holds, so any other type means that the program is alive.
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) pid = readPid(fd);
    ::close(fd);
    return pid;
}

bool AppRegistry::isRunning(const std::string& bundleId) const {
    return runningPid(bundleId).has_value();
}

Status AppRegistry::activate(const std::string& bundleId, notify::DistributedNotificationCenter& center) {
    if (!isValidBundleId(bundleId)) return Status::failure("not a bundle id: " + bundleId);
    // Success means that the request was posted, not that a program with this id runs or has
    // reacted.
    return center.post(kActivateNotification, bundleId);
}

Result<pid_t> AppRegistry::launch(const std::string& bundlePath, const std::string& executableName,
                                  const std::vector<std::string>& arguments) {
    // Without a slash or a leading dot the name cannot lead out of Contents/MacOS.
    if (executableName.empty() || executableName.find('/') != std::string::npos || executableName.front() == '.')
        return Error{"not an executable name: " + executableName};
    const std::string program = bundlePath + "/Contents/MacOS/" + executableName;
    struct stat st {};
    // The file type is checked too, since X_OK also succeeds on a folder that may be searched.
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return Error{"no program at " + program};
    return spawnDetached(program, arguments);
}

Status AppRegistry::terminate(const std::string& bundleId) const {
    const auto pid = runningPid(bundleId);
    if (!pid) return Status::failure(bundleId + " is not running");
    const auto uid = processUid(*pid);
    if (!uid || *uid != ::geteuid()) return Status::failure(bundleId + " does not run as this user");
    // This only asks: the call returns before the program has ended, and the registration counts
    // until its lock goes.
    if (::kill(*pid, SIGTERM) != 0) return Status::failure(errnoText("cannot stop " + bundleId));
    return {};
}

}  // namespace qv::apps
