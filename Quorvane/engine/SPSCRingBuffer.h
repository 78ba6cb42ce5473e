// SPSCRingBuffer<T>: the display ring. Any thread pushes; the main thread
// drains. It holds at most capacity - 1 elements and, when full, discards the
// oldest, so a stalled consumer loses old events, never new ones. Slots are
// allocated once, at creation. The consumer never grows a vector while it
// holds the lock, so a push never waits behind an allocation, and it finds
// an empty ring without taking the lock. A consumer with nothing to do may
// go to sleep: the next push wakes it through the handler it left.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

template <typename T>
class SPSCRingBuffer {
public:
    // Null for a capacity below 1, which no caller should ask for.
    static std::shared_ptr<SPSCRingBuffer> create(std::int64_t capacity) {
        if (capacity < 1) return nullptr;
        return std::make_shared<SPSCRingBuffer>(static_cast<std::size_t>(capacity));
    }

    // Precondition: capacity >= 1 (0 is raised to 1).
    explicit SPSCRingBuffer(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}
    SPSCRingBuffer(const SPSCRingBuffer&) = delete;
    SPSCRingBuffer& operator=(const SPSCRingBuffer&) = delete;

    std::size_t capacity() const { return buffer_.size(); }

    void push(T element) {
        std::lock_guard lock(lock_);
        const std::size_t next = (head_ + 1) % buffer_.size();
        if (next == tail_) tail_ = (tail_ + 1) % buffer_.size();
        buffer_[head_] = std::move(element);
        head_ = next;
        stored_.store(countLocked(), std::memory_order_release);
        // Only the push that ends a sleep calls out; it must not allocate.
        if (consumerAsleep_) {
            consumerAsleep_ = false;
            if (wake_) wake_();
        }
    }

    // The consumer's wake-up, called on the pushing thread under the ring's
    // lock (so it must not push); `owner` tells whose it is. Replaces any other.
    void setWakeHandler(const void* owner, std::function<void()> wake) {
        std::lock_guard lock(lock_);
        wakeOwner_ = owner;
        wake_ = std::move(wake);
        consumerAsleep_ = false;
    }
    void clearWakeHandler(const void* owner) {
        std::function<void()> doomed;  // released outside the lock
        std::lock_guard lock(lock_);
        if (wakeOwner_ != owner) return;
        doomed.swap(wake_);
        wakeOwner_ = nullptr;
        consumerAsleep_ = false;
    }
    // The consumer goes to sleep unless something is stored: true when it
    // did, and the next push will wake it. The consumer stops looking first,
    // then asks, so no push falls between.
    bool sleepIfEmpty() {
        std::lock_guard lock(lock_);
        if (countLocked() != 0) return false;
        consumerAsleep_ = true;
        return true;
    }
    bool consumerAsleep() const {
        std::lock_guard lock(lock_);
        return consumerAsleep_;
    }

    // Every stored element, oldest first.
    std::vector<T> drain() {
        std::vector<T> result;
        drainInto(result);
        return result;
    }

    // Appends every stored element to `out`, oldest first. `out` keeps its
    // capacity, so a consumer that keeps it allocates only while it grows.
    void drainInto(std::vector<T>& out) {
        for (;;) {
            const std::size_t expected = stored_.load(std::memory_order_acquire);
            if (expected == 0) return;
            // Room first, unlocked; pushes may add more before the lock is
            // taken, and then the room is made again.
            if (out.capacity() - out.size() < expected) out.reserve(out.size() + expected);
            std::lock_guard lock(lock_);
            const std::size_t count = countLocked();
            if (count > out.capacity() - out.size()) continue;
            while (tail_ != head_) {
                if (auto& slot = buffer_[tail_]) {
                    out.push_back(std::move(*slot));
                    slot.reset();
                }
                tail_ = (tail_ + 1) % buffer_.size();
            }
            stored_.store(0, std::memory_order_relaxed);
            return;
        }
    }

private:
    std::size_t countLocked() const { return head_ >= tail_ ? head_ - tail_ : head_ + buffer_.size() - tail_; }

    mutable std::mutex lock_;
    std::vector<std::optional<T>> buffer_;
    std::size_t head_ = 0;                // slot the next push writes
    std::size_t tail_ = 0;                // oldest stored element
    std::atomic<std::size_t> stored_{0};  // the count, for a look without the lock
    // Guarded by lock_.
    bool consumerAsleep_ = false;
    const void* wakeOwner_ = nullptr;
    std::function<void()> wake_;
};

}  // namespace qv
