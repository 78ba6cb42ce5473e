#include "platform/runtime/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace qv::runtime {

namespace {

struct Timer {
    clock::HostTime deadline = 0;
    clock::HostTime interval = 0;    // 0: one-shot
    clock::HostTime parkedFrom = 0;  // the deadline it had when parked
    clock::HostTime tolerance = 0;   // may fire this much early in a pass made anyway
    std::shared_ptr<Block> block;
    RunLoopMode mode = RunLoopMode::defaultMode;
};

struct Source {
    std::shared_ptr<Block> block;
    bool signalled = false;
};

}  // namespace

struct RunLoop::FdSource {
    int fd = -1;
    Block ready;
    // Set by a removal, so a pass that found the fd readable before it skips it.
    std::atomic<bool> removed{false};
};

namespace {

// Every live loop, so that moving a test clock wakes them all.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::weak_ptr<RunLoop>>& registry() {
    static std::vector<std::weak_ptr<RunLoop>> r;
    return r;
}

void wakeAllLoops(void*) {
    std::vector<std::shared_ptr<RunLoop>> loops;
    {
        std::lock_guard lock(registryMutex());
        auto& r = registry();
        r.erase(std::remove_if(r.begin(), r.end(), [](auto& w) { return w.expired(); }), r.end());
        for (auto& w : r)
            if (auto l = w.lock()) loops.push_back(std::move(l));
    }
    for (auto& l : loops) l->wake();
}

void registerLoop(const std::shared_ptr<RunLoop>& loop) {
    static std::once_flag once;
    std::call_once(once, [] { clock::addClockAdvanceListener(&wakeAllLoops, nullptr); });
    std::lock_guard lock(registryMutex());
    registry().push_back(loop);
}

pid_t currentTid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

thread_local std::shared_ptr<RunLoop> tCurrentLoop;

}  // namespace

struct RunLoop::State {
    static constexpr clock::HostTime kNoDeadline = std::numeric_limits<clock::HostTime>::max();

    mutable std::mutex mutex;
    std::vector<Task> posted;
    std::map<TimerId, Timer> timers;
    // An idle wake-up reads these instead of taking the lock: the earliest
    // timer deadline (written under the lock whenever a deadline changes) and
    // whether anything was posted since the last pass took the posts.
    std::atomic<clock::HostTime> earliest{kNoDeadline};
    // The earliest moment a pass may fire a timer (a deadline less its tolerance).
    std::atomic<clock::HostTime> earliestDue{kNoDeadline};
    std::atomic<bool> anyPosted{false};
    std::map<SourceId, Source> sources;
    std::uint64_t nextId = 1;
    std::atomic<bool> stopped{false};
    std::atomic<pid_t> ownerTid{0};
    std::atomic<bool> running{false};
    // The loop's thread is inside a pass and looks for work again before it
    // waits, so a waker need not write the wake fd. Paired with wakeRequested
    // (both sequentially consistent): either the waker sees the loop asleep
    // and writes, or the loop sees the request and does not wait.
    std::atomic<bool> awake{false};
    std::atomic<bool> wakeRequested{false};
    std::atomic<bool> anySignalled{false};
    // Reused by the outermost pass, so an idle fire allocates nothing.
    int passDepth = 0;
    std::vector<Task> runningPosts;
    std::vector<std::pair<clock::HostTime, TimerId>> due;
    std::vector<std::shared_ptr<Block>> signalled;

    // File descriptors to wait on. The map is guarded by the mutex; the poll
    // set is the loop thread's own, rebuilt when the generation moves on.
    std::map<SourceId, std::shared_ptr<FdSource>> fdSources;
    std::atomic<std::uint64_t> fdGeneration{0};
    std::uint64_t pollGeneration = 0;
    std::vector<pollfd> pollFds;  // the wake fd first
    std::vector<std::shared_ptr<FdSource>> pollSources;
    std::vector<std::shared_ptr<FdSource>> readyFds;  // from the last wait, for the pass
    std::vector<std::shared_ptr<FdSource>> runningReady;

    // With the mutex held.
    void refreshEarliest() {
        clock::HostTime best = kNoDeadline, bestDue = kNoDeadline;
        for (auto& [id, t] : timers) {
            best = std::min(best, t.deadline);
            bestDue = std::min(bestDue, dueFrom(t));
        }
        earliest.store(best);
        earliestDue.store(bestDue);
    }
    static clock::HostTime dueFrom(const Timer& t) {
        return t.deadline == kNoDeadline ? kNoDeadline : t.deadline - std::min(t.deadline, t.tolerance);
    }
};

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
    // Room for a burst of posts from the start: a post from a MIDI or engine
    // thread (a diagnostics drain, a learn candidate) must not be the one that
    // grows the queue. The two lists swap each pass, so both keep the room.
    constexpr std::size_t kPostRoom = 64;
    state_->posted.reserve(kPostRoom);
    state_->runningPosts.reserve(kPostRoom);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state_->pollFds.push_back(pollfd{wakeFd_, POLLIN, 0});
}

RunLoop::~RunLoop() {
    // The sources' blocks may own what their fds belong to: gone before the wake fd.
    state_->readyFds.clear();
    state_->runningReady.clear();
    state_->pollSources.clear();
    state_->fdSources.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::shared_ptr<RunLoop> RunLoop::create() {
    std::shared_ptr<RunLoop> loop(new RunLoop());
    registerLoop(loop);
    return loop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    if (isMainThread()) return main();
    if (!tCurrentLoop) {
        tCurrentLoop = create();
        tCurrentLoop->state_->ownerTid = currentTid();
    }
    return tCurrentLoop;
}

std::shared_ptr<RunLoop> RunLoop::main() {
    static std::shared_ptr<RunLoop> mainLoop = [] {
        auto loop = create();
        loop->state_->ownerTid = static_cast<pid_t>(::getpid());
        return loop;
    }();
    return mainLoop;
}

bool RunLoop::isMainThread() {
    return currentTid() == ::getpid();
}

bool RunLoop::isCurrentThread() const {
    return state_->ownerTid.load() == currentTid();
}

void RunLoop::post(Block block) {
    if (!block || state_->stopped) return;
    postTask(Task(std::move(block)));
}

void RunLoop::postTask(Task task) {
    if (!task || state_->stopped) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->posted.push_back(std::move(task));
        state_->anyPosted.store(true);
    }
    wake();
}

TimerId RunLoop::addTimer(double firstDelay, double interval, Block block, RunLoopMode mode) {
    if (state_->stopped || !block) return 0;
    Timer t;
    t.deadline = clock::hostTimeNow() + clock::secondsToHostTime(firstDelay);
    t.interval = interval > 0 ? std::max<clock::HostTime>(1, clock::secondsToHostTime(interval)) : 0;
    t.block = std::make_shared<Block>(std::move(block));
    t.mode = mode;
    TimerId id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        if (t.deadline < state_->earliest.load(std::memory_order_relaxed)) state_->earliest.store(t.deadline);
        if (t.deadline < state_->earliestDue.load(std::memory_order_relaxed)) state_->earliestDue.store(t.deadline);
        state_->timers.emplace(id, std::move(t));
    }
    wake();
    return id;
}

void RunLoop::cancelTimer(TimerId id) {
    std::shared_ptr<Block> doomed;  // freed outside the lock
    std::lock_guard lock(state_->mutex);
    auto it = state_->timers.find(id);
    if (it != state_->timers.end()) {
        doomed = std::move(it->second.block);
        state_->timers.erase(it);
        state_->refreshEarliest();
    }
}

void RunLoop::setTimerDeadline(TimerId id, std::optional<clock::HostTime> deadline) {
    bool earlier = false;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->timers.find(id);
        if (it == state_->timers.end()) return;
        const clock::HostTime next = deadline.value_or(State::kNoDeadline);
        if (!deadline && it->second.deadline != State::kNoDeadline) it->second.parkedFrom = it->second.deadline;
        it->second.deadline = next;
        earlier = next < state_->earliest.load(std::memory_order_relaxed);
        state_->refreshEarliest();
    }
    // A loop waiting for a later deadline (or none) looks again.
    if (earlier) wake();
}

void RunLoop::setTimerTolerance(TimerId id, double seconds) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->timers.find(id);
    if (it == state_->timers.end()) return;
    it->second.tolerance = seconds > 0 ? clock::secondsToHostTime(seconds) : 0;
    state_->refreshEarliest();
}

void RunLoop::resumeTimer(TimerId id) {
    bool earlier = false;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->timers.find(id);
        if (it == state_->timers.end() || it->second.deadline != State::kNoDeadline) return;
        Timer& t = it->second;
        clock::HostTime next = t.parkedFrom;
        const clock::HostTime now = clock::hostTimeNow();
        if (t.interval > 0 && now > next) next += (now - next + t.interval - 1) / t.interval * t.interval;
        t.deadline = next;
        earlier = next < state_->earliest.load(std::memory_order_relaxed);
        state_->refreshEarliest();
    }
    if (earlier) wake();
}

SourceId RunLoop::addSource(Block perform) {
    std::lock_guard lock(state_->mutex);
    SourceId id = state_->nextId++;
    state_->sources.emplace(id, Source{std::make_shared<Block>(std::move(perform)), false});
    return id;
}

void RunLoop::signalSource(SourceId id) {
    if (state_->stopped) return;
    std::lock_guard lock(state_->mutex);
    auto it = state_->sources.find(id);
    if (it != state_->sources.end()) {
        it->second.signalled = true;
        state_->anySignalled.store(true);
    }
}

void RunLoop::removeSource(SourceId id) {
    std::shared_ptr<Block> doomed;
    std::lock_guard lock(state_->mutex);
    auto it = state_->sources.find(id);
    if (it != state_->sources.end()) {
        doomed = std::move(it->second.block);
        state_->sources.erase(it);
    }
}

SourceId RunLoop::addFdSource(int fd, Block ready) {
    if (fd < 0 || !ready || state_->stopped) return 0;
    auto source = std::make_shared<FdSource>();
    source->fd = fd;
    source->ready = std::move(ready);
    SourceId id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->fdSources.emplace(id, std::move(source));
        state_->fdGeneration.fetch_add(1);
    }
    wake();
    return id;
}

void RunLoop::removeFdSource(SourceId id) {
    std::shared_ptr<FdSource> doomed;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->fdSources.find(id);
        if (it == state_->fdSources.end()) return;
        doomed = std::move(it->second);
        state_->fdSources.erase(it);
        state_->fdGeneration.fetch_add(1);
    }
    doomed->removed.store(true);
    // A waiting loop stops watching the fd.
    wake();
}

void RunLoop::refreshPollSet() {
    State& st = *state_;
    // Dropped after the lock: what a removed source's block owns ends here, on the loop's thread.
    std::vector<std::shared_ptr<FdSource>> old;
    old.swap(st.pollSources);
    {
        std::lock_guard lock(st.mutex);
        st.pollGeneration = st.fdGeneration.load();
        st.pollFds.resize(1);
        for (const auto& [id, source] : st.fdSources) {
            st.pollFds.push_back(pollfd{source->fd, POLLIN, 0});
            st.pollSources.push_back(source);
        }
    }
}

void RunLoop::wake() {
    if (state_->stopped) return;
    state_->wakeRequested.store(true);
    if (state_->awake.load()) return;
    writeWakeFd();
}

void RunLoop::writeWakeFd() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

bool RunLoop::hasPendingWake() const {
    // Every post wakes, so a pending post shows as a wake request.
    return state_->wakeRequested.load() || state_->anySignalled.load();
}

void RunLoop::drainWakeFd() {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(wakeFd_, &value, sizeof value);
}

std::optional<clock::HostTime> RunLoop::nextDeadline() const {
    const clock::HostTime earliest = state_->earliest.load();
    if (earliest == State::kNoDeadline) return std::nullopt;
    return earliest;
}

bool RunLoop::hasTimerDue() const {
    const clock::HostTime due = state_->earliestDue.load();
    return due != State::kNoDeadline && clock::hostTimeNow() >= due;
}

bool RunLoop::doPass() {
    State& st = *state_;
    bool didWork = false;
    const clock::HostTime now = clock::hostTimeNow();
    // A block may run this loop again from inside a pass; the nested pass
    // uses buffers of its own.
    const bool outermost = st.passDepth++ == 0;
    struct DepthGuard {
        int& depth;
        ~DepthGuard() { --depth; }
    } depthGuard{st.passDepth};
    std::vector<std::pair<clock::HostTime, TimerId>> nestedDue;
    std::vector<std::shared_ptr<Block>> nestedSignalled;
    std::vector<Task> nestedPosts;
    auto& due = outermost ? st.due : nestedDue;
    auto& signalled = outermost ? st.signalled : nestedSignalled;
    auto& posted = outermost ? st.runningPosts : nestedPosts;
    due.clear();
    signalled.clear();
    posted.clear();
    // Whatever is left when a block stops the loop is dropped here, on the loop's thread.
    struct Release {
        std::vector<std::shared_ptr<Block>>& signalled;
        std::vector<Task>& posted;
        ~Release() {
            signalled.clear();
            posted.clear();
        }
    } release{signalled, posted};

    // Timers, earliest first. Each is re-checked under the lock so that a
    // cancel made by an earlier block in this pass takes effect. Before the
    // earliest deadline (less its timer's tolerance) nothing is due and the
    // lock is not taken: a timer added meanwhile wakes the loop for another pass.
    if (now >= st.earliestDue.load()) {
        std::lock_guard lock(st.mutex);
        for (auto& [id, t] : st.timers)
            if (State::dueFrom(t) <= now) due.emplace_back(t.deadline, id);
    }
    if (due.size() > 1) std::sort(due.begin(), due.end());
    for (auto& [deadline, id] : due) {
        if (st.stopped) return didWork;
        std::shared_ptr<Block> block;
        {
            std::lock_guard lock(st.mutex);
            auto it = st.timers.find(id);
            if (it == st.timers.end()) continue;
            Timer& t = it->second;
            // Moved or parked by an earlier block of this pass.
            if (State::dueFrom(t) > now) continue;
            block = t.block;
            if (t.interval == 0) {
                st.timers.erase(it);
            } else if (t.deadline > now) {
                t.deadline += t.interval;  // early, within its tolerance: the next tick of its grid
            } else {
                const clock::HostTime behind = now - t.deadline;
                t.deadline += (behind / t.interval + 1) * t.interval;
            }
            st.refreshEarliest();
        }
        (*block)();
        didWork = true;
    }

    // A plain read first: an idle pass makes no read-modify-write. These
    // flags, the deadline and the wake request are all sequentially
    // consistent, so a post or signal that skipped the wake fd because the
    // loop was awake is seen in this pass or makes the next one not wait.
    if (st.anySignalled.load() && st.anySignalled.exchange(false)) {
        std::lock_guard lock(st.mutex);
        for (auto& [id, s] : st.sources)
            if (s.signalled) {
                s.signalled = false;
                signalled.push_back(s.block);
            }
    }
    for (auto& b : signalled) {
        if (st.stopped) return didWork;
        (*b)();
        didWork = true;
    }
    if (!st.readyFds.empty()) {
        // Taken whole: a block that runs the loop again waits for its own.
        std::vector<std::shared_ptr<FdSource>> nestedReady;
        auto& ready = outermost ? st.runningReady : nestedReady;
        ready.swap(st.readyFds);
        struct Clear {
            std::vector<std::shared_ptr<FdSource>>& ready;
            ~Clear() { ready.clear(); }
        } clearReady{ready};
        for (const auto& source : ready) {
            if (st.stopped) return didWork;
            if (source->removed.load()) continue;
            source->ready();
            didWork = true;
        }
    }

    if (st.anyPosted.load() && st.anyPosted.exchange(false)) {
        std::lock_guard lock(st.mutex);
        posted.swap(st.posted);
    }
    for (auto& b : posted) {
        if (st.stopped) return didWork;
        b();
        didWork = true;
    }
    return didWork;
}

bool RunLoop::runOnce(double maxWaitSeconds) {
    State& st = *state_;
    if (st.stopped) return false;
    if (st.ownerTid.load() == 0) st.ownerTid = currentTid();
    // Wakes made during the previous pass skipped the fd; they count now.
    st.awake.store(false);
    timespec timeout{0, 0};
    timespec* wait = &timeout;
    if (maxWaitSeconds > 0 && !hasPendingWake()) {
        double waitSeconds = maxWaitSeconds;
        if (!clock::isTestClockInstalled()) {
            if (auto next = nextDeadline()) {
                const auto now = clock::hostTimeNow();
                waitSeconds = std::min(waitSeconds, *next > now ? clock::hostTimeToSeconds(*next - now) : 0.0);
            }
        }
        if (waitSeconds >= 1e6) {
            wait = nullptr;
        } else if (waitSeconds > 0) {
            // Nanoseconds, not whole milliseconds: a 1 ms timer keeps its period.
            const auto ns = static_cast<long long>(std::ceil(waitSeconds * 1e9));
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
    }
    if (st.fdGeneration.load() != st.pollGeneration) refreshPollSet();
    for (auto& p : st.pollFds) p.revents = 0;
    const int rc = ::ppoll(st.pollFds.data(), st.pollFds.size(), wait, nullptr);
    st.readyFds.clear();
    if (rc > 0) {
        if (st.pollFds[0].revents & POLLIN) drainWakeFd();
        for (std::size_t i = 1; i < st.pollFds.size(); ++i)
            if (st.pollFds[i].revents & (POLLIN | POLLERR | POLLHUP)) st.readyFds.push_back(st.pollSources[i - 1]);
    }
    st.awake.store(true);
    st.wakeRequested.store(false);
    const bool didWork = doPass();
    if (!st.running.load()) {
        // Pumped by another event loop, which waits on the fd: keep it
        // readable for work that arrived during the pass.
        st.awake.store(false);
        if (hasPendingWake()) writeWakeFd();
    }
    return didWork;
}

void RunLoop::run() {
    state_->ownerTid = currentTid();
    // The loop a thread runs is that thread's current loop, until run returns.
    const bool bindsCurrent = !tCurrentLoop && !isMainThread();
    if (bindsCurrent) tCurrentLoop = shared_from_this();
    state_->running = true;
    while (!state_->stopped) runOnce(1e9);
    state_->running = false;
    // Blocks of fd sources (and what they own) end on the thread that ran them.
    state_->readyFds.clear();
    state_->pollSources.clear();
    state_->awake.store(false);
    if (bindsCurrent) tCurrentLoop.reset();
}

void RunLoop::stop() {
    if (state_->stopped.exchange(true)) return;
    writeWakeFd();
    // Pending work is dropped outside the lock (its destructors may post).
    std::vector<Task> posted;
    std::map<TimerId, Timer> timers;
    std::map<SourceId, std::shared_ptr<FdSource>> fdSources;
    {
        std::lock_guard lock(state_->mutex);
        posted.swap(state_->posted);
        timers.swap(state_->timers);
        fdSources.swap(state_->fdSources);
        state_->fdGeneration.fetch_add(1);
        state_->earliest.store(State::kNoDeadline);
        state_->earliestDue.store(State::kNoDeadline);
    }
}

bool RunLoop::isStopped() const {
    return state_->stopped;
}

}  // namespace qv::runtime
