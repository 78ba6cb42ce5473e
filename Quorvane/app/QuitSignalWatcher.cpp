/*
 * Carries SIGTERM and SIGINT from the signal handler to the Qt event loop through an eventfd. The
 * handler can reach only globals, so the descriptor and the hook live in atomics, which also
 * limits the process to one active watcher.
 */
#include "Quorvane/app/QuitSignalWatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/log/SystemLog.h"

namespace qv::app {
namespace {

std::atomic<int> gSignalFd{-1};
std::atomic<void (*)()> gOnSignal{nullptr};
struct sigaction gPreviousTerm {};
struct sigaction gPreviousInt {};

extern "C" void onQuitSignal(int) {
    // The hook and `write` may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    if (const auto hook = gOnSignal.load()) hook();
    const int fd = gSignalFd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
    errno = saved;
}

}  // namespace

QuitSignalWatcher::QuitSignalWatcher(std::function<void()> onQuit, void (*onSignal)()) : onQuit_(std::move(onQuit)) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const SystemLog log("com.quorvane.app", "signals");
    // A descriptor already stored means another watcher is active; this one then stays inactive.
    if (fd < 0 || gSignalFd.load() >= 0) {
        if (fd >= 0) ::close(fd);
        log.error("SIGTERM and SIGINT keep their default action: no signal watcher could be made");
        return;
    }
    // The globals and the notifier are ready before the handlers are installed, so the first
    // signal already finds them.
    gSignalFd.store(fd);
    gOnSignal.store(onSignal);
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, fd] {
        std::uint64_t count = 0;
        // Reading resets the counter; otherwise the notifier would fire again and again. Several
        // signals before the read lead to one `onQuit_` call.
        [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
        if (onQuit_) onQuit_();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &gPreviousTerm);
    ::sigaction(SIGINT, &action, &gPreviousInt);
    active_ = true;
}

QuitSignalWatcher::~QuitSignalWatcher() {
    // An inactive watcher must not touch the handlers or the descriptor of the active one.
    if (!active_) return;
    ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    // The old handlers are back by now, and the notifier goes before its descriptor is closed.
    notifier_.reset();
    gOnSignal.store(nullptr);
    const int fd = gSignalFd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace qv::app
