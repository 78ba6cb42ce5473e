/*
 * Counts open transactions and holds host notifications until the count falls back to zero.
 * Constructors and destructors move the depth, noteChanged() fills the pending list, and the
 * outermost destructor empties it. All of them share one static State.
 */
#include "platform/ui/Transaction.h"

#include <algorithm>
#include <vector>

namespace qv::ui {

namespace {
struct State {
    int depth = 0;
    bool disableActions = true;
    double duration = 0;
    // Weak, so a queued notification does not keep its host's callback alive; one that is gone by
    // commit is skipped.
    std::vector<std::weak_ptr<std::function<void()>>> pending;
};
State& state() {
    static State s;  // main thread only, as layers are
    return s;
}
}  // namespace

Transaction::Transaction() {
    ++state().depth;
}

Transaction::~Transaction() {
    State& s = state();
    if (--s.depth > 0) return;
    s.disableActions = true;
    s.duration = 0;
    // The list is taken out and the settings reset before callbacks run, so a callback may note
    // changes or open a transaction itself without disturbing this loop.
    auto pending = std::move(s.pending);
    s.pending.clear();
    for (auto& weak : pending) {
        if (auto fn = weak.lock()) (*fn)();
    }
}

bool Transaction::isActive() {
    return state().depth > 0;
}
void Transaction::setDisableActions(bool disable) {
    state().disableActions = disable;
}
bool Transaction::disableActions() {
    return state().disableActions;
}
void Transaction::setAnimationDuration(double seconds) {
    state().duration = seconds;
}
double Transaction::animationDuration() {
    return state().duration;
}

void Transaction::noteChanged(const std::shared_ptr<std::function<void()>>& notify) {
    if (!notify) return;
    State& s = state();
    if (s.depth == 0) {
        (*notify)();
        return;
    }
    // Neither pointer ordering before the other means both share one owner, which also holds for
    // expired entries.
    const bool known = std::any_of(s.pending.begin(), s.pending.end(),
                                   [&](const auto& w) { return !w.owner_before(notify) && !notify.owner_before(w); });
    if (!known) s.pending.push_back(notify);
}

}  // namespace qv::ui
