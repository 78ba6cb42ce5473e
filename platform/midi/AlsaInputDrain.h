// AlsaInputDrain: reads one sequencer client's input for its user. The
// kernel keeps at most a couple of thousand events for a client between
// reads, and throws away everything it held when a sender outruns it.
//
// The user reads the client itself: `readyFd` is readable while the kernel
// or the drain holds events, and `take` hands over both, in order, with one
// read of the kernel per call. So a message costs its user one wake-up and
// one read. A watcher thread wakes only when the kernel has held events
// the user has not read for a few milliseconds, or longer for a user that
// waits on purpose between takes (its thread busy elsewhere,
// or deep in a large batch): each take moves its timer on, at most twice a
// period, so a user that keeps up never wakes it. It then reads them into
// memory of ours, up to a bound in events and in bytes.
// Past the bound nothing more is read until the user takes what is held,
// and the kernel's pool fills instead.
//
// What the kernel still throws away is counted: an overrun empties the
// client's input pool. Where the kernel was left unread for a while or read
// under a burst, the pool is looked at before the read; otherwise (a lone
// message's read) it is taken to have been full, as it was when it overran.
// Events that came between the look and the read are not counted, so the
// count may fall short by what a sender writes in that moment. Events a full
// pool refused were never ours: their sender was told so.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Result.h"

namespace qv::midi {

class AlsaInputDrain {
public:
    // What was read, oldest first; a variable event's data (a system
    // exclusive) lives in `ext`, which its pointer points into. Where the
    // kernel overran: before the event of each index in `overranAt` (the
    // size of `events`: after the last).
    struct Batch {
        std::vector<snd_seq_event_t> events;
        std::vector<std::uint8_t> ext;
        std::vector<std::size_t> overranAt;
        void clear() {
            events.clear();
            ext.clear();
            overranAt.clear();
        }
        // `each(event)` in order, and `overran()` where the kernel overran.
        template <typename Each, typename Overran>
        void visit(Each&& each, Overran&& overran) const {
            auto next = overranAt.begin();
            for (std::size_t i = 0; i < events.size(); ++i) {
                for (; next != overranAt.end() && *next <= i; ++next) overran();
                each(events[i]);
            }
            for (; next != overranAt.end(); ++next) overran();
        }
    };

    // Held for the user at most, in events and in their data's bytes (the
    // event that reaches the byte bound is kept whole: it may pass it by its
    // own size, at most one read of the kernel). A batch `take` returns is
    // bounded the same way.
    static constexpr std::size_t kMaxHeldEvents = 1 << 16;
    static constexpr std::size_t kMaxHeldBytes = std::size_t{8} << 20;
    // How long the kernel may hold events its user has not read before the
    // watcher reads them, unless the user says otherwise (watchAfter).
    static constexpr std::chrono::milliseconds kWatchPeriod{10};

    // Starts reading `seq` (non-blocking, opened for input), which must
    // outlive the drain; nothing else may read it.
    static Result<std::unique_ptr<AlsaInputDrain>> start(snd_seq_t* seq, const std::string& threadName);
    ~AlsaInputDrain();
    AlsaInputDrain(const AlsaInputDrain&) = delete;
    AlsaInputDrain& operator=(const AlsaInputDrain&) = delete;

    // Readable while events wait to be taken (in the kernel or here).
    int readyFd() const { return readyFd_; }
    // What the watcher held, then what the kernel has now, into `into`
    // (emptied first).
    void take(Batch& into);
    // A user that waits on purpose between its takes lets the kernel hold
    // events unread for up to `period` before the watcher reads them (it
    // must be longer than the user's wait, or the watcher reads in its place).
    void watchAfter(std::chrono::nanoseconds period);

    // Bytes of event data held for the user now.
    std::size_t heldBytes();

    // Since start: times the kernel overran, and the events it dropped then.
    std::uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }
    std::uint64_t lostEvents() const { return lost_.load(std::memory_order_relaxed); }

private:
    AlsaInputDrain() = default;
    void run();
    // Copies what the client has into `into`, within the bounds: one read of
    // the kernel, or (`all`) until it has nothing more. True when events
    // read from the kernel still wait in the library's buffer.
    bool readLocked(Batch& into, bool all);
    bool kernelHasEventsLocked();
    void countOverrunLocked();
    // The watcher looks next `after` from `from`.
    void armLocked(std::chrono::steady_clock::time_point from, std::chrono::nanoseconds after);
    void signalHeldLocked();

    snd_seq_t* seq_ = nullptr;
    std::vector<pollfd> seqFds_;
    int readyFd_ = -1;  // an epoll set of the client's descriptors and heldFd_
    int heldFd_ = -1;   // readable while the watcher holds events
    int stopFd_ = -1;
    int timerFd_ = -1;  // when the watcher looks next
    std::size_t poolCells_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::mutex mutex_;  // the handle's reading and everything below
    Batch held_;
    bool heldSignalled_ = false;
    bool watching_ = false;  // events came: the watcher waits for its timer
    std::chrono::nanoseconds watchPeriod_ = kWatchPeriod;
    std::chrono::steady_clock::time_point armedAt_;
    std::chrono::steady_clock::time_point lastRead_;
    std::size_t lookedAtPool_ = 0;  // the pool's fill before this read, when looked at
    bool poolLooked_ = false;
    std::size_t eventsOfLastRead_ = 0;
    bool underBurst_ = false;
    std::thread thread_;
};

}  // namespace qv::midi
