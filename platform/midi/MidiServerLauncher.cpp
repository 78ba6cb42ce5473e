#include "platform/midi/MidiServerLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/paths/UniqueFd.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"

extern char** environ;

namespace qv::midi {
namespace {

Error err(std::string message) {
    return Error{std::move(message), status::serverError};
}

bool served(const std::string& port) {
    return ports::RemotePort::connect(port, 0).ok();
}

double secondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

// Starts the program detached: a new session, standard streams on /dev/null,
// a fixed argument list, no shell. It forks its daemon and exits at once.
Status spawnDaemon(const std::string& program, const MidiServerLaunch& launch) {
    std::vector<std::string> args{program, "--detach", "--port", launch.portName};
    args.insert(args.end(), launch.extraArguments.begin(), launch.extraArguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return err("cannot start " + program + ": " + std::strerror(rc));
    // The first process exits once its daemon is forked; reap it.
    int statusCode = 0;
    while (::waitpid(pid, &statusCode, 0) < 0 && errno == EINTR) {
    }
    return {};
}

}  // namespace

std::vector<std::string> defaultMidiServerPrograms() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return midiServerProgramsBeside(exe.string());
}

std::vector<std::string> midiServerProgramsBeside(const std::string& executable) {
    const auto dir = std::filesystem::path(executable).parent_path();
    std::vector<std::string> programs{(dir / kMidiServerProgramName).string(),
                                      (dir.parent_path() / "libexec" / "quorvane" / kMidiServerProgramName).string()};
    // A helper inside the application's bundle (Contents/Helpers/<name>.app/Contents/MacOS) uses the bundle's.
    const auto helpers = dir.parent_path().parent_path().parent_path();
    if (helpers.filename() == "Helpers")
        programs.push_back((helpers.parent_path() / "MacOS" / kMidiServerProgramName).string());
    return programs;
}

namespace {

// Makes sure a daemon serves the port, starting one when none does.
Status ensureServed(const MidiServerLaunch& launch, std::chrono::steady_clock::time_point deadline) {
    if (served(launch.portName)) return {};
    auto dir = ports::portDirectory();
    if (!dir) return err("no ports folder: " + dir.error().message);
    const std::string lockPath = *dir + "/" + launch.portName + ".lock";
    paths::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return err("cannot open " + lockPath + ": " + std::strerror(errno));
    // One starter at a time; the others find its daemon once they hold the lock.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return err(std::string("flock: ") + std::strerror(errno));
        if (secondsLeft(deadline) <= 0) return err("another program is starting the MIDI server and did not finish");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (served(launch.portName)) return {};
    const auto programs = launch.programs.empty() ? defaultMidiServerPrograms() : launch.programs;
    std::string program;
    for (const auto& p : programs)
        if (::access(p.c_str(), X_OK) == 0) {
            program = p;
            break;
        }
    if (program.empty()) return err(std::string("no ") + kMidiServerProgramName + " program found");
    if (auto s = spawnDaemon(program, launch); !s) return s.error();
    while (!served(launch.portName)) {
        if (secondsLeft(deadline) <= 0) return err("the MIDI server did not start in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Result<std::shared_ptr<SharedMidiBackend>> connectToMidiServer(const MidiServerLaunch& launch) {
    const auto deadline = deadlineAfter(launch.timeout);
    // A daemon at the end of its grace may go between our look and our hello:
    // then look again, and start a new one.
    for (;;) {
        if (auto s = ensureServed(launch, deadline); !s) return s.error();
        auto backend = SharedMidiBackend::connect(launch.portName, std::max(0.1, secondsLeft(deadline)));
        if (backend) {
            // A daemon that dies while this program runs is started again the same way.
            (*backend)->setServerStarter([launch] { return ensureServed(launch, deadlineAfter(launch.timeout)); });
            return backend;
        }
        if (secondsLeft(deadline) <= 0) return backend;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qv::midi
