#include "Quorvane/engine/ToolTimers.h"

#include <pthread.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "platform/midi/ThreadPriority.h"

namespace qv {
namespace {

// Every live service, so that one clock listener can wake them all when a
// TestClock moves. The listener is registered once and never removed: the
// clock calls listeners from a copy, so a per-instance one could outlive its
// instance.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::set<ToolTimers*>& registry() {
    static std::set<ToolTimers*> r;
    return r;
}

}  // namespace

ToolTimers& ToolTimers::shared() {
    static ToolTimers timers("qv.tooltimers");
    return timers;
}

ToolTimers::ToolTimers(std::string label) {
    static std::once_flag once;
    std::call_once(once, [] { clock::addClockAdvanceListener(&ToolTimers::clockAdvanced, nullptr); });
    {
        std::lock_guard lock(registryLock());
        registry().insert(this);
    }
    thread_ = std::thread([this, label] {
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        // Clocks and glides are heard: their ticks must not wait behind ordinary work.
        (void)midi::raiseCurrentThreadPriority(label);
        run();
    });
}

ToolTimers::~ToolTimers() {
    {
        std::lock_guard lock(registryLock());
        registry().erase(this);
    }
    std::map<TimerId, Timer> doomed;  // handlers are freed outside the lock
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
        doomed.swap(timers_);
        queue_.clear();
    }
    wake_.notify_all();
    settled_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void ToolTimers::clockAdvanced(void*) {
    std::lock_guard registered(registryLock());
    for (ToolTimers* timers : registry()) {
        // Taking the lock orders the notification after a waiter's last
        // look at the clock, so no advance is missed.
        { std::lock_guard lock(timers->lock_); }
        timers->wake_.notify_all();
    }
}

ToolTimers::TimerId ToolTimers::schedule(clock::HostTime firstDeadline, std::uint64_t periodNanos, Handler handler) {
    if (!handler) return 0;
    TimerId id;
    {
        std::lock_guard lock(lock_);
        if (stopping_) return 0;
        id = nextId_++;
        timers_.emplace(id, Timer{firstDeadline, periodNanos, std::make_shared<Handler>(std::move(handler))});
        queue_.emplace(firstDeadline, id);
    }
    wake_.notify_all();
    return id;
}

void ToolTimers::cancel(TimerId id) {
    if (id == 0) return;
    std::shared_ptr<Handler> doomed;
    std::unique_lock lock(lock_);
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        queue_.erase({it->second.deadline, id});
        doomed = std::move(it->second.handler);
        timers_.erase(it);
    }
    if (!isTimerThread()) settled_.wait(lock, [&] { return running_ != id; });
    lock.unlock();
    // `doomed` is released here, unlocked: a handler's captures may cancel.
}

void ToolTimers::flush() {
    std::unique_lock lock(lock_);
    const std::uint64_t request = ++flushRequested_;
    wake_.notify_all();
    settled_.wait(lock, [&] { return flushServed_ >= request || stopping_; });
}

std::size_t ToolTimers::activeCount() const {
    std::lock_guard lock(lock_);
    return timers_.size();
}

void ToolTimers::run() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        const std::uint64_t flushRequest = flushRequested_;
        const clock::HostTime now = clock::hostTimeNow();
        if (!queue_.empty() && queue_.begin()->first <= now) {
            auto node = queue_.extract(queue_.begin());
            const auto [deadline, id] = node.value();
            auto it = timers_.find(id);
            std::shared_ptr<Handler> handler = it->second.handler;
            if (it->second.period == 0) {
                timers_.erase(it);
            } else {
                // The next deadline on the fixed grid that is still ahead;
                // the node is reused, so a tick allocates nothing here.
                const std::uint64_t period = it->second.period;
                clock::HostTime next = deadline + period;
                if (next <= now) next += ((now - next) / period + 1) * period;
                it->second.deadline = next;
                node.value() = {next, id};
                queue_.insert(std::move(node));
            }
            running_ = id;
            lock.unlock();
            (*handler)();
            handler.reset();
            lock.lock();
            running_ = 0;
            settled_.notify_all();
            continue;
        }
        if (flushServed_ < flushRequest) {
            flushServed_ = flushRequest;
            settled_.notify_all();
        }
        if (flushRequested_ != flushRequest) continue;
        if (queue_.empty() || clock::isTestClockInstalled()) {
            wake_.wait(lock);
        } else {
            // Host ticks are CLOCK_MONOTONIC nanoseconds, as is steady_clock.
            const std::chrono::steady_clock::time_point due{std::chrono::nanoseconds(queue_.begin()->first)};
            wake_.wait_until(lock, due);
        }
    }
}

}  // namespace qv
