// AlsaArrivalTimes: when events reached one sequencer client's ports, on
// the host clock. Read in batches, an event's read time is not its arrival
// time: the sequencer stamps each event with the real time of a queue of
// ours as it delivers it to our port, and a look at the queue's time right
// after a read maps those stamps onto the host clock (both run on the
// kernel's monotonic clock).
#pragma once

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdint>

#include "platform/clock/HostClock.h"

namespace qv::midi {

class AlsaArrivalTimes {
public:
    // Runs a queue of `seq`'s own for the stamps; without one, events are
    // stamped when read.
    explicit AlsaArrivalTimes(snd_seq_t* seq) : seq_(seq) {
        queue_ = snd_seq_alloc_named_queue(seq, "arrival times");
        if (queue_ < 0) return;
        // The queue's time runs behind by its last tick's lateness, the
        // same for a stamp and for the look after the read while no tick
        // came between them: the slowest tick keeps most batches within one
        // (and spares the kernel wake-ups).
        snd_seq_queue_timer_t* timer;
        snd_seq_queue_timer_alloca(&timer);
        if (snd_seq_get_queue_timer(seq, queue_, timer) >= 0) {
            snd_seq_queue_timer_set_resolution(timer, kTicksPerSecond);
            (void)snd_seq_set_queue_timer(seq, queue_, timer);
        }
        if (snd_seq_start_queue(seq, queue_, nullptr) < 0 || snd_seq_drain_output(seq) < 0) {
            (void)snd_seq_free_queue(seq, queue_);
            queue_ = -1;
        }
    }
    AlsaArrivalTimes(const AlsaArrivalTimes&) = delete;
    AlsaArrivalTimes& operator=(const AlsaArrivalTimes&) = delete;

    // The queue our ports stamp what they get with, or -1.
    int queue() const { return queue_; }

    // Right after a read, before the times of what it brought are asked.
    void read() {
        now_ = clock::hostTimeNow();
        anchored_ = false;
        if (queue_ < 0) return;
        snd_seq_queue_status_t* status;
        snd_seq_queue_status_alloca(&status);
        // An ioctl that keeps no state in the handle: it needs none of the back end's locks.
        if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return;
        queueNow_ = nanosOf(*snd_seq_queue_status_get_real_time(status));
        anchored_ = true;
    }

    // When `ev`, of the last read, reached us: never later than the read,
    // nor before an event read earlier.
    clock::HostTime of(const snd_seq_event_t& ev) {
        clock::HostTime at = now_;
        if (anchored_ && ev.queue == queue_ && (ev.flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL) {
            const std::uint64_t stamp = nanosOf(ev.time.time);
            const std::uint64_t age = queueNow_ > stamp ? queueNow_ - stamp : 0;
            at = age < now_ ? now_ - clock::nanosToHostTime(age) : 0;
        }
        last_ = std::max(last_, at);
        return last_;
    }

private:
    static constexpr unsigned kTicksPerSecond = 10;  // the sequencer's slowest
    static std::uint64_t nanosOf(const snd_seq_real_time_t& t) {
        return std::uint64_t{t.tv_sec} * 1'000'000'000ULL + t.tv_nsec;
    }

    snd_seq_t* seq_;
    int queue_ = -1;
    clock::HostTime now_ = 0;
    std::uint64_t queueNow_ = 0;
    bool anchored_ = false;
    clock::HostTime last_ = 0;
};

}  // namespace qv::midi
