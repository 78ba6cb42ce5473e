// PerSourceBufferRegistry: the map from endpoint reference to that endpoint's
// message buffer, shared by a receiving thread and the main thread. Its lock
// and a buffer's lock are never held together.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Quorvane/midi/MIDIMessageRingBuffer.h"

namespace qv {

class PerSourceBufferRegistry {
public:
    explicit PerSourceBufferRegistry(
        std::int64_t perSourceHighWaterMark = MIDIMessageRingBuffer::kDefaultHighWaterMark);
    PerSourceBufferRegistry(const PerSourceBufferRegistry&) = delete;
    PerSourceBufferRegistry& operator=(const PerSourceBufferRegistry&) = delete;

    // The endpoint's buffer, made first when there is none.
    std::shared_ptr<MIDIMessageRingBuffer> buffer(std::uint32_t endpoint);
    void ensureBuffer(std::uint32_t endpoint);
    // Undrained messages of a removed buffer are discarded.
    void removeBuffer(std::uint32_t endpoint);
    void removeAllBuffers();
    // Drains every buffer, concatenated in endpoint order.
    std::vector<MessagePtr> drainAll();
    std::int64_t perSourceHighWaterMark() const { return perSourceHighWaterMark_; }

private:
    std::shared_ptr<MIDIMessageRingBuffer> bufferLocked(std::uint32_t endpoint);

    std::map<std::uint32_t, std::shared_ptr<MIDIMessageRingBuffer>> buffers_;
    std::mutex lock_;
    const std::int64_t perSourceHighWaterMark_;
};

}  // namespace qv
