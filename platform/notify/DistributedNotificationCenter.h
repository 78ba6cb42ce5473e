// DistributedNotificationCenter: named notifications between our processes
// (the application and the tray helper) over the session D-Bus.
//
// A post is a broadcast signal on path /com/velmorra/quorvane/Notify,
// interface com.velmorra.quorvane.Notify, member Post, with two strings: the
// name and the object ("" for none). Every centre on the bus hears it, the
// posting one included, as with the system's distributed centre.
//
// Only signals sent by our own user are delivered: the session bus is per
// user, and each sender's uid is checked as well. With no session bus a post
// is logged once and dropped, and observers never fire; nothing else fails.
//
// The bus connection is served by a thread of the centre; callbacks run on
// the observer's run loop. After removeObserver returns on that loop's thread,
// the callback never runs again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/runtime/RunLoop.h"

namespace qv::notify {

struct DistributedNotification {
    std::string name;
    std::optional<std::string> object;  // a string, or none
    bool operator==(const DistributedNotification&) const = default;
};

class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const DistributedNotification&)>;
    using ObserverToken = std::uint64_t;

    // The process's centre on the default session bus ($DBUS_SESSION_BUS_ADDRESS).
    static DistributedNotificationCenter& shared();

    // On the bus at `busAddress` (a D-Bus address such as "unix:path=/run/x"),
    // or the default session bus when none is given.
    explicit DistributedNotificationCenter(std::optional<std::string> busAddress = std::nullopt);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Sends without waiting. An empty name or text that is not UTF-8 is an
    // error; an absent bus is not (the post is dropped and logged once). An
    // empty object is the same as none.
    Status post(const std::string& name, std::optional<std::string> object = std::nullopt);

    // Calls `callback` on `loop` for every notification named `name`.
    ObserverToken addObserver(std::string name, std::shared_ptr<runtime::RunLoop> loop, Callback callback);
    void removeObserver(ObserverToken token);

    // Whether the bus connection is up (false after a failed connect).
    bool isConnected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::notify
