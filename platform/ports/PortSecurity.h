// Where named ports live and who may talk to them. Sockets sit in a per-user
// directory of mode 0700; every peer must run as our user (SO_PEERCRED).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace qv::ports {

// Payload bytes one message may carry; larger frames drop the connection.
inline constexpr std::size_t kMaxPayload = 1u << 20;

// Status codes carried in Error::code by port operations.
namespace status {
inline constexpr int sendTimeout = -1;
inline constexpr int receiveTimeout = -2;
inline constexpr int invalid = -3;
inline constexpr int transportError = -4;
inline constexpr int becameInvalid = -5;
inline constexpr int tooLarge = -6;
inline constexpr int noSuchPort = -7;
inline constexpr int refused = -8;
inline constexpr int badName = -9;
inline constexpr int nameInUse = -10;
inline constexpr int notAccepting = -11;  // the port's backlog stayed full past the connect time-out
inline constexpr int queueFull = -12;     // the peer is not reading; the message was not queued
}  // namespace status

// A name is a file name: not empty, no '/', no NUL, no leading '.'.
Status validatePortName(const std::string& name);
// Ours alone: created 0700, refused when another user owns it or others may write.
Status ensurePrivateDirectory(const std::string& path);
// $XDG_RUNTIME_DIR/quorvane/<name>, else /tmp/quorvane-<uid>/<name>; both
// levels private as above.
Result<std::string> privateRuntimeDirectory(const std::string& name);
// The message ports' folder: privateRuntimeDirectory("ports").
Result<std::string> portDirectory();
Result<std::string> socketPathFor(const std::string& name);

// The uid every peer must have: ours, unless a test says otherwise.
uid_t expectedPeerUid();
void setExpectedPeerUidForTesting(std::optional<uid_t> uid);
// Refuses a connected socket whose peer runs as another user.
Status checkPeer(int fd);
// The process id of a connected socket's peer (0 when it cannot be read).
std::int64_t peerPid(int fd);

}  // namespace qv::ports
