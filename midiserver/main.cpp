// quorvane-midi-server: one built-in MIDI server for every program of the
// user, with the driver plug-ins it hosts. Started on demand by the first
// program that finds no server; leaves after its last client process has
// been gone for the grace period, or at SIGTERM or SIGINT.
//
//   quorvane-midi-server [--detach] [--port NAME] [--grace SECONDS] [--driver-root DIR]...
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log/SystemLog.h"
#include "platform/midi/DriverHost.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiServerService.h"
#include "platform/ports/PortSecurity.h"

namespace {

using qv::midi::DriverHost;
using qv::midi::MidiServer;
using qv::midi::MidiServerService;

const qv::SystemLog& daemonLog() {
    static const qv::SystemLog log("com.velmorra.quorvane", "MIDI Server");
    return log;
}

struct Arguments {
    bool detach = false;
    std::string port = qv::midi::wire::kServerPortName;
    double grace = 10.0;
    std::vector<std::string> driverRoots;
    bool rootsGiven = false;
};

bool parse(int argc, char** argv, Arguments& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--detach") {
            out.detach = true;
        } else if (arg == "--port" && hasValue) {
            out.port = argv[++i];
            if (!qv::ports::validatePortName(out.port)) return false;
        } else if (arg == "--grace" && hasValue) {
            char* end = nullptr;
            out.grace = std::strtod(argv[++i], &end);
            if (!end || *end != '\0' || !(out.grace > 0) || out.grace > 86400) return false;
        } else if (arg == "--driver-root" && hasValue) {
            out.driverRoots.emplace_back(argv[++i]);
            out.rootsGiven = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, args)) {
        daemonLog().error(
            "usage: quorvane-midi-server [--detach] [--port NAME] [--grace SECONDS] [--driver-root DIR]...");
        return 2;
    }
    if (args.detach) {
        // The starter waits only for this first process; the daemon lives on
        // in a session of its own, reaped by the system when it ends.
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child > 0) ::_exit(0);
        ::setsid();
        (void)!::chdir("/");
    }
    // Signals are read from a descriptor, so every thread started below keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    const int idleFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd < 0 || idleFd < 0) return 1;

    auto server = MidiServer::create();
    MidiServerService::Options options;
    options.portName = args.port;
    options.idleGrace = args.grace;
    options.onIdle = [idleFd] {
        const std::uint64_t one = 1;
        (void)!::write(idleFd, &one, sizeof one);
    };
    auto service = MidiServerService::start(server, options);
    if (!service) {
        if (service.error().code == qv::ports::status::nameInUse) {
            // Another daemon won the race: it serves everyone.
            daemonLog().info("another MIDI server already serves " + args.port + "; leaving");
            return 0;
        }
        daemonLog().error("cannot serve " + args.port + ": " + service.error().message);
        return 1;
    }
    daemonLog().notice("MIDI server " + std::to_string(::getpid()) + " serves " + args.port);

    auto roots = args.rootsGiven ? args.driverRoots : DriverHost::defaultRoots();
    std::unique_ptr<DriverHost> host;
    if (auto started = DriverHost::start(server, roots)) {
        host = std::move(started.value());
        for (const auto& d : host->drivers())
            daemonLog().notice("driver " + d.identifier + " " + d.version + " loaded from " + d.bundlePath);
        for (const auto& e : host->loadErrors()) daemonLog().error("driver not loaded: " + e.message);
    } else {
        daemonLog().error("no driver host: " + started.error().message);
    }

    std::string why;
    while (why.empty()) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {idleFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            why = "poll failed";
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            (void)!::read(signalFd, &info, sizeof info);
            why = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
        } else if (fds[1].revents & POLLIN) {
            why = "no client for " + std::to_string(args.grace) + " s";
        }
    }
    daemonLog().notice("MIDI server " + std::to_string(::getpid()) + " stopping: " + why);
    // Clients first (their sessions close), then the drivers, then the server.
    service.value().reset();
    host.reset();
    server.reset();
    ::close(signalFd);
    ::close(idleFd);
    return 0;
}
