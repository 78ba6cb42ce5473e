// Test helpers standing in for a studio's engine thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"

namespace qv::testing {

// A real thread that runs scheduled blocks in order, as an engine does.
class FakeEngineThread {
public:
    FakeEngineThread() : thread_([this] { run(); }) {}
    ~FakeEngineThread() {
        {
            std::lock_guard lock(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    FakeEngineThread(const FakeEngineThread&) = delete;
    FakeEngineThread& operator=(const FakeEngineThread&) = delete;

    void schedule(std::function<void()> block) {
        {
            std::lock_guard lock(lock_);
            blocks_.push_back(std::move(block));
        }
        wake_.notify_one();
    }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    std::thread::id threadID() const { return thread_.get_id(); }

    // Runs `block` on this thread and waits for it.
    void runAndWait(std::function<void()> block) {
        std::promise<void> done;
        schedule([&] {
            block();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Waits until every block scheduled so far, and those they scheduled on
    // this thread before it, have run.
    void flush() {
        runAndWait([] {});
    }

    ProcessorChain::IsOnEngineThread isOnEngineThread() const {
        return [this] { return isCurrent(); };
    }
    ProcessorChain::ScheduleOnEngineThread scheduler() {
        return [this](std::function<void()> block) { schedule(std::move(block)); };
    }

private:
    void run() {
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty()) return;
            auto block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            block();
            lock.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool stopping_ = false;
    std::thread thread_;
};

// A scheduler the test drives by hand: blocks wait until runPending(), and
// the calling thread counts as the engine thread only inside it.
class ManualScheduler {
public:
    ProcessorChain::IsOnEngineThread isOnEngineThread() {
        return [this] { return onEngine_ && std::this_thread::get_id() == engineThread_; };
    }
    ProcessorChain::ScheduleOnEngineThread scheduler() {
        return [this](std::function<void()> block) {
            std::lock_guard lock(lock_);
            pending_.push_back(std::move(block));
        };
    }
    std::size_t pendingCount() {
        std::lock_guard lock(lock_);
        return pending_.size();
    }
    // Throws away the blocks not yet run (outside the lock: they may hold
    // the last reference to a chain).
    void dropPending() {
        std::vector<std::function<void()>> doomed;
        std::lock_guard lock(lock_);
        doomed.swap(pending_);
    }
    // Runs the blocks scheduled so far on the calling thread, as the engine.
    void runPending() {
        std::vector<std::function<void()>> blocks;
        {
            std::lock_guard lock(lock_);
            blocks.swap(pending_);
        }
        engineThread_ = std::this_thread::get_id();
        onEngine_ = true;
        for (auto& block : blocks) block();
        onEngine_ = false;
    }
    // Makes the calling thread count as the engine thread from now on.
    void becomeEngineThread() {
        engineThread_ = std::this_thread::get_id();
        onEngine_ = true;
    }

private:
    std::mutex lock_;
    std::vector<std::function<void()>> pending_;
    std::atomic<bool> onEngine_{false};
    std::atomic<std::thread::id> engineThread_{};
};

}  // namespace qv::testing
