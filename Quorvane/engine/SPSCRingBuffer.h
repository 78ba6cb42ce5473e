// SPSCRingBuffer<T>: the display ring. Any thread pushes; the main thread
// drains. It holds at most capacity - 1 elements and, when full, discards the
// oldest, so a stalled consumer loses old events, never new ones. Slots are
// allocated once, at creation. The consumer never grows a vector while it
// holds the lock, so a push never waits behind an allocation, and it finds
// an empty ring without taking the lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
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

    std::mutex lock_;
    std::vector<std::optional<T>> buffer_;
    std::size_t head_ = 0;                // slot the next push writes
    std::size_t tail_ = 0;                // oldest stored element
    std::atomic<std::size_t> stored_{0};  // the count, for a look without the lock
};

}  // namespace qv
