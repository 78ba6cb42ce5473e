#include "platform/midi/AlsaInputDrain.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/log/SystemLog.h"
#include "platform/midi/ThreadPriority.h"

namespace qv::midi {
namespace {

const SystemLog& drainLog() {
    static const SystemLog log("com.velmorra.quorvane", "MIDI");
    return log;
}

// Large reads: a burst costs few system calls (the library's default buffer
// holds a few hundred events).
constexpr std::size_t kReadBufferBytes = 256 * 1024;
// A read of the kernel that brought this many events came under a burst
// (until one brings fewer).
constexpr std::size_t kBurstRead = 8;

void signalFd(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void clearFd(int fd) {
    std::uint64_t ignored;
    (void)!::read(fd, &ignored, sizeof ignored);
}

}  // namespace

Result<std::unique_ptr<AlsaInputDrain>> AlsaInputDrain::start(snd_seq_t* seq, const std::string& threadName) {
    std::unique_ptr<AlsaInputDrain> drain(new AlsaInputDrain);
    drain->seq_ = seq;
    (void)snd_seq_set_input_buffer_size(seq, kReadBufferBytes);
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    if (snd_seq_get_client_pool(seq, pool) >= 0) drain->poolCells_ = snd_seq_client_pool_get_input_pool(pool);
    const int n = snd_seq_poll_descriptors_count(seq, POLLIN);
    drain->seqFds_.resize(static_cast<std::size_t>(std::max(n, 0)));
    snd_seq_poll_descriptors(seq, drain->seqFds_.data(), static_cast<unsigned>(drain->seqFds_.size()), POLLIN);
    drain->readyFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    drain->heldFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    drain->stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    drain->timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (drain->readyFd_ < 0 || drain->heldFd_ < 0 || drain->stopFd_ < 0 || drain->timerFd_ < 0)
        return Error{"cannot create the input drain's descriptors", errno};
    std::vector<int> watched{drain->heldFd_};
    for (const auto& p : drain->seqFds_) watched.push_back(p.fd);
    for (int fd : watched) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (::epoll_ctl(drain->readyFd_, EPOLL_CTL_ADD, fd, &e) < 0)
            return Error{"cannot watch the sequencer's descriptors", errno};
    }
    drain->lastRead_ = std::chrono::steady_clock::now();
    AlsaInputDrain* raw = drain.get();
    drain->thread_ = std::thread([raw, threadName] {
        pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
        (void)raiseCurrentThreadPriority(threadName);
        raw->run();
    });
    return drain;
}

AlsaInputDrain::~AlsaInputDrain() {
    if (thread_.joinable()) {
        stopping_ = true;
        signalFd(stopFd_);
        thread_.join();
    }
    for (int fd : {readyFd_, heldFd_, stopFd_, timerFd_})
        if (fd >= 0) ::close(fd);
}

void AlsaInputDrain::take(Batch& into) {
    into.clear();
    {
        std::lock_guard lock(mutex_);
        if (heldSignalled_) clearFd(heldFd_);
        heldSignalled_ = false;
        std::swap(into, held_);
        if (readLocked(into, false)) signalHeldLocked();  // the rest of what the kernel gave, on the next look
        // The watcher need not look before the user has left events unread
        // for its period: its look moves on, at most twice a period.
        if (watching_ && lastRead_ - armedAt_ >= watchPeriod_ / 2) armLocked(lastRead_, watchPeriod_);
    }
    for (auto& ev : into.events)
        if (snd_seq_ev_is_variable(&ev))
            ev.data.ext.ptr = into.ext.data() + reinterpret_cast<std::uintptr_t>(ev.data.ext.ptr);
}

void AlsaInputDrain::watchAfter(std::chrono::nanoseconds period) {
    std::lock_guard lock(mutex_);
    // A longer period moves the timer on with the next take, or when it
    // fires; a shorter one must hold already, as the rate rose.
    const bool sooner = period < watchPeriod_;
    watchPeriod_ = period;
    if (watching_ && sooner) armLocked(lastRead_, period);
}

std::size_t AlsaInputDrain::heldBytes() {
    std::lock_guard lock(mutex_);
    return held_.ext.size();
}

void AlsaInputDrain::countOverrunLocked() {
    // The pool was full when it overran, and only our reads take from it.
    const std::size_t held = poolLooked_ ? lookedAtPool_ : poolCells_;
    overruns_.fetch_add(1, std::memory_order_relaxed);
    const auto total = lost_.fetch_add(held, std::memory_order_relaxed) + held;
    drainLog().error("MIDI input overran: the ALSA sequencer dropped " + std::to_string(held) +
                     " events we read too slowly (" + std::to_string(total) + " in all)");
}

bool AlsaInputDrain::readLocked(Batch& into, bool all) {
    bool fetched = false, afterOverrun = false;
    for (;;) {
        const bool buffered = snd_seq_event_input_pending(seq_, 0) > 0;
        if (into.events.size() >= kMaxHeldEvents || into.ext.size() >= kMaxHeldBytes) return buffered;
        if (!buffered) {
            // The next call reads from the kernel. What comes after this
            // batch's read keeps the client's descriptor readable.
            if (fetched && !all) return false;
            const auto now = std::chrono::steady_clock::now();
            // Left unread a while, or read under a burst, the pool may be
            // full by now: what it holds is what an overrun would throw
            // away. Lone messages' reads need no look: for the pool to
            // overrun between two of them it must fill, and only our reads
            // take from it, so it holds all it can.
            if (eventsOfLastRead_ > 0) underBurst_ = eventsOfLastRead_ >= kBurstRead;
            poolLooked_ = now - lastRead_ >= kWatchPeriod || underBurst_ || afterOverrun;
            eventsOfLastRead_ = 0;
            if (poolLooked_) {
                snd_seq_client_pool_t* pool;
                snd_seq_client_pool_alloca(&pool);
                lookedAtPool_ = snd_seq_get_client_pool(seq_, pool) < 0 ? poolCells_
                                                                        : snd_seq_client_pool_get_input_pool(pool) -
                                                                              snd_seq_client_pool_get_input_free(pool);
            }
            lastRead_ = now;
            fetched = true;
        }
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(seq_, &ev);
        if (r == -ENOSPC) {
            // The kernel emptied the pool it held for us; later events still come.
            countOverrunLocked();
            into.overranAt.push_back(into.events.size());
            // A sender refused while the kernel emptied the pool makes it
            // overrun again at once, with what little came meanwhile.
            afterOverrun = true;
            fetched = false;
            continue;
        }
        if (r < 0 || !ev) return false;  // nothing more for now
        ++eventsOfLastRead_;
        auto& copy = into.events.emplace_back(*ev);
        if (snd_seq_ev_is_variable(ev)) {
            const auto* data = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
            copy.data.ext.ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(into.ext.size()));
            into.ext.insert(into.ext.end(), data, data + ev->data.ext.len);
        }
    }
}

void AlsaInputDrain::signalHeldLocked() {
    if (heldSignalled_) return;
    heldSignalled_ = true;
    signalFd(heldFd_);
}

void AlsaInputDrain::armLocked(std::chrono::steady_clock::time_point from, std::chrono::nanoseconds after) {
    armedAt_ = from;
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>((from + after).time_since_epoch()).count();
    itimerspec spec{};
    spec.it_value = {static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
    (void)::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);  // the steady clock is the monotonic one
}

bool AlsaInputDrain::kernelHasEventsLocked() {
    if (snd_seq_event_input_pending(seq_, 0) > 0) return true;
    for (auto& p : seqFds_) p.revents = 0;
    return ::poll(seqFds_.data(), seqFds_.size(), 0) > 0;
}

void AlsaInputDrain::run() {
    std::vector<pollfd> quiet = seqFds_;
    quiet.push_back(pollfd{stopFd_, POLLIN, 0});
    std::vector<pollfd> watching{pollfd{timerFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
    using std::chrono::milliseconds;
    while (!stopping_) {
        // Quiet: nothing comes, so there is nothing to watch.
        if (::poll(quiet.data(), quiet.size(), -1) < 0 && errno != EINTR) return;
        if (stopping_) return;
        {
            std::lock_guard lock(mutex_);
            if (!kernelHasEventsLocked()) continue;  // the user read them already
            watching_ = true;
            armLocked(std::chrono::steady_clock::now(), watchPeriod_);
        }
        // Events come: the user reads them itself, and each of its takes
        // moves this thread's look on; it wakes only for events the user
        // left unread for the period. Once it had to read, it looks again
        // soon (a sender at full speed fills the pool in a few
        // milliseconds), and less often while the user still lags.
        // backOff: after a read of its own, how soon it looks again (none:
        // after the period).
        std::chrono::nanoseconds backOff{0};
        while (!stopping_) {
            if (::poll(watching.data(), watching.size(), -1) < 0 && errno != EINTR) return;
            if (stopping_) return;
            clearFd(timerFd_);
            std::lock_guard lock(mutex_);
            if (!kernelHasEventsLocked()) {
                watching_ = false;  // quiet again
                break;
            }
            const auto retry = backOff.count() > 0 ? std::min(backOff, watchPeriod_) : watchPeriod_;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastRead_ < retry) {
                armLocked(lastRead_, retry);  // read meanwhile
                continue;
            }
            const std::size_t before = held_.events.size();
            const auto overrunsBefore = overruns_.load(std::memory_order_relaxed);
            (void)readLocked(held_, true);
            backOff = held_.events.size() > before ? std::chrono::nanoseconds(milliseconds(1)) : retry * 2;
            if (backOff >= watchPeriod_) backOff = {};
            armLocked(now, backOff.count() > 0 ? backOff : watchPeriod_);
            // The user hears of what is held, and of a count even when nothing follows.
            if (!held_.events.empty() || overruns_.load(std::memory_order_relaxed) != overrunsBefore)
                signalHeldLocked();
        }
    }
}

}  // namespace qv::midi
