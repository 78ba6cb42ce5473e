#include "Quorvane/midi/MIDIMessageRingBuffer.h"

#include <algorithm>
#include <utility>

namespace qv {

MIDIMessageRingBuffer::MIDIMessageRingBuffer(std::int64_t highWaterMark)
    : highWaterMark_(std::max<std::int64_t>(highWaterMark, 1)) {}

void MIDIMessageRingBuffer::append(const std::vector<MessagePtr>& messages) {
    const auto capacity = static_cast<std::size_t>(highWaterMark_);
    // Of a batch longer than the capacity only its newest part can survive.
    const std::size_t skip = messages.size() > capacity ? messages.size() - capacity : 0;

    std::lock_guard guard(lock_);
    totalReceived_ += static_cast<std::int64_t>(messages.size());
    buffer_.insert(buffer_.end(), messages.begin() + static_cast<std::ptrdiff_t>(skip), messages.end());
    const std::size_t kept = buffer_.size() - head_;
    if (kept > capacity) {
        const std::size_t newHead = head_ + (kept - capacity);
        for (std::size_t i = head_; i < newHead; ++i) buffer_[i].reset();  // free pushed-out messages now
        head_ = newHead;
    }
    if (head_ >= capacity) {
        // The dead prefix is as long as what is kept: moving it away costs no
        // more than the appends that made it.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

std::vector<MessagePtr> MIDIMessageRingBuffer::drain() {
    std::vector<MessagePtr> taken;
    drainInto(taken);
    return taken;
}

void MIDIMessageRingBuffer::drainInto(std::vector<MessagePtr>& out) {
    std::lock_guard drains(drainLock_);
    std::size_t head = 0;
    {
        std::lock_guard guard(lock_);
        buffer_.swap(spare_);  // the MIDI thread goes on with the spare's storage
        head = std::exchange(head_, 0);
        totalReceived_ = 0;
    }
    // Outside the lock, so the MIDI thread is never held up by the hand-over.
    out.insert(out.end(), std::make_move_iterator(spare_.begin() + static_cast<std::ptrdiff_t>(head)),
               std::make_move_iterator(spare_.end()));
    spare_.clear();  // keeps its storage for the next drain
}

std::size_t MIDIMessageRingBuffer::reservedCapacity() const {
    std::lock_guard guard(lock_);
    return buffer_.capacity() - buffer_.size();
}

std::int64_t MIDIMessageRingBuffer::count() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(buffer_.size() - head_);
}

std::int64_t MIDIMessageRingBuffer::totalReceived() const {
    std::lock_guard guard(lock_);
    return totalReceived_;
}

}  // namespace qv
