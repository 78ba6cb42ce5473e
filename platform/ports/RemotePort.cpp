/*
 * Connects to a named Unix-domain socket and carries framed messages over it, through a blocking
 * request/reply path and a post path that share one outgoing queue. The port object and a
 * process-wide watcher thread meet in a shared state: the port holds it strongly, the watcher
 * weakly, and the socket closes when the last strong holder lets go. A post that leaves bytes
 * queued arms the watcher, which writes them when the socket has room and also notices hang-ups
 * and stalls. Locks nest in the order exchangeMutex, writeMutex, watcher mutex, and the last two
 * are released before becomeInvalid runs the owner's callback.
 */
#include "platform/ports/RemotePort.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/log/SystemLog.h"
#include "platform/ports/OutgoingQueue.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"

namespace qv::ports {

// What a port and the watcher thread share. It can outlive its RemotePort for a moment, while the
// watcher holds a strong reference to finish an event.
struct RemotePort::State {
    int fd = -1;  // open for the state's whole life, so no thread ever uses a reused number
    std::string name;
    std::int64_t peerPid = 0;
    std::atomic<bool> valid{true};
    std::mutex exchangeMutex;  // one request and its reply at a time
    std::mutex writeMutex;     // the queue and every write to fd
    OutgoingQueue out;
    // Shared by send and post, so the numbers of successive requests may have gaps; send only
    // compares a reply's number for equality.
    std::atomic<std::uint32_t> nextSequence{1};
    // Mirrors of the queue's state, for the watcher thread.
    std::atomic<clock::HostTime> blockedSince{0};
    // Overwritten with the queue's own running total, whereas refused is added to in post;
    // droppedCount sums the two.
    std::atomic<std::uint64_t> expired{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<double> stallTimeout{kDefaultStallTimeout};
    // Set before becomeInvalid, so a callback that asks closedForStalling already sees the reason.
    std::atomic<bool> stalledOut{false};
    // Guards onInvalidate only, and is not held while the callback runs.
    std::mutex callbackMutex;
    std::function<void()> onInvalidate;

    ~State() {
        if (fd >= 0) ::close(fd);
    }
    // Marks invalid once; the first caller runs the callback.
    void becomeInvalid();
    // Under writeMutex, after every use of the queue.
    void mirrorQueue() {
        // Relaxed order is enough: each number is read by itself and no other data is published
        // through it.
        blockedSince.store(out.blockedSince(), std::memory_order_relaxed);
        expired.store(out.expiredCount(), std::memory_order_relaxed);
    }
    // A start of 0 means the queue is not blocked, and a negative time-out turns the check off.
    // Blocked since second 10 with a time-out of 2 s, this turns true at second 12. Requiring now
    // > since keeps the subtraction from going below zero.
    bool stalled(clock::HostTime now) const {
        const double timeout = stallTimeout.load(std::memory_order_relaxed);
        const clock::HostTime since = blockedSince.load(std::memory_order_relaxed);
        return timeout >= 0 && since != 0 && now > since && now - since >= clock::secondsToHostTime(timeout);
    }
};

namespace {

const SystemLog& portsLog() {
    static const SystemLog log("com.velmorra.quorvane", "Ports");
    return log;
}

// One thread for the process that notices when the far end of a remote port
// hangs up, writes out what posts queued, and closes ports whose peer stopped
// reading.
class PortWatcher {
public:
    // Never destroyed: its thread runs until the process ends, and a port
    // held by another static may be released during exit, after every
    // destructible static of this file is gone.
    static PortWatcher& shared() {
        // The first caller starts the thread; initialisation of a local static happens once even
        // when several threads connect together.
        static PortWatcher* const watcher = new PortWatcher();
        return *watcher;
    }

    void watch(int fd, const std::shared_ptr<RemotePort::State>& state) {
        // Held across both the epoll call and the map insertion, so that run, which looks the fd
        // up under the same lock, cannot receive an event before its entry exists.
        std::lock_guard lock(mutex_);
        epoll_event ev{};
        ev.events = EPOLLRDHUP;  // not EPOLLIN: replies are read by the sender
        ev.data.fd = fd;
        // The entry keeps only a weak reference, so being watched does not hold the socket open
        // after its owner is gone.
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0) watched_[fd] = Entry{state, false};
    }

    void unwatch(int fd) {
        std::lock_guard lock(mutex_);
        // The entry may already be gone, after a hang-up or a stall or on a second invalidate;
        // then there is nothing to take out of epoll.
        if (watched_.erase(fd)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }

    // Called with the state's writeMutex held, so that arming and disarming
    // follow the queue's own order.
    void setWantsWrite(int fd, bool wants) {
        // Taken inside writeMutex, so code holding this lock must not wait for a writeMutex. That
        // is why waitMillis and closeStalled read the atomic mirrors and not the queue.
        std::lock_guard lock(mutex_);
        auto it = watched_.find(fd);
        // Most calls change nothing, such as a post written at once on an unarmed port, and return
        // without a system call.
        if (it == watched_.end() || it->second.armed == wants) return;
        epoll_event ev{};
        // A modification replaces the whole event mask, so the hang-up event has to be named
        // again.
        ev.events = EPOLLRDHUP | (wants ? EPOLLOUT : 0u);
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
        it->second.armed = wants;
        // A new stall deadline: recompute the wait.
        if (wants) {
            // An eventfd adds up what is written to it, so several wakes before the thread reads
            // it merge into one.
            const std::uint64_t one = 1;
            (void)!::write(wakeFd_, &one, sizeof one);
        }
    }

private:
    struct Entry {
        std::weak_ptr<RemotePort::State> state;
        bool armed = false;
    };

    // The wake fd is non-blocking so that neither a waker nor the watcher can be held up on it.
    PortWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakeFd_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
        // Started last, when epoll, the wake fd, the mutex and the map are all ready for run.
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "qv.port.watch");
            run();
        });
        thread_.detach();  // lives as long as the process
    }

    // Until the earliest stall deadline of an armed port; -1 for none.
    int waitMillis() {
        std::lock_guard lock(mutex_);
        const clock::HostTime now = clock::hostTimeNow();
        std::uint64_t best = UINT64_MAX;
        for (auto& [fd, entry] : watched_) {
            if (!entry.armed) continue;
            auto state = entry.state.lock();
            if (!state) continue;
            const clock::HostTime since = state->blockedSince.load(std::memory_order_relaxed);
            const double timeout = state->stallTimeout.load();
            // Not blocked, or never closed for stalling: such a port sets no deadline, and the
            // loop need not wake for it.
            if (since == 0 || timeout < 0) continue;
            const clock::HostTime due = since + clock::secondsToHostTime(timeout);
            // An overdue port gives 0, so the wait returns at once and closeStalled deals with it.
            best = std::min<std::uint64_t>(best, due > now ? due - now : 0);
        }
        if (best == UINT64_MAX) return -1;
        // Virtual time moves without waking us: look again soon.
        if (clock::isTestClockInstalled()) return 10;
        // Rounded up: 400,000 ns left becomes 1 ms. Rounding down would give 0 and spin until the
        // deadline had passed.
        const std::uint64_t ms = (best + 999'999) / 1'000'000;
        // Clamped because epoll_wait takes an int, and a negative one would mean waiting without
        // end.
        return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    }

    void flush(int fd, const std::shared_ptr<RemotePort::State>& state) {
        // Only tries the lock: the one watcher thread serves all ports and must not wait behind a
        // blocking send on one of them.
        std::unique_lock lock(state->writeMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            // A blocking send is writing the queue out; it re-arms if needed.
            setWantsWrite(fd, false);
            return;
        }
        const Status s = state->out.flush(state->fd, true);
        state->mirrorQueue();
        // Stays armed only while bytes remain. Epoll reports a writable socket again on each wait,
        // so an armed port with an empty queue would keep the thread spinning.
        setWantsWrite(fd, s.ok() && state->out.wantsWrite());
        // Released first because becomeInvalid may run the owner's callback, which must not run
        // under writeMutex.
        lock.unlock();
        if (!s) state->becomeInvalid();
    }

    void closeStalled() {
        // Collected under the lock and closed after it. The strong references keep each state and
        // its fd alive in between.
        std::vector<std::shared_ptr<RemotePort::State>> stalled;
        {
            std::lock_guard lock(mutex_);
            const clock::HostTime now = clock::hostTimeNow();
            for (auto it = watched_.begin(); it != watched_.end();) {
                // An unarmed port has nothing waiting for the watcher to write, so it cannot count
                // as stalled here.
                auto state = it->second.armed ? it->second.state.lock() : nullptr;
                if (state && state->stalled(now)) {
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
                    // Erasing yields the next entry, so only the other branch steps the iterator.
                    it = watched_.erase(it);
                    stalled.push_back(std::move(state));
                } else {
                    ++it;
                }
            }
        }
        for (auto& state : stalled) {
            state->stalledOut = true;
            portsLog().notice("closed the connection to port " + state->name + " (process " +
                              std::to_string(state->peerPid) + "): it took nothing for " +
                              std::to_string(state->stallTimeout.load()) + " s");
            state->becomeInvalid();
        }
    }

    void run() {
        epoll_event events[16];
        for (;;) {
            // Takes up to 16 events a turn; further ready fds are reported by the next wait. The
            // wait is worked out anew each time, so a newly armed port counts once the wake fd has
            // ended the previous one.
            const int n = ::epoll_wait(epoll_, events, 16, waitMillis());
            // An interrupted wait gives -1, skips the event loop below and still checks for
            // stalls. Any other error ends the thread.
            if (n < 0 && errno != EINTR) return;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wakeFd_) {
                    std::uint64_t v;
                    (void)!::read(wakeFd_, &v, sizeof v);
                    continue;
                }
                const bool hangup = events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
                std::shared_ptr<RemotePort::State> state;
                {
                    std::lock_guard lock(mutex_);
                    auto it = watched_.find(fd);
                    // The port may have been unwatched after epoll_wait had already returned its
                    // event.
                    if (it == watched_.end()) continue;
                    // The strong reference keeps the fd open through the flush or the invalidation
                    // below, even if the owner is destroyed meanwhile.
                    state = it->second.state.lock();
                    // A hung-up fd would be reported on every wait, so it leaves epoll at the
                    // first report.
                    if (hangup || !state) {
                        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
                        watched_.erase(it);
                    }
                }
                if (!state) continue;
                // A hang-up wins over room to write: what is still queued is not sent.
                if (hangup) {
                    state->becomeInvalid();
                } else if (events[i].events & EPOLLOUT) {
                    flush(fd, state);
                }
            }
            // Runs after each wake, whether by event, time-out or wake fd, so a busy port cannot
            // put off the closing of a stalled one.
            closeStalled();
        }
    }

    int epoll_;
    int wakeFd_;
    std::mutex mutex_;
    // Keyed by fd, the same number epoll hands back with an event; guarded by mutex_.
    std::map<int, Entry> watched_;
    std::thread thread_;
};

}  // namespace

void RemotePort::State::becomeInvalid() {
    // The atomic exchange picks one winner when, say, the watcher and a failing sender arrive
    // together; the loser returns without touching the socket or the callback.
    if (!valid.exchange(false)) return;
    // Wake a sender blocked on the socket; the fd itself closes with the state.
    ::shutdown(fd, SHUT_RDWR);
    std::function<void()> callback;
    {
        std::lock_guard lock(callbackMutex);
        // Moved out under the lock and called after it, so the callback may itself use
        // setInvalidationCallback without deadlocking.
        callback = std::move(onInvalidate);
    }
    if (callback) callback();
}

Result<std::unique_ptr<RemotePort>> RemotePort::connect(const std::string& name, double timeout) {
    auto path = socketPathFor(name);
    if (!path) return path.error();
    // Non-blocking: a listener with a full backlog must not hold the caller.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error{std::string("socket: ") + std::strerror(errno), status::transportError};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    // A negative time-out counts as 0, which leaves the deadline no later than now and so allows a
    // single attempt.
    const clock::HostTime deadline = deadlineAfter(std::max(0.0, timeout));
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EINPROGRESS) {
            // A Unix socket's backlog is full; nothing signals room, so look again shortly.
            const clock::HostTime now = clock::hostTimeNow();
            if (e == EAGAIN && now < deadline) {
                // Sleeps 5 ms at most, or what is left rounded up: with 20 ms left it sleeps 5,
                // with 1.2 ms left it sleeps 2.
                const auto ms = std::min<std::uint64_t>(5, (deadline - now + 999'999) / 1'000'000);
                ::poll(nullptr, 0, static_cast<int>(ms));
                continue;
            }
            if (e == EINPROGRESS) {
                // The attempt goes on in the background. The socket turns writable when it ends
                // either way, so SO_ERROR has to tell success from failure.
                pollfd p{fd, POLLOUT, 0};
                int soError = 0;
                socklen_t len = sizeof soError;
                const auto ms = now < deadline ? (deadline - now + 999'999) / 1'000'000 : 0;
                if (::poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(ms, INT_MAX))) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
                    break;
            }
            ::close(fd);
            return Error{"port " + name + " is not accepting connections", status::notAccepting};
        }
        ::close(fd);
        // Either no socket file exists at the path, or one does but nobody listens on it; to the
        // caller both mean there is no such port.
        if (e == ENOENT || e == ECONNREFUSED) return Error{"no port named " + name, status::noSuchPort};
        return Error{"connect " + *path + ": " + std::strerror(e), status::transportError};
    }
    // Checked before the state exists, so a failure closes the fd by hand. From the assignment
    // below on, the state's destructor does it.
    if (auto peer = checkPeer(fd); !peer) {
        ::close(fd);
        return peer.error();
    }
    auto state = std::make_shared<State>();
    state->fd = fd;
    state->name = name;
    state->peerPid = ports::peerPid(fd);
    // The peer may hang up before the caller has set a callback; setInvalidationCallback covers
    // that case.
    PortWatcher::shared().watch(fd, state);
    return std::unique_ptr<RemotePort>(new RemotePort(name, std::move(state)));
}

RemotePort::RemotePort(std::string name, std::shared_ptr<State> state)
    : name_(std::move(name)), state_(std::move(state)) {}

RemotePort::~RemotePort() {
    {
        std::lock_guard lock(state_->callbackMutex);
        state_->onInvalidate = nullptr;  // the owner is going away
    }
    // Drops the connection even if the watcher still holds the state; the fd then closes when the
    // watcher lets go.
    invalidate();
}

void RemotePort::setInvalidationCallback(std::function<void()> callback) {
    {
        std::lock_guard lock(state_->callbackMutex);
        state_->onInvalidate = std::move(callback);
    }
    // Already gone before anyone listened: say so now.
    if (!state_->valid) {
        std::function<void()> late;
        {
            std::lock_guard lock(state_->callbackMutex);
            late = std::move(state_->onInvalidate);
        }
        if (late) late();
    }
}

void RemotePort::invalidate() {
    // Unwatched first, so that the shutdown below is not reported back to the watcher as a
    // hang-up.
    PortWatcher::shared().unwatch(state_->fd);
    state_->becomeInvalid();
}

bool RemotePort::isValid() const {
    return state_->valid;
}

Result<std::optional<std::vector<std::uint8_t>>> RemotePort::send(std::int32_t messageID,
                                                                  std::span<const std::uint8_t> data,
                                                                  double sendTimeout,
                                                                  std::optional<double> replyTimeout) {
    using R = Result<std::optional<std::vector<std::uint8_t>>>;
    if (data.size() > kMaxPayload) return Error{"message over the size limit", status::tooLarge};
    // Held until the reply is in, so two requests never read each other's replies. Posts do not
    // take it and can go out while a reply is awaited.
    std::lock_guard exchange(state_->exchangeMutex);
    // Checked with the lock held, because the exchange waited for may have ended the port.
    if (!state_->valid) return Error{"port is invalid", status::invalid};
    const std::uint32_t sequence = state_->nextSequence++;
    auto frame = encodeFrame(replyTimeout ? FrameKind::request : FrameKind::oneWay, messageID, sequence, data);
    // Counted from here, so time spent waiting for another exchange does not use up sendTimeout.
    const auto sendDeadline = deadlineAfter(sendTimeout);
    Status written;
    {
        std::lock_guard lock(state_->writeMutex);
        // Behind what was posted before. Ours goes through the queue too, so
        // that a frame cut short by the time-out is finished, never left half
        // written in the stream.
        written = state_->out.flushBlocking(state_->fd, sendDeadline);
        if (written) {
            auto pushed = state_->out.push(state_->fd, std::move(frame), sendTimeout);
            if (!pushed)
                written = pushed.error();
            else if (*pushed != OutgoingQueue::Push::written)
                written = state_->out.flushBlocking(state_->fd, sendDeadline);
        }
        state_->mirrorQueue();
        PortWatcher::shared().setWantsWrite(state_->fd, written.ok() && state_->out.wantsWrite());
    }
    if (!written) {
        // Other failures, such as a time-out, are returned but leave the port usable.
        if (written.error().code == status::becameInvalid) state_->becomeInvalid();
        return written.error();
    }
    if (!replyTimeout) return R(std::nullopt);
    // Starts once the message is written, so a call with 1 s to send and 2 s to reply can take
    // about 3 s after it gets its turn. One deadline covers all the frames read below, so skipping
    // late replies does not extend it.
    const auto deadline = deadlineAfter(*replyTimeout);
    for (;;) {
        std::uint8_t headerBytes[kFrameHeaderSize];
        // A receive time-out leaves the port valid, which is why a later call can meet the late
        // reply.
        auto fail = [&](const Error& e) -> R {
            // A stream cut mid-frame cannot be resynchronised.
            if (e.code != status::receiveTimeout) state_->becomeInvalid();
            return e;
        };
        if (auto s = readExact(state_->fd, headerBytes, deadline); !s) return fail(s.error());
        auto header = decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(headerBytes));
        // Only replies are expected on this side; any other kind means the two ends disagree about
        // the stream, so the port is given up.
        if (!header || (header->kind != FrameKind::reply && header->kind != FrameKind::emptyReply)) {
            state_->becomeInvalid();
            return header ? Error{"unexpected frame from port", status::transportError} : header.error();
        }
        std::vector<std::uint8_t> payload(header->length);
        if (auto s = readExact(state_->fd, payload, deadline); !s) return fail(s.error());
        // A late reply to an earlier request that timed out is skipped.
        if (header->sequence != sequence) continue;
        // The caller gets nullopt here just as for a one-way message; an ordinary reply of zero
        // bytes gives an empty vector instead.
        if (header->kind == FrameKind::emptyReply) return R(std::nullopt);
        return R(std::optional<std::vector<std::uint8_t>>(std::move(payload)));
    }
}

Status RemotePort::post(std::int32_t messageID, std::span<const std::uint8_t> data, double sendTimeout) {
    if (data.size() > kMaxPayload) return Error{"message over the size limit", status::tooLarge};
    if (!state_->valid) return Error{"port is invalid", status::invalid};
    // The sequence number only fills the frame; a one-way message has no reply to match.
    auto frame = encodeFrame(FrameKind::oneWay, messageID, state_->nextSequence++, data);
    Status result;
    {
        std::lock_guard lock(state_->writeMutex);
        auto pushed = state_->out.push(state_->fd, std::move(frame), sendTimeout);
        state_->mirrorQueue();
        if (!pushed) {
            result = pushed.error();
        } else if (*pushed == OutgoingQueue::Push::full) {
            // Counted here, while messages that expire in the queue are counted by the queue
            // itself.
            state_->refused.fetch_add(1, std::memory_order_relaxed);
            result = Error{"port " + name_ + " is not reading; message dropped", status::queueFull};
        }
        // Arms the watcher if anything is left queued, including older messages when this one was
        // refused. After a failed push there is no point in waiting for room.
        PortWatcher::shared().setWantsWrite(state_->fd, (!pushed ? false : state_->out.wantsWrite()));
    }
    // Done after writeMutex is released, since the callback runs from here.
    if (!result && result.error().code == status::becameInvalid) state_->becomeInvalid();
    return result;
}

std::int64_t RemotePort::peerPid() const {
    return state_->peerPid;
}

std::uint64_t RemotePort::droppedCount() const {
    // Two refused and three expired give 5. The two loads are separate, so a drop happening
    // meanwhile may show only in the next call.
    return state_->refused.load(std::memory_order_relaxed) + state_->expired.load(std::memory_order_relaxed);
}

bool RemotePort::closedForStalling() const {
    return state_->stalledOut;
}

void RemotePort::setStallTimeout(double seconds) {
    // The watcher reads this afresh each time it works out its wait and checks for stalls.
    state_->stallTimeout = seconds;
}

}  // namespace qv::ports
