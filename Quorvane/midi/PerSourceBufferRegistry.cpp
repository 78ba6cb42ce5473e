/*
 * Makes buffers on demand, hands them out as shared pointers and drains them into one batch. The
 * lock guards the map alone; the buffers are filled and drained outside it. A holder may keep a
 * removed buffer, but drainAll no longer finds it.
 */
#include "Quorvane/midi/PerSourceBufferRegistry.h"

namespace qv {

PerSourceBufferRegistry::PerSourceBufferRegistry(std::int64_t perSourceHighWaterMark)
    : perSourceHighWaterMark_(perSourceHighWaterMark) {}

// The caller must hold lock_, which is not recursive. Indexing the map adds a null slot for a new
// endpoint, and the slot is filled before it is returned.
std::shared_ptr<MIDIMessageRingBuffer> PerSourceBufferRegistry::bufferLocked(std::uint32_t endpoint) {
    auto& slot = buffers_[endpoint];
    if (!slot) slot = std::make_shared<MIDIMessageRingBuffer>(perSourceHighWaterMark_);
    return slot;
}

std::shared_ptr<MIDIMessageRingBuffer> PerSourceBufferRegistry::buffer(std::uint32_t endpoint) {
    std::lock_guard guard(lock_);
    return bufferLocked(endpoint);
}

void PerSourceBufferRegistry::ensureBuffer(std::uint32_t endpoint) {
    std::lock_guard guard(lock_);
    bufferLocked(endpoint);
}

void PerSourceBufferRegistry::removeBuffer(std::uint32_t endpoint) {
    std::shared_ptr<MIDIMessageRingBuffer> removed;  // released after the lock
    std::lock_guard guard(lock_);
    if (auto it = buffers_.find(endpoint); it != buffers_.end()) {
        removed = std::move(it->second);
        buffers_.erase(it);
    }
}

void PerSourceBufferRegistry::removeAllBuffers() {
    std::map<std::uint32_t, std::shared_ptr<MIDIMessageRingBuffer>> removed;
    std::lock_guard guard(lock_);
    removed.swap(buffers_);
}

std::vector<MessagePtr> PerSourceBufferRegistry::drainAll() {
    // The copied pointers keep the buffers alive once the lock is gone, so one removed meanwhile
    // is still drained into this batch.
    std::vector<std::shared_ptr<MIDIMessageRingBuffer>> snapshot;
    {
        std::lock_guard guard(lock_);
        snapshot.reserve(buffers_.size());
        for (const auto& [endpoint, buffer] : buffers_) snapshot.push_back(buffer);
    }
    std::vector<MessagePtr> batch;
    for (const auto& buffer : snapshot) buffer->drainInto(batch);
    return batch;
}

}  // namespace qv
