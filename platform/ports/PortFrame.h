// The framing of port messages on a stream socket, and blocking I/O with
// deadlines on the host clock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/Result.h"
#include "platform/clock/HostClock.h"

namespace qv::ports {

enum class FrameKind : std::uint32_t {
    oneWay = 1,        // a message, no reply
    request = 2,       // a message whose sender waits for a reply
    reply = 3,         // reply with data
    emptyReply = 4,    // reply without data
};

struct FrameHeader {
    std::uint32_t magic = 0;
    FrameKind kind = FrameKind::oneWay;
    std::int32_t messageID = 0;
    std::uint32_t sequence = 0;
    std::uint32_t length = 0;
    bool operator==(const FrameHeader&) const = default;
};

inline constexpr std::uint32_t kFrameMagic = 0x31505651;  // "QVP1"
inline constexpr std::size_t kFrameHeaderSize = 20;

std::vector<std::uint8_t> encodeFrame(FrameKind kind, std::int32_t messageID, std::uint32_t sequence,
                                      std::span<const std::uint8_t> payload);
// Fails on a wrong magic, unknown kind or a payload over kMaxPayload.
Result<FrameHeader> decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes);

// Writes all bytes to a non-blocking socket before `deadline`.
Status writeAll(int fd, std::span<const std::uint8_t> bytes, clock::HostTime deadline);
// Reads exactly bytes.size() bytes before `deadline`.
Status readExact(int fd, std::span<std::uint8_t> bytes, clock::HostTime deadline);
clock::HostTime deadlineAfter(double seconds);

}  // namespace qv::ports
