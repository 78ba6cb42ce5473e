// Pumps the main thread's RunLoop from Qt's event loop: a socket notifier on
// the loop's wake fd runs a pass when work is posted or signalled, and one
// single-shot timer waits for the loop's next timer deadline, and timers with a
// tolerance fire early in Qt's own wake-ups when they may. Models, run-loop
// timers and the engine's main-thread hops then behave as in headless runs.
#pragma once

#include <memory>

namespace qv::runtime {
class RunLoop;
}

namespace qv::ui {

class QtRunLoopPump {
public:
    // Pumps RunLoop::main(); must be made on the main thread after the
    // QApplication exists.
    QtRunLoopPump();
    explicit QtRunLoopPump(std::shared_ptr<runtime::RunLoop> loop);
    ~QtRunLoopPump();
    QtRunLoopPump(const QtRunLoopPump&) = delete;
    QtRunLoopPump& operator=(const QtRunLoopPump&) = delete;

    // Runs one pass now and re-arms the deadline timer. Tests that advance a
    // virtual clock call this (or process Qt events) to see due timers run.
    void pumpNow();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::ui
