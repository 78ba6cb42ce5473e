/*
 * Moves records between threads under one mutex: push appends and signals the run loop source,
 * whose callback, drain, takes the whole backlog and calls the consumer on it. Calls into the
 * loop's source and the consumer, start's addSource aside, happen after unlocking.
 */
#include "driver/QVPacketQueue.h"

#include <utility>

namespace qv {

QVPacketQueue& QVPacketQueue::shared() {
    static QVPacketQueue queue;
    return queue;
}

bool QVPacketQueue::start(Consumer consumer, void* context) {
    auto loop = runtime::RunLoop::current();
    std::lock_guard lock(lock_);
    // Also fails when the calling thread has no current run loop.
    if (started_ || !loop) return false;
    consumer_ = consumer;
    context_ = context;
    runLoop_ = std::move(loop);
    source_ = runLoop_->addSource([this] { drain(); });
    pending_.clear();
    started_ = true;
    return true;
}

void QVPacketQueue::push(Record record) {
    std::shared_ptr<runtime::RunLoop> loop;
    runtime::SourceId source = 0;
    {
        std::lock_guard lock(lock_);
        if (!started_) return;
        // With 8192 waiting, the next push discards the oldest, so the size stays 8192.
        if (pending_.size() >= kMaxPending) {
            pending_.pop_front();
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        pending_.push_back(std::move(record));
        // This reference keeps the loop alive if stop releases runLoop_ before the signal below.
        loop = runLoop_;
        source = source_;
    }
    loop->signalSource(source);
    loop->wake();
}

void QVPacketQueue::drain() {
    std::deque<Record> records;
    Consumer consumer = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(lock_);
        if (!started_) return;
        // Records pushed during delivery land in the emptied deque, and the consumer can push
        // without deadlocking.
        records.swap(pending_);
        consumer = consumer_;
        context = context_;
    }
    for (auto& r : records) consumer(r, context);
}

void QVPacketQueue::stop() {
    std::shared_ptr<runtime::RunLoop> loop;
    runtime::SourceId source = 0;
    // Declared outside the locked block, so the records are freed after unlocking.
    std::deque<Record> doomed;
    {
        std::lock_guard lock(lock_);
        if (!started_) return;
        started_ = false;
        loop = std::move(runLoop_);
        source = source_;
        doomed.swap(pending_);
        consumer_ = nullptr;
        context_ = nullptr;
    }
    loop->removeSource(source);
}

bool QVPacketQueue::isStarted() const {
    std::lock_guard lock(lock_);
    return started_;
}

std::size_t QVPacketQueue::pendingCount() const {
    std::lock_guard lock(lock_);
    return pending_.size();
}

}  // namespace qv
