/*
 * Turns messages into frames of a 20-byte header plus payload and moves exact byte counts over a
 * stream socket. encodeFrame and decodeFrameHeader deal with the header words; writeAll and
 * readExact loop over partial transfers and sleep in waitFor only when the socket would block. A
 * transfer works against one absolute deadline, which deadlineAfter can make, so retries never
 * extend it. A reader takes the header first, because its length word tells how many payload bytes
 * follow.
 */
#include "platform/ports/PortFrame.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/ports/PortSecurity.h"

namespace qv::ports {
namespace {

// Rounds up: 1 ns left gives (1 + 999,999) / 1,000,000 = 1 ms, so poll() is not called with 0 and
// spun until the deadline. The INT_MAX cap keeps a far deadline from turning negative, which
// poll() takes as no time-out.
int remainingMillis(clock::HostTime deadline) {
    const clock::HostTime now = clock::hostTimeNow();
    if (now >= deadline) return 0;
    const std::uint64_t ms = (deadline - now + 999'999) / 1'000'000;
    return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Waits until fd is ready for `events`; false on time-out.
Result<bool> waitFor(int fd, short events, clock::HostTime deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMillis(deadline));
        // Errors and hang-ups count as ready too; the caller's next send() or recv() reports them.
        if (r > 0) return true;
        if (r == 0) return false;
        // After a signal the loop waits again for what is left until the same deadline.
        if (errno != EINTR) return Error{std::string("poll: ") + std::strerror(errno), status::transportError};
    }
}

}  // namespace

std::vector<std::uint8_t> encodeFrame(FrameKind kind, std::int32_t messageID, std::uint32_t sequence,
                                      std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out(kFrameHeaderSize + payload.size());
    // Five words in the machine's own byte order; the payload length is the last, at offset 16.
    const std::uint32_t words[5] = {kFrameMagic, static_cast<std::uint32_t>(kind),
                                    static_cast<std::uint32_t>(messageID), sequence,
                                    static_cast<std::uint32_t>(payload.size())};
    std::memcpy(out.data(), words, kFrameHeaderSize);
    if (!payload.empty()) std::memcpy(out.data() + kFrameHeaderSize, payload.data(), payload.size());
    return out;
}

Result<FrameHeader> decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes) {
    std::uint32_t words[5];
    std::memcpy(words, bytes.data(), kFrameHeaderSize);
    if (words[0] != kFrameMagic) return Error{"not a port frame", status::transportError};
    // Checked before the cast below, so a FrameKind always holds a named value.
    if (words[1] < 1 || words[1] > 4) return Error{"unknown frame kind", status::transportError};
    if (words[4] > kMaxPayload) return Error{"frame payload over the size limit", status::tooLarge};
    return FrameHeader{words[0], static_cast<FrameKind>(words[1]), static_cast<std::int32_t>(words[2]), words[3],
                       words[4]};
}

clock::HostTime deadlineAfter(double seconds) {
    const clock::HostTime now = clock::hostTimeNow();
    const clock::HostTime span = clock::secondsToHostTime(seconds);
    // Compares before adding, since now + span could wrap round to a deadline in the past.
    return span > UINT64_MAX - now ? UINT64_MAX : now + span;
}

Status writeAll(int fd, std::span<const std::uint8_t> bytes, clock::HostTime deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps
        // even a blocking socket from sleeping past the deadline.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto ready = waitFor(fd, POLLOUT, deadline);
            if (!ready) return ready.error();
            // Part of the bytes may be out already, which leaves the stream in mid-frame.
            if (!*ready) return Error{"send timed out", status::sendTimeout};
            continue;
        }
        return Error{std::string("send: ") + std::strerror(errno), status::becameInvalid};
    }
    return {};
}

Status readExact(int fd, std::span<std::uint8_t> bytes, clock::HostTime deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::recv(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // End of stream is an error even after some bytes have arrived.
        if (n == 0) return Error{"the other side closed the port", status::becameInvalid};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto ready = waitFor(fd, POLLIN, deadline);
            if (!ready) return ready.error();
            if (!*ready) return Error{"no reply in time", status::receiveTimeout};
            continue;
        }
        return Error{std::string("recv: ") + std::strerror(errno), status::becameInvalid};
    }
    return {};
}

}  // namespace qv::ports
