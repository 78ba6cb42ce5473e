// QVPacketQueue: carries packet records from the MIDI server's sending
// threads onto the run loop the driver was created on. Process-wide, like
// the driver it serves. Bounded: past kMaxPending the oldest records go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/RunLoop.h"

namespace qv {

class QVPacketQueue {
public:
    // 4 bytes of endpoint reference or unique ID, then the packet list.
    using Record = std::vector<std::uint8_t>;
    using Consumer = void (*)(Record& record, void* context);

    // Enough for a burst of several seconds of dense traffic while the run
    // loop is busy; beyond it a stalled loop must not eat the server's memory.
    static constexpr std::size_t kMaxPending = 8192;

    static QVPacketQueue& shared();

    // Sets the queue up on the calling thread's run loop. False when it is
    // already started.
    bool start(Consumer consumer, void* context);
    // Any thread. Dropped when the queue is not started.
    void push(Record record);
    // The source's perform block: hands every pending record to the consumer,
    // in push order, outside the lock.
    void drain();
    // Drops what is pending, undelivered.
    void stop();

    bool isStarted() const;
    std::size_t pendingCount() const;
    // Records dropped because the queue was full.
    std::uint64_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

private:
    mutable std::mutex lock_;
    bool started_ = false;
    Consumer consumer_ = nullptr;
    void* context_ = nullptr;
    std::shared_ptr<runtime::RunLoop> runLoop_;
    runtime::SourceId source_ = 0;
    std::deque<Record> pending_;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace qv
