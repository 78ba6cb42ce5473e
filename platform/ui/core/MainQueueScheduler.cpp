#include "platform/ui/core/MainQueueScheduler.h"

#include <algorithm>
#include <utility>

#include "platform/clock/HostClock.h"
#include "platform/runtime/RunLoop.h"

namespace qv::ui {

MainQueueScheduler::MainQueueScheduler() : MainQueueScheduler(runtime::RunLoop::main()) {}

MainQueueScheduler::MainQueueScheduler(std::shared_ptr<runtime::RunLoop> loop) : loop_(std::move(loop)) {}

MainQueueScheduler& MainQueueScheduler::shared() {
    static MainQueueScheduler scheduler;
    return scheduler;
}

void MainQueueScheduler::post(std::function<void()> fn) {
    loop_->post(std::move(fn));
}

Cancellable MainQueueScheduler::after(double seconds, std::function<void()> fn) {
    return schedule(std::max(0.0, seconds), 0.0, std::move(fn));
}

Cancellable MainQueueScheduler::repeating(double interval, std::function<void()> fn) {
    const double i = std::max(minimumInterval, interval);
    return schedule(i, i, std::move(fn));
}

Cancellable MainQueueScheduler::schedule(double delay, double interval, std::function<void()> fn) {
    // The timer id is known only after addTimer; the cancel hook reads it
    // through a shared slot (cancel and fire both run on the main thread).
    auto id = std::make_shared<runtime::TimerId>(0);
    std::weak_ptr<runtime::RunLoop> weakLoop = loop_;
    Cancellable handle([weakLoop, id] {
        if (auto loop = weakLoop.lock(); loop && *id) loop->cancelTimer(*id);
    });
    const bool oneShot = interval <= 0;
    *id = loop_->addTimer(delay, interval, [handle, oneShot, fn = std::move(fn)] {
        if (!handle.isLive()) return;
        if (oneShot) {
            // A fired one-shot reads as cancelled; cancelling it later is a no-op.
            handle.cancel();
        }
        fn();
    });
    return handle;
}

double MainQueueScheduler::now() const {
    return clock::hostTimeToSeconds(clock::hostTimeNow());
}

}  // namespace qv::ui
