/*
 * Copies of a handle share one State, so a cancel through one copy is seen by the others.
 */
#include "platform/ui/core/Scheduler.h"

#include <utility>

namespace qv::ui {

Cancellable::Cancellable(std::function<void()> onCancel) : state_(std::make_shared<State>()) {
    state_->onCancel = std::move(onCancel);
}

void Cancellable::cancel() const {
    // The exchange lets a single caller through, so onCancel runs at most once; an empty handle
    // has nothing to cancel.
    if (!state_ || state_->cancelled.exchange(true)) return;
    // Taken out of the state before the call, so what it captured is released once it has run.
    if (auto fn = std::exchange(state_->onCancel, nullptr)) fn();
}

bool Cancellable::isCancelled() const {
    return !state_ || state_->cancelled.load();
}

}  // namespace qv::ui
