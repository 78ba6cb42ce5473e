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
    explicit QuitSignalWatcher(std::function<void()> onQuit);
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
