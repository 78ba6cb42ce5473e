/*
 * Holds every scheduled block in one unsorted list, whichever call added it. advance() takes out
 * the earliest due entry again and again, moves the clock to its deadline and runs it, so a block
 * can add or cancel entries that the same advance then takes into account.
 */
#include "platform/ui/core/VirtualScheduler.h"

#include <algorithm>
#include <utility>

namespace qv::ui {

void VirtualScheduler::post(std::function<void()> fn) {
    schedule(0.0, 0.0, std::move(fn));
}

Cancellable VirtualScheduler::after(double seconds, std::function<void()> fn) {
    return schedule(std::max(0.0, seconds), 0.0, std::move(fn));
}

Cancellable VirtualScheduler::repeating(double interval, std::function<void()> fn) {
    const double i = std::max(minimumInterval, interval);
    return schedule(i, i, std::move(fn));
}

Cancellable VirtualScheduler::schedule(double delay, double interval, std::function<void()> fn) {
    Cancellable handle([] {});
    entries_.push_back(
        {now_ + delay, nextOrder_++, interval, handle, std::make_shared<std::function<void()>>(std::move(fn))});
    return handle;
}

void VirtualScheduler::advance(double seconds) {
    const double target = now_ + std::max(0.0, seconds);
    for (;;) {
        // Repeated on each pass, because the block that just ran may have cancelled others.
        std::erase_if(entries_, [](const Entry& e) { return !e.handle.isLive(); });
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
        });
        if (next == entries_.end() || next->deadline > target) break;
        // Copied out before the erase: the block may schedule more, which can reallocate the list.
        Entry entry = *next;
        entries_.erase(next);
        now_ = std::max(now_, entry.deadline);
        // The next deadline counts from the last one, so an entry at 0.25 with interval 0.25 runs
        // four times in advance(1) from time 0.
        if (entry.interval > 0) {
            // Re-armed before it runs, so the block may cancel its own handle.
            entries_.push_back({entry.deadline + entry.interval, nextOrder_++, entry.interval, entry.handle, entry.fn});
        } else {
            // A one-shot's handle has already ended when its own block runs.
            entry.handle.cancel();
        }
        (*entry.fn)();
    }
    now_ = target;
}

std::size_t VirtualScheduler::pendingCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.handle.isLive(); }));
}

}  // namespace qv::ui
