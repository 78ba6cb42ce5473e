/*
 * Keeps whole frames in order and pushes them into a non-blocking send as far as the socket
 * allows. Every path to the socket goes through writeSome, which resumes the head frame at its
 * offset and records in blockedSince_ when the socket began refusing bytes. That one timestamp
 * drives both frame expiry and the stall test, and any byte sent resets it.
 */
#include "platform/ports/OutgoingQueue.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/ports/PortSecurity.h"

namespace qv::ports {
namespace {

// Rounds up, so a wait never ends before the deadline: 1 ns left gives 1 ms, not a zero time-out
// that would spin.
int millisUntil(clock::HostTime deadline) {
    const clock::HostTime now = clock::hostTimeNow();
    if (now >= deadline) return 0;
    const std::uint64_t ms = (deadline - now + 999'999) / 1'000'000;
    return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void OutgoingQueue::dropExpired(clock::HostTime now) {
    // A socket that is taking bytes expires nothing.
    if (blockedSince_ == 0 || now <= blockedSince_) return;
    const clock::HostTime blockedFor = now - blockedSince_;
    // Only whole, unstarted frames may go; the head may be half written.
    for (auto it = frames_.begin(); it != frames_.end();) {
        // Both clocks must run out. With a 2 s time-out and a socket blocked for 3 s, a frame
        // queued 1 s ago stays.
        if (it->offset == 0 && it->timeout != 0 && blockedFor >= it->timeout && now - it->queuedAt >= it->timeout) {
            bytes_ -= it->bytes.size();
            ++expired_;
            it = frames_.erase(it);
        } else {
            ++it;
        }
    }
}

Result<bool> OutgoingQueue::writeSome(int fd) {
    while (!frames_.empty()) {
        Frame& head = frames_.front();
        const ssize_t n =
            ::send(fd, head.bytes.data() + head.offset, head.bytes.size() - head.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            blockedSince_ = 0;
            head.offset += static_cast<std::size_t>(n);
            if (head.offset == head.bytes.size()) {
                // A frame counts in full until its last byte is sent, so a half-sent head still
                // uses its whole size of the capacity.
                bytes_ -= head.bytes.size();
                frames_.pop_front();
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Only the first refusal sets the time; later ones must not restart it, or a blocked
            // peer would never time out.
            if (blockedSince_ == 0) blockedSince_ = clock::hostTimeNow();
            return false;
        }
        return Error{std::string("send: ") + std::strerror(errno), status::becameInvalid};
    }
    return true;
}

Result<OutgoingQueue::Push> OutgoingQueue::push(int fd, std::vector<std::uint8_t> frame, double timeout) {
    // Write before expiring: a socket with room again is no longer blocked.
    if (!frames_.empty()) {
        if (auto done = writeSome(fd); !done) return done.error();
    }
    const clock::HostTime now = clock::hostTimeNow();
    dropExpired(now);
    if (!frames_.empty() && bytes_ + frame.size() > capacity_) return Push::full;
    bytes_ += frame.size();
    // A time-out of 0 becomes one tick, because 0 ticks marks a frame that never expires.
    const clock::HostTime ticks = timeout < 0 ? 0 : std::max<clock::HostTime>(1, clock::secondsToHostTime(timeout));
    frames_.push_back(Frame{std::move(frame), 0, now, ticks});
    // Older frames are still waiting on a blocked socket, so another send would be pointless.
    if (frames_.size() > 1 && blockedSince_ != 0) return Push::queued;
    auto done = writeSome(fd);
    if (!done) return done.error();
    return *done ? Push::written : Push::queued;
}

Status OutgoingQueue::flush(int fd, bool writable) {
    if (frames_.empty()) {
        // Expiry can empty the queue while blockedSince_ is still set; only seeing the socket
        // writable ends that state.
        if (writable) blockedSince_ = 0;
        return {};
    }
    auto done = writeSome(fd);
    if (!done) return done.error();
    dropExpired(clock::hostTimeNow());
    return {};
}

Status OutgoingQueue::flushBlocking(int fd, clock::HostTime deadline) {
    for (;;) {
        auto done = writeSome(fd);
        if (!done) return done.error();
        if (*done) return {};
        pollfd p{fd, POLLOUT, 0};
        // The remaining time is computed anew each round, so interruptions don't extend the
        // deadline. On time-out the unsent frames stay queued.
        const int r = ::poll(&p, 1, millisUntil(deadline));
        if (r == 0) return Error{"send timed out", status::sendTimeout};
        if (r < 0 && errno != EINTR) return Error{std::string("poll: ") + std::strerror(errno), status::transportError};
    }
}

bool OutgoingQueue::stalled(clock::HostTime now, double stallTimeout) const {
    return blockedSince_ != 0 && now > blockedSince_ && now - blockedSince_ >= clock::secondsToHostTime(stallTimeout);
}

}  // namespace qv::ports
