// SPSCQueue<T>: the engine's command queue. Any thread pushes; the engine
// thread takes every pending element at once, so the lock is held only while
// the list changes hands. Unbounded; it never drops an element, and pushing
// does not wake the consumer.
#pragma once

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
    }

    // Every pending element, in push order; empty when none.
    std::vector<T> drain() {
        std::vector<T> result;
        std::lock_guard lock(lock_);
        if (storage_.empty()) return result;
        result.swap(storage_);
        storage_.reserve(kReservedCapacity);
        return result;
    }

private:
    std::mutex lock_;
    std::vector<T> storage_;
};

}  // namespace qv
