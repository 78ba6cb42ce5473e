// RemotePort: a connection to a LocalPort by name, in this or another
// process of the same user. Becomes invalid when the other side closes the
// port or its process ends; the invalidation callback then runs once, on a
// thread of the ports layer (or on the invalidating thread).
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

class RemotePort {
public:
    // Fails with status::noSuchPort when no live port has the name.
    static Result<std::unique_ptr<RemotePort>> connect(const std::string& name);
    ~RemotePort();
    RemotePort(const RemotePort&) = delete;
    RemotePort& operator=(const RemotePort&) = delete;

    // Sends one message. With `replyTimeout`, waits that many seconds for the
    // reply and returns its bytes (nullopt when the callback returned none);
    // without, returns nullopt once the message is written.
    Result<std::optional<std::vector<std::uint8_t>>> send(std::int32_t messageID, std::span<const std::uint8_t> data,
                                                          double sendTimeout,
                                                          std::optional<double> replyTimeout = std::nullopt);

    void setInvalidationCallback(std::function<void()> callback);
    void invalidate();
    bool isValid() const;
    const std::string& name() const { return name_; }
    // The process id serving the port (from the socket's credentials).
    std::int64_t peerPid() const;

    struct State;

private:
    RemotePort(std::string name, std::shared_ptr<State> state);
    std::string name_;
    std::shared_ptr<State> state_;
};

}  // namespace qv::ports
