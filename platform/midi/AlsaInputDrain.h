// AlsaInputDrain: reads one sequencer client's input on a thread that does
// nothing else. The kernel keeps at most a couple of thousand events for a
// client between reads; a reader that also decodes and runs a studio falls
// behind a sender writing at full speed, and the kernel then throws away
// everything it held. The drain only copies events into memory of our own,
// in large reads, and the client's user takes them from there, in order,
// whenever `readyFd` is readable.
//
// What the kernel still throws away is counted: an overrun empties the
// client's input pool, and what the pool held just before the read that
// found it overran is known (events that came in between are not counted,
// so the count may fall short by what a sender writes in that moment). Events a full pool refused were never
// ours: their sender was told so.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <condition_variable>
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
    // exclusive) lives in `ext`, which its pointer points into.
    struct Batch {
        std::vector<snd_seq_event_t> events;
        std::vector<std::uint8_t> ext;
        void clear() {
            events.clear();
            ext.clear();
        }
    };

    // Events held for the user at most; beyond that the drain stops reading
    // until the user takes them, and the kernel's pool fills instead.
    static constexpr std::size_t kMaxHeldEvents = 1 << 16;

    // Starts reading `seq` (non-blocking, opened for input), which must
    // outlive the drain; nothing else may read it.
    static Result<std::unique_ptr<AlsaInputDrain>> start(snd_seq_t* seq, const std::string& threadName);
    ~AlsaInputDrain();
    AlsaInputDrain(const AlsaInputDrain&) = delete;
    AlsaInputDrain& operator=(const AlsaInputDrain&) = delete;

    // Readable while events wait to be taken.
    int readyFd() const { return readyFd_; }
    // Every event read so far, into `into` (emptied first).
    void take(Batch& into);

    // Since start: times the kernel overran, and the events it dropped then.
    std::uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }
    std::uint64_t lostEvents() const { return lost_.load(std::memory_order_relaxed); }

private:
    AlsaInputDrain() = default;
    void run();
    void publish(Batch& read);

    snd_seq_t* seq_ = nullptr;
    int readyFd_ = -1;
    int stopFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::mutex mutex_;
    std::condition_variable taken_;
    Batch held_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace qv::midi
