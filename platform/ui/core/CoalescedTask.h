// A view's "refresh on the next turn", on a Scheduler: however often it is
// requested before that turn, the action runs once.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/core/Scheduler.h"

namespace qv::ui {

// After stop() (or the task's destruction) a queued run does nothing and
// requests are ignored. Main thread only; the scheduler is asked for at each
// request, so a test may swap it.
class CoalescedTask {
public:
    CoalescedTask(std::function<Scheduler&()> scheduler, std::function<void()> action)
        : scheduler_(std::move(scheduler)), state_(std::make_shared<State>()) {
        state_->action = std::move(action);
    }
    ~CoalescedTask() { stop(); }
    CoalescedTask(const CoalescedTask&) = delete;
    CoalescedTask& operator=(const CoalescedTask&) = delete;

    void request() {
        if (state_->pending || state_->stopped) return;
        state_->pending = true;
        scheduler_().post([weak = std::weak_ptr<State>(state_)] {
            const auto state = weak.lock();
            if (!state || state->stopped) return;
            state->pending = false;
            state->action();
        });
    }
    void stop() { state_->stopped = true; }
    bool isPending() const { return state_->pending && !state_->stopped; }

private:
    struct State {
        bool pending = false;
        bool stopped = false;
        std::function<void()> action;
    };
    std::function<Scheduler&()> scheduler_;
    std::shared_ptr<State> state_;
};

}  // namespace qv::ui
