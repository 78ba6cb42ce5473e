// QuitSignalWatcher: turns SIGTERM and SIGINT into a call on the main thread.
// The handler only writes to an eventfd (async-signal-safe); a socket notifier
// on it runs `onQuit` from the Qt event loop, so quitting takes the same clean
// path as the Quit shortcut. One may exist at a time; the previous handlers
// come back when it is destroyed.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qv::app {

class QuitSignalWatcher {
public:
    // `onSignal`, when given, runs in the signal handler itself, before the
    // main thread hears of it (which may be busy a while): it must be
    // async-signal-safe.
    explicit QuitSignalWatcher(std::function<void()> onQuit, void (*onSignal)() = nullptr);
    ~QuitSignalWatcher();
    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

    // False when the handlers could not be installed (the default action stays).
    bool isActive() const { return active_; }

private:
    std::function<void()> onQuit_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool active_ = false;
};

}  // namespace qv::app
