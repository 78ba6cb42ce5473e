// The main queue over the main thread's RunLoop (pumped by Qt in the
// application and in view tests, by itself in headless runs).
#pragma once

#include <memory>

#include "platform/ui/core/Scheduler.h"

namespace qv::runtime {
class RunLoop;
}

namespace qv::ui {

class MainQueueScheduler final : public Scheduler {
public:
    // Over RunLoop::main().
    MainQueueScheduler();
    explicit MainQueueScheduler(std::shared_ptr<runtime::RunLoop> loop);

    // The process's main-queue scheduler.
    static MainQueueScheduler& shared();

    void post(std::function<void()> fn) override;
    Cancellable after(double seconds, std::function<void()> fn) override;
    Cancellable repeating(double interval, std::function<void()> fn) override;
    double now() const override;

private:
    Cancellable schedule(double delay, double interval, std::function<void()> fn);
    std::shared_ptr<runtime::RunLoop> loop_;
};

}  // namespace qv::ui
