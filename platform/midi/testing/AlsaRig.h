// Tests only: what tests against the kernel's ALSA sequencer need. They run in
// the QEMU rig (tools/alsa-tests.sh), which sets ALSA_VM=1 and has the
// sequencer, "Midi Through" and snd-virmidi devices (raw MIDI hw:0,0..0,3);
// there a missing piece fails the test, elsewhere it skips with the reason.
// ALSA's own programs (alsa-utils) play the other side.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/Eventually.h"

extern char** environ;

namespace qv::midi::testing {

inline bool inAlsaRig() {
    const char* v = std::getenv("ALSA_VM");
    return v && std::string(v) == "1";
}

inline bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Why the ALSA tests cannot run here, or nothing when they can.
inline std::optional<std::string> alsaRigMissing(bool needVirmidi = true) {
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
        return "no ALSA sequencer (/dev/snd/seq) on this machine; tools/alsa-tests.sh runs these tests in a VM that "
               "has one";
    for (const char* tool : {"aconnect", "aseqdump", "aplaymidi", "amidi"})
        if (!onPath(tool)) return std::string(tool) + " is not installed (package alsa-utils; tools/deps.sh)";
    if (needVirmidi && ::access("/dev/snd/midiC0D3", R_OK | W_OK) != 0)
        return "no snd-virmidi raw MIDI devices (hw:0,0..hw:0,3)";
    return std::nullopt;
}

// Skips outside the rig, fails inside it.
#define QV_REQUIRE_ALSA_RIG()                                           \
    do {                                                                \
        if (auto qvMissing = ::qv::midi::testing::alsaRigMissing()) {   \
            if (::qv::midi::testing::inAlsaRig()) FAIL() << *qvMissing; \
            GTEST_SKIP() << *qvMissing;                                 \
        }                                                               \
    } while (0)

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program started by the test, its stdout and stderr in a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& output) : output_(output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    std::string output() const { return readFile(output_); }
    void signal(int sig) const {
        if (pid_ > 0 && !status_) ::kill(pid_, sig);
    }
    // The wait status once it ended.
    int wait() {
        if (status_) return *status_;
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        status_ = st;
        return st;
    }
    bool exited() {
        if (status_) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
        return status_.has_value();
    }
    // Whether it holds `device` open (for instance /dev/snd/midiC0D1).
    bool holdsOpen(const std::string& device) const {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            std::error_code rc;
            if (std::filesystem::read_symlink(fd.path(), rc) == device) return true;
        }
        return false;
    }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end; its exit code (-1 when it did not exit) and output.
inline std::pair<int, std::string> runProgram(const std::vector<std::string>& argv,
                                              const std::filesystem::path& output) {
    Child child(argv, output);
    if (!child.started()) return {-1, "cannot start " + argv.front()};
    const int st = child.wait();
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, child.output()};
}

// A scratch folder removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "qv-alsa-XXXXXX").string();
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace qv::midi::testing
