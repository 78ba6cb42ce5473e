// OutgoingQueue: the frames a socket has not taken yet, so that a writer
// never waits on a slow peer. Bounded in bytes. A frame is dropped when its
// send time-out has passed and the socket has taken nothing for that long
// either: a peer that reads steadily gets everything, however far behind,
// and one that stopped reading does not pile up stale frames. A frame that
// has started always completes, or the stream would be cut mid-frame. Not
// thread-safe: its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/base/Result.h"
#include "platform/clock/HostClock.h"

namespace qv::ports {

// Bytes queued per connection beyond what the socket buffer holds.
inline constexpr std::size_t kOutgoingQueueCapacity = 512u << 10;
// A connection whose socket has refused bytes and taken none for this long
// is closed: a peer that stops reading must not keep its place forever.
inline constexpr double kDefaultStallTimeout = 2.0;

class OutgoingQueue {
public:
    explicit OutgoingQueue(std::size_t capacity = kOutgoingQueueCapacity) : capacity_(capacity) {}

    enum class Push { written, queued, full };

    // Writes what the socket takes now and queues the rest. Refused (full)
    // when the queue would pass its capacity; an empty queue takes any frame.
    // A broken socket is reported as an error. `timeout` in seconds; a
    // negative one never expires.
    Result<Push> push(int fd, std::vector<std::uint8_t> frame, double timeout);
    // Writes what it can. Frames past their deadline that have not started
    // are dropped first. `writable`: the caller saw the socket ready, so a
    // socket with nothing left to take it is no longer blocked.
    Status flush(int fd, bool writable = false);
    // Writes everything before `deadline`, waiting for the socket.
    Status flushBlocking(int fd, clock::HostTime deadline);
    // Drops the frames whose time is up (see above).
    void dropExpired(clock::HostTime now);

    bool empty() const { return frames_.empty(); }
    std::size_t bytes() const { return bytes_; }
    bool wantsWrite() const { return !frames_.empty() || blockedSince_ != 0; }
    // When the socket began refusing bytes without taking any since; 0 when
    // it takes them.
    clock::HostTime blockedSince() const { return blockedSince_; }
    bool stalled(clock::HostTime now, double stallTimeout) const;
    // Frames dropped at their deadline.
    std::uint64_t expiredCount() const { return expired_; }

private:
    struct Frame {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        clock::HostTime queuedAt = 0;
        clock::HostTime timeout = 0;  // 0: never expires
    };
    // Sends from the head; false on EAGAIN with bytes left.
    Result<bool> writeSome(int fd);

    std::size_t capacity_;
    std::deque<Frame> frames_;
    std::size_t bytes_ = 0;
    clock::HostTime blockedSince_ = 0;
    std::uint64_t expired_ = 0;
};

}  // namespace qv::ports
