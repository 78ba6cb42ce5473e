// Tests only: a private session bus (dbus-daemon) in a temporary directory,
// stopped when the object goes away. address() is empty when it could not start.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qv::notify::testing {

class PrivateBus {
public:
    PrivateBus() {
        char templ[] = "/tmp/qv-bus-XXXXXX";
        // An early return leaves pid_ at -1 and address_ empty, so the destructor has no process
        // to stop; dir_ is set only once the folder exists, and then it is removed even if the
        // pipe fails.
        if (!::mkdtemp(templ)) return;
        dir_ = templ;
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Must stay alive until the spawn call, as argv holds a pointer into this string.
        std::string listen = "--address=unix:path=" + dir_ + "/bus";
        std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                                   const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"),
                                   listen.data(), nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The daemon prints its address once it listens.
        std::string line;
        pollfd fd{out[0], POLLIN, 0};
        // The address may arrive in pieces, so read until a newline. The ten seconds limit each
        // wait, not the whole loop.
        while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&fd, 1, 10'000) > 0) {
            char buf[256];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            // Zero is end of file, for instance when the daemon exits early; the parent sees it
            // only because it closed its own write end above.
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        // A line cut off before its newline is dropped, leaving address_ empty.
        if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
    }
    ~PrivateBus() {
        // Stop and reap the daemon before deleting the folder that holds its socket.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string address_;
};

}  // namespace qv::notify::testing
