// LocalPort: a named port this process serves. Other processes (and this
// one) reach it by name through RemotePort. Messages are a 32-bit id and
// bytes; the callback may return reply bytes for a sender that waits.
//
// The name is held from create() until invalidate(): a second live port of
// the same name cannot be created, not even by a process creating it at the
// same moment (the user's processes take names one at a time, under a lock
// on the ports folder's ".lock" file). A socket file left by a dead process
// is replaced.
//
// No peer can hold the port up for the others: replies are written without
// waiting (what the socket cannot take is queued), a connection whose peer
// takes nothing for the stall time-out is closed, one whose replies pile up
// is not read until they go, and each process has a cap on connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/runtime/RunLoop.h"

namespace qv::ports {

// Connections one peer process may hold to one port.
inline constexpr std::size_t kDefaultMaxConnectionsPerProcess = 64;

class LocalPort {
public:
    using Callback = std::function<std::optional<std::vector<std::uint8_t>>(std::int32_t messageID,
                                                                            std::span<const std::uint8_t> data)>;

    static Result<std::unique_ptr<LocalPort>> create(const std::string& name, Callback callback);
    // Invalidates.
    ~LocalPort();
    LocalPort(const LocalPort&) = delete;
    LocalPort& operator=(const LocalPort&) = delete;

    // Starts serving; the callback runs on `loop`'s thread, one message at a
    // time, in arrival order per sender. Call once.
    Status schedule(std::shared_ptr<runtime::RunLoop> loop);
    // Starts serving with the callback on the thread that reads the port,
    // named `threadName`, after `onStart` ran there: a message then costs no
    // hand-off to another thread. Only for a callback that never waits long,
    // since the port reads nothing meanwhile. Call once, instead of schedule().
    Status serveOnOwnThread(const std::string& threadName, std::function<void()> onStart = nullptr);
    // Called once, on the invalidating thread, when the port is invalidated.
    void setInvalidationCallback(std::function<void()> callback);
    // Closes the port: senders see it become invalid, the name is free again.
    // A callback already running finishes; none starts after (not even for
    // frames read with the one running). The callback itself may call it.
    void invalidate();
    bool isValid() const;
    const std::string& name() const { return name_; }

    // Inside a message callback: the process id of the sender (from the
    // socket's credentials), so a server can tie requests to one process.
    // 0 outside a callback.
    static std::int64_t currentSenderPid();

    // Before schedule(). Connections beyond the cap are closed unread.
    void setMaxConnectionsPerProcess(std::size_t count);
    void setStallTimeout(double seconds);
    std::size_t connectionCount() const;
    // Connections closed because their peer stopped reading replies.
    std::uint64_t stalledConnectionCount() const;
    // Connections refused for passing the cap of their process.
    std::uint64_t refusedConnectionCount() const;

private:
    struct State;
    LocalPort(std::string name, std::shared_ptr<State> state);
    std::string name_;
    std::shared_ptr<State> state_;
};

// Removes the sockets that killed processes left in the ports folder under
// "<prefix><pid>.<n>": only our own sockets whose process is gone and on which
// nobody listens. Returns how many it removed.
std::size_t removeStalePorts(const std::string& prefix);

}  // namespace qv::ports
