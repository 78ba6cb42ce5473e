// SPSCQueue<T>: the engine's command queue. Any thread pushes; the engine
// thread takes every pending element at once, so the lock is held only while
// the list changes hands. Unbounded; it never drops an element, and pushing
// does not wake the consumer. A consumer that finds the queue empty reads one
// flag and takes no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace qv {

template <typename T>
class SPSCQueue {
public:
    static constexpr std::size_t kReservedCapacity = 16;

    SPSCQueue() { storage_.reserve(kReservedCapacity); }
    SPSCQueue(const SPSCQueue&) = delete;
    SPSCQueue& operator=(const SPSCQueue&) = delete;

    void push(T element) {
        std::lock_guard lock(lock_);
        storage_.push_back(std::move(element));
        nonEmpty_.store(true, std::memory_order_release);
    }

    // False only when nothing was pushed since the last drain. Lock-free; a
    // push racing with it is seen by the next look.
    bool mayHaveElements() const { return nonEmpty_.load(std::memory_order_acquire); }

    // Every pending element, in push order; empty when none.
    std::vector<T> drain() {
        std::vector<T> result;
        if (!mayHaveElements()) return result;
        std::lock_guard lock(lock_);
        result.swap(storage_);
        storage_.reserve(kReservedCapacity);
        nonEmpty_.store(false, std::memory_order_relaxed);
        return result;
    }

    // Appends every pending element to `out`, in push order. When `out` is
    // empty the two buffers change places, so a consumer that keeps its
    // buffer allocates nothing once both have grown.
    void drainInto(std::vector<T>& out) {
        if (!mayHaveElements()) return;
        std::lock_guard lock(lock_);
        if (out.empty()) {
            out.swap(storage_);
        } else {
            for (auto& element : storage_) out.push_back(std::move(element));
            storage_.clear();
        }
        nonEmpty_.store(false, std::memory_order_relaxed);
    }

private:
    std::mutex lock_;
    std::vector<T> storage_;
    std::atomic<bool> nonEmpty_{false};
};

}  // namespace qv
