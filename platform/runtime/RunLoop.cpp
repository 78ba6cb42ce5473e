#include "platform/runtime/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace qv::runtime {

namespace {

struct Timer {
    clock::HostTime deadline = 0;
    clock::HostTime interval = 0;  // 0: one-shot
    std::shared_ptr<Block> block;
    RunLoopMode mode = RunLoopMode::defaultMode;
};

struct Source {
    std::shared_ptr<Block> block;
    bool signalled = false;
};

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

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

thread_local std::shared_ptr<RunLoop> tCurrentLoop;

}  // namespace

struct RunLoop::State {
    mutable std::mutex mutex;
    std::deque<Block> posted;
    std::map<TimerId, Timer> timers;
    std::map<SourceId, Source> sources;
    std::uint64_t nextId = 1;
    std::atomic<bool> stopped{false};
    std::atomic<pid_t> ownerTid{0};
    std::atomic<bool> running{false};
};

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RunLoop::~RunLoop() {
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

bool RunLoop::isMainThread() { return currentTid() == ::getpid(); }

bool RunLoop::isCurrentThread() const { return state_->ownerTid.load() == currentTid(); }

void RunLoop::post(Block block) {
    if (!block || state_->stopped) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->posted.push_back(std::move(block));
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
    }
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
    if (it != state_->sources.end()) it->second.signalled = true;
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

void RunLoop::wake() {
    if (state_->stopped) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void RunLoop::drainWakeFd() {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(wakeFd_, &value, sizeof value);
}

std::optional<clock::HostTime> RunLoop::nextDeadline() const {
    std::lock_guard lock(state_->mutex);
    std::optional<clock::HostTime> best;
    for (auto& [id, t] : state_->timers)
        if (!best || t.deadline < *best) best = t.deadline;
    return best;
}

bool RunLoop::doPass() {
    bool didWork = false;
    const clock::HostTime now = clock::hostTimeNow();

    // Timers, earliest first. Each is re-checked under the lock so that a
    // cancel made by an earlier block in this pass takes effect.
    std::vector<std::pair<clock::HostTime, TimerId>> due;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [id, t] : state_->timers)
            if (t.deadline <= now) due.emplace_back(t.deadline, id);
    }
    std::sort(due.begin(), due.end());
    for (auto& [deadline, id] : due) {
        if (state_->stopped) return didWork;
        std::shared_ptr<Block> block;
        {
            std::lock_guard lock(state_->mutex);
            auto it = state_->timers.find(id);
            if (it == state_->timers.end()) continue;
            Timer& t = it->second;
            block = t.block;
            if (t.interval == 0) {
                state_->timers.erase(it);
            } else {
                const clock::HostTime behind = now - t.deadline;
                t.deadline += (behind / t.interval + 1) * t.interval;
            }
        }
        (*block)();
        didWork = true;
    }

    std::vector<std::shared_ptr<Block>> signalled;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [id, s] : state_->sources)
            if (s.signalled) {
                s.signalled = false;
                signalled.push_back(s.block);
            }
    }
    for (auto& b : signalled) {
        if (state_->stopped) return didWork;
        (*b)();
        didWork = true;
    }

    std::deque<Block> posted;
    {
        std::lock_guard lock(state_->mutex);
        posted.swap(state_->posted);
    }
    for (auto& b : posted) {
        if (state_->stopped) return didWork;
        b();
        didWork = true;
    }
    return didWork;
}

bool RunLoop::runOnce(double maxWaitSeconds) {
    if (state_->stopped) return false;
    if (state_->ownerTid.load() == 0) state_->ownerTid = currentTid();
    int timeoutMs = 0;
    if (maxWaitSeconds > 0) {
        double waitSeconds = maxWaitSeconds;
        if (!clock::isTestClockInstalled()) {
            if (auto next = nextDeadline()) {
                const auto now = clock::hostTimeNow();
                waitSeconds = std::min(waitSeconds, *next > now ? clock::hostTimeToSeconds(*next - now) : 0.0);
            }
        }
        timeoutMs = waitSeconds >= 1e6 ? -1 : static_cast<int>(std::ceil(waitSeconds * 1000.0));
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->posted.empty()) timeoutMs = 0;
            for (auto& [id, s] : state_->sources)
                if (s.signalled) timeoutMs = 0;
        }
    }
    pollfd pfd{wakeFd_, POLLIN, 0};
    int rc = ::poll(&pfd, 1, timeoutMs);
    if (rc > 0) drainWakeFd();
    return doPass();
}

void RunLoop::run() {
    state_->ownerTid = currentTid();
    // The loop a thread runs is that thread's current loop, until run returns.
    const bool bindsCurrent = !tCurrentLoop && !isMainThread();
    if (bindsCurrent) tCurrentLoop = shared_from_this();
    state_->running = true;
    while (!state_->stopped) runOnce(1e9);
    state_->running = false;
    if (bindsCurrent) tCurrentLoop.reset();
}

void RunLoop::stop() {
    if (state_->stopped.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    // Pending work is dropped outside the lock (its destructors may post).
    std::deque<Block> posted;
    std::map<TimerId, Timer> timers;
    {
        std::lock_guard lock(state_->mutex);
        posted.swap(state_->posted);
        timers.swap(state_->timers);
    }
}

bool RunLoop::isStopped() const { return state_->stopped; }

}  // namespace qv::runtime
