// RemotePort: a connection to a LocalPort by name, in this or another
// process of the same user. Becomes invalid when the other side closes the
// port or its process ends; the invalidation callback then runs once, on a
// thread of the ports layer (or on the invalidating thread).
//
// Two ways to send: send() waits for the socket (and the reply) up to its
// time-outs; post() never waits. Posted messages the socket cannot take yet
// sit in a bounded queue that a thread of the ports layer writes out; a port
// whose peer takes nothing for the stall time-out is invalidated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace qv::ports {

// How long connect() waits for a port whose backlog of unaccepted
// connections is full.
inline constexpr double kDefaultConnectTimeout = 1.0;

class RemotePort {
public:
    // Fails with status::noSuchPort when no live port has the name, and with
    // status::notAccepting when its backlog stays full for `timeout` seconds
    // (0: one attempt that never waits).
    static Result<std::unique_ptr<RemotePort>> connect(const std::string& name,
                                                       double timeout = kDefaultConnectTimeout);
    ~RemotePort();
    RemotePort(const RemotePort&) = delete;
    RemotePort& operator=(const RemotePort&) = delete;

    // Sends one message. With `replyTimeout`, waits that many seconds for the
    // reply and returns its bytes (nullopt when the callback returned none);
    // without, returns nullopt once the message is written.
    Result<std::optional<std::vector<std::uint8_t>>> send(std::int32_t messageID, std::span<const std::uint8_t> data,
                                                          double sendTimeout,
                                                          std::optional<double> replyTimeout = std::nullopt);
    // Sends one message without waiting: written now or queued. A queued
    // message is dropped once `sendTimeout` seconds have passed in which the
    // peer took nothing. Fails with status::queueFull when the queue has no
    // room (the peer is far behind); the message is then dropped too.
    Status post(std::int32_t messageID, std::span<const std::uint8_t> data, double sendTimeout);

    void setInvalidationCallback(std::function<void()> callback);
    void invalidate();
    bool isValid() const;
    const std::string& name() const { return name_; }
    // The process id serving the port (from the socket's credentials).
    std::int64_t peerPid() const;

    // Posted messages dropped: refused for a full queue or expired in it.
    std::uint64_t droppedCount() const;
    // True once the port was invalidated because its peer stopped reading.
    bool closedForStalling() const;
    // A negative time-out: never closed for stalling (what it cannot take
    // still expires from the queue).
    void setStallTimeout(double seconds);

    struct State;

private:
    RemotePort(std::string name, std::shared_ptr<State> state);
    std::string name_;
    std::shared_ptr<State> state_;
};

}  // namespace qv::ports
