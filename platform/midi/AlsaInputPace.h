// AlsaInputPace: when the back end's own input thread takes its next batch.
// Its readers (the monitor's input, listeners) look at what came only every
// 1/30 s or less often, so waking once per message buys them nothing:
// after a take, the next one waits up to 30 ms and then reads all
// that came meanwhile in one go. Sparse messages, and a lone one after a
// quiet spell, are read at once. The wait never lets the kernel gather more than a share of the
// pool it keeps for us: it shortens as the rate rises, and under a burst the
// thread reads as fast as events come. A port whose reader must not wait (a
// virtual destination of ours, which a studio or a driver reads) keeps the
// pace off while it is being fed, and the waits short while it exists.
// While only patient readers read (a loop watch with no table shown), the
// waits are longer still: fewer wake-ups cost the studio beside it less.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace qv::midi {

class AlsaInputPace {
public:
    using Clock = std::chrono::steady_clock;

    // The longest wait between two takes.
    // Just under the readers' look (1/30 s): each look finds what came up to
    // a take before it, and the thread wakes no more often than they look.
    static constexpr std::chrono::microseconds kPace{30000};
    // The longest wait while a prompt port exists: its first event after a
    // quiet spell, while other traffic flows, waits for the next take, and
    // a player must not hear that.
    static constexpr std::chrono::microseconds kPromptPortPace{5000};
    // The longest wait while only patient readers read: they judge what
    // came a batch at a time, and one take in a tenth of a second serves them.
    static constexpr std::chrono::microseconds kPatientPace{100000};
    // How long after its last event a prompt port keeps the pace off.
    static constexpr std::chrono::milliseconds kPromptHold{500};

    // Who reads what the thread takes: the most eager of them sets the longest wait.
    enum class Readers {
        patient,  // only readers that look every 0.1 s or less often
        looking,  // one looks every 1/30 s
        prompt,   // a port whose reader must not wait exists
    };
    static constexpr Clock::duration longestWait(Readers readers) {
        switch (readers) {
            case Readers::patient:
                return kPatientPace;
            case Readers::looking:
                return kPace;
            case Readers::prompt:
                return kPromptPortPace;
        }
        return kPace;
    }

    // `gatherAtMost`: the most events one wait may let the kernel gather.
    explicit AlsaInputPace(std::size_t gatherAtMost) : gatherAtMost_(gatherAtMost) {}

    // A take at `now` brought `events`; `prompt`: some were for a port whose
    // reader must not wait; `readers`: who reads from now on.
    void took(Clock::time_point now, std::size_t events, bool prompt, Readers readers = Readers::looking) {
        nextTake_ = now;  // by default at once: quiet again, a burst, or a prompt port fed
        wait_ = {};
        if (events == 0) return;  // the rate is measured between takes that brought events
        const auto since = now - lastTake_;
        lastTake_ = now;
        if (prompt) promptUntil_ = now + kPromptHold;
        if (events >= gatherAtMost_ || now < promptUntil_) return;
        // Sparse messages are read one by one: a wait would only add a wake-up.
        const Clock::duration longest = longestWait(readers);
        if (events == 1 && since >= longest) return;
        // At the rate since the last take, the wait gathers at most `gatherAtMost_`.
        const auto bound = since * static_cast<long>(gatherAtMost_) / static_cast<long>(events);
        wait_ = std::min<Clock::duration>(longest, bound);
        nextTake_ = now + wait_;
    }

    // While a prompt port was fed lately (its reader must not wait).
    bool promptHeld(Clock::time_point now) const { return now < promptUntil_; }

    // When the next take may be; a time not after `now` means at once.
    Clock::time_point nextTake() const { return nextTake_; }

    // How long the input's watcher (AlsaInputDrain) should let events wait
    // unread before it reads them itself: twice the wait, so a take that
    // comes on time, or a little late, always comes first; never less than
    // `floor`. As the wait shortens with the rate, the kernel holds at most
    // twice the share of the pool `gatherAtMost` allows when the watcher steps in.
    Clock::duration watchAfter(Clock::duration floor) const { return std::max<Clock::duration>(floor, 2 * wait_); }

private:
    std::size_t gatherAtMost_;
    Clock::time_point lastTake_{};
    Clock::time_point nextTake_{};
    Clock::duration wait_{};
    Clock::time_point promptUntil_{};
};

}  // namespace qv::midi
