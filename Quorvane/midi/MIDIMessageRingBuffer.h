// MIDIMessageRingBuffer: one endpoint's undrained monitor messages, oldest
// first, filled on a MIDI thread and drained on the main thread. Keeps at most
// the newest `highWaterMark` messages; `totalReceived` counts every message
// appended since the last drain, including those pushed out.
//
// Not a circular array: a list whose front is trimmed. Trimming only advances
// a head index and releases the pushed-out messages; the dead prefix is
// compacted once it is as long as the capacity, so an append into a full
// buffer costs amortised O(1) instead of moving every kept message.
//
// A drain swaps the list with a kept spare and hands the messages over from
// the spare, outside the MIDI thread's lock: both lists keep their storage,
// so steady traffic allocates nothing on either side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "QuorvaneCore/Message.h"

namespace qv {

class MIDIMessageRingBuffer {
public:
    static constexpr std::int64_t kDefaultHighWaterMark = 200'000;

    // Precondition: highWaterMark > 0.
    explicit MIDIMessageRingBuffer(std::int64_t highWaterMark = kDefaultHighWaterMark);
    MIDIMessageRingBuffer(const MIDIMessageRingBuffer&) = delete;
    MIDIMessageRingBuffer& operator=(const MIDIMessageRingBuffer&) = delete;

    // Appends in order, then drops the oldest beyond the capacity.
    void append(const std::vector<MessagePtr>& messages);
    // Takes every kept message, oldest first, and sets totalReceived to 0.
    std::vector<MessagePtr> drain();
    // The same, appended to `out`: a caller that reuses `out` allocates nothing.
    void drainInto(std::vector<MessagePtr>& out);
    // Messages kept now.
    std::int64_t count() const;
    // Messages appended since the last drain.
    std::int64_t totalReceived() const;
    std::int64_t highWaterMark() const { return highWaterMark_; }
    // Messages the MIDI thread can append before the list must grow (for
    // tests and diagnostics).
    std::size_t reservedCapacity() const;

private:
    mutable std::mutex lock_;
    std::vector<MessagePtr> buffer_;  // [head_, end) is kept; before head_ only empty slots
    std::size_t head_ = 0;
    const std::int64_t highWaterMark_;
    std::int64_t totalReceived_ = 0;
    // Drains are serialised here, so the spare is never touched by two at once;
    // the MIDI thread never takes this lock.
    std::mutex drainLock_;
    std::vector<MessagePtr> spare_;  // empty between drains, with its storage
};

}  // namespace qv
