/*
 * Keeps observers in a mutex-guarded list and delivers in two steps: post() copies the matching
 * ids and callbacks under the lock, then calls them with it released, asking isRegistered() before
 * each one.
 */
#include "platform/notify/NotificationCenter.h"

#include <algorithm>

namespace qv {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, const void* object,
                                                               Callback callback) {
    std::lock_guard lock(mutex_);
    const ObserverId id = nextId_++;
    // Shared ownership lets post() keep the callback alive while it runs, even if it removes its
    // own entry.
    entries_.push_back(Entry{id, std::move(name), object, std::make_shared<Callback>(std::move(callback))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

bool NotificationCenter::isRegistered(ObserverId id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(const Notification& n) const {
    // Call outside the lock so observers can post, add and remove freely.
    std::vector<std::pair<ObserverId, std::shared_ptr<Callback>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if ((e.name.empty() || e.name == n.name) && (!e.object || e.object == n.object))
                targets.emplace_back(e.id, e.callback);
    }
    // Asked again before each call, because an earlier callback may have removed this id. An
    // observer added meanwhile is not in the copied list and first hears a later post.
    for (const auto& [id, callback] : targets)
        if (isRegistered(id)) (*callback)(n);
}

}  // namespace qv
