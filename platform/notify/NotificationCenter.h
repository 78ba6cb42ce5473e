// NotificationCenter: in-process notifications by name. post() calls the
// matching observers synchronously on the posting thread, in the order they
// were added. Observers may add or remove observers (themselves too) from
// inside a callback; one removed during a post is not called afterwards.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by address only
    std::map<std::string, std::any> userInfo;
};

class NotificationCenter {
public:
    using ObserverId = std::uint64_t;
    using Callback = std::function<void(const Notification&)>;

    // The process's default centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name observes every notification; a null object any sender.
    ObserverId addObserver(std::string name, const void* object, Callback callback);
    void removeObserver(ObserverId id);

    void post(const Notification& notification) const;
    void post(std::string name, const void* object = nullptr, std::map<std::string, std::any> userInfo = {}) const {
        post(Notification{std::move(name), object, std::move(userInfo)});
    }

private:
    struct Entry {
        ObserverId id;
        std::string name;
        const void* object;
        std::shared_ptr<Callback> callback;
    };
    bool isRegistered(ObserverId id) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    ObserverId nextId_ = 1;
};

// Removes its observer when destroyed.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& center, NotificationCenter::ObserverId id) : center_(&center), id_(id) {}
    ~ScopedObserver() { reset(); }
    ScopedObserver(ScopedObserver&& o) noexcept : center_(o.center_), id_(o.id_) { o.center_ = nullptr; }
    ScopedObserver& operator=(ScopedObserver&& o) noexcept {
        if (this != &o) {
            reset();
            center_ = o.center_;
            id_ = o.id_;
            o.center_ = nullptr;
        }
        return *this;
    }
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;
    void reset() {
        if (center_) center_->removeObserver(id_);
        center_ = nullptr;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::ObserverId id_ = 0;
};

}  // namespace qv
