// RunLoop: one per thread that needs timers, posted blocks and wake-ups.
//
// Work runs only inside run()/runOnce()/performDue() on the loop's own thread:
// due timers first (earliest deadline first), then signalled sources and
// readable file descriptors, then the blocks posted before this pass began,
// in FIFO order. A block posted while a
// pass runs (even from the loop's own thread) waits for the next pass.
//
// post/wake/signal are safe from any thread and become no-ops once the loop is
// stopped. The loop exposes a wake file descriptor and its next deadline so
// that another event loop (Qt, for the main thread) can pump it.
//
// Under a qv::clock::TestClock, deadlines are in virtual time: waiting never
// times out on a deadline; advancing the clock wakes every loop instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock/HostClock.h"
#include "platform/runtime/Task.h"

namespace qv::runtime {

using Block = std::function<void()>;
using TimerId = std::uint64_t;
using SourceId = std::uint64_t;

// Which run-loop modes a timer belongs to. Kept as a flag: every loop here runs
// in the default mode, where both kinds fire.
enum class RunLoopMode { defaultMode, common };

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    // A new loop, not yet bound to a thread: the first thread to run it owns it.
    static std::shared_ptr<RunLoop> create();
    // The calling thread's loop, created on first use.
    static std::shared_ptr<RunLoop> current();
    // The main thread's loop (the process's first thread).
    static std::shared_ptr<RunLoop> main();
    static bool isMainThread();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs block on this loop's thread, after earlier posts. Any thread.
    void post(Block block);
    // As post, for a task whose closure fits inline: no allocation once the
    // queue has grown to its working size.
    void postTask(Task task);

    // A timer first due `firstDelay` seconds from now, then every `interval`
    // seconds (interval <= 0: one-shot). Repeating deadlines are absolute
    // (start + n * interval), so a timer never drifts; missed ticks are skipped.
    TimerId addTimer(double firstDelay, double interval, Block block, RunLoopMode mode = RunLoopMode::defaultMode);
    // Safe from any thread, also from inside the timer's own block. After it
    // returns on the loop's thread, the timer never fires again.
    void cancelTimer(TimerId id);
    // Moves a timer's next fire to `deadline` (host ticks; a repeating timer
    // then keeps its interval from there), or with none parks it: it stays
    // but never fires until moved again. Allocates nothing, any thread; a
    // parked timer costs a loop no wake-ups.
    void setTimerDeadline(TimerId id, std::optional<clock::HostTime> deadline);
    // Lets a timer fire up to `seconds` before its deadline in a pass the
    // loop makes anyway (for another timer, a post, a wake), so that timers
    // which need not be exact share their wake-ups; the loop is never woken
    // before a deadline for it. A repeating timer keeps its grid: it fires
    // once per interval, early or not. Any thread.
    void setTimerTolerance(TimerId id, double seconds);
    // Unparks a repeating timer parked by setTimerDeadline: it fires next at
    // the first tick of the grid it kept before, not before now, so its
    // fires stay `interval` apart and in step. Does nothing to a timer that
    // is not parked. Allocates nothing, any thread.
    void resumeTimer(TimerId id);

    // A source runs its block once per pass after it was signalled (several
    // signals before a pass run it once).
    SourceId addSource(Block perform);
    void signalSource(SourceId id);
    void removeSource(SourceId id);

    // A file descriptor the loop waits on beside its wake fd: `ready` runs in
    // the first pass after it became readable, and again in each pass while
    // it stays so (it should read what is there). Runs after due timers,
    // with the signalled sources. Safe from any thread; a loop that waits
    // looks again at once. The fd stays the caller's.
    SourceId addFdSource(int fd, Block ready);
    // On the loop's thread, the block never runs again once this returns;
    // from another thread one already running may finish.
    void removeFdSource(SourceId id);

    // Makes a waiting run()/runOnce() return to do a pass. While the loop's
    // thread is inside a pass it will look again before it waits, so no
    // system call is made then.
    void wake();

    // Runs passes until stop(); then returns. Binds the loop to this thread.
    void run();
    // Waits at most maxWaitSeconds for work (0: do not wait), does one pass.
    // Returns whether any work ran.
    bool runOnce(double maxWaitSeconds);
    // One pass without waiting. Returns whether any work ran.
    bool performDue() { return runOnce(0.0); }

    // Lets the current block finish, then run() returns. Pending work is
    // dropped; later posts, timers and signals are ignored.
    void stop();
    bool isStopped() const;

    // True on the thread that runs this loop.
    bool isCurrentThread() const;

    // Readable while a pass has work (posts, signals, wake). For pumping.
    int wakeFd() const { return wakeFd_; }
    // The earliest timer deadline, in host ticks.
    std::optional<clock::HostTime> nextDeadline() const;
    // Whether a pass now would fire a timer, due or early within its
    // tolerance: a loop pumped by another event loop does its timers' work
    // in that loop's own wake-ups then. Any thread; takes no lock.
    bool hasTimerDue() const;

private:
    RunLoop();
    struct State;
    struct FdSource;
    bool doPass();
    void drainWakeFd();
    void writeWakeFd();
    bool hasPendingWake() const;
    void refreshPollSet();

    int wakeFd_ = -1;
    std::unique_ptr<State> state_;
};

}  // namespace qv::runtime
