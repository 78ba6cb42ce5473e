// AlsaHeldEvents: the sequencer events a full destination refused, kept in
// order until it takes them.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qv::midi {

// Per output port and destination: a few seconds of a dense stream, about a
// megabyte with the bytes below.
inline constexpr std::size_t kMaxHeldEvents = 16384;
// Room for the system-exclusive bytes of held events (a few seconds of a
// dense dump); what does not fit is lost and counted as the events are.
inline constexpr std::size_t kMaxHeldBytes = 256 * 1024;

// Events a full destination refused, oldest first, in room made before
// the first refusal: holding one on the sender's thread allocates nothing.
// A system exclusive's bytes are copied, in one piece, to a ring of bytes
// beside it, to which its event points.
class AlsaHeldEvents {
public:
    explicit AlsaHeldEvents(std::size_t events = kMaxHeldEvents, std::size_t bytes = kMaxHeldBytes)
        : events_(events), bytes_(bytes) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // False when there is no room: the event is not held.
    bool push(const snd_seq_event_t& ev) {
        if (count_ == events_.size()) return false;
        snd_seq_event_t& held = events_[(first_ + count_) % events_.size()];
        held = ev;
        if (hasBytes(ev)) {
            std::uint8_t* at = placeBytes(ev.data.ext.len);
            if (!at) return false;
            std::memcpy(at, ev.data.ext.ptr, ev.data.ext.len);
            held.data.ext.ptr = at;
            ++variable_;
        }
        ++count_;
        return true;
    }
    snd_seq_event_t& front() { return events_[first_]; }
    void pop() {
        const snd_seq_event_t& ev = events_[first_];
        if (hasBytes(ev)) {
            bytesFirst_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ev.data.ext.ptr) - bytes_.data()) +
                          ev.data.ext.len;
            if (--variable_ == 0) bytesFirst_ = bytesEnd_ = 0;
        }
        first_ = (first_ + 1) % events_.size();
        --count_;
    }
    void clear() { first_ = count_ = variable_ = bytesFirst_ = bytesEnd_ = 0; }

private:
    static bool hasBytes(const snd_seq_event_t& ev) { return snd_seq_ev_is_variable(&ev) && ev.data.ext.len > 0; }
    // Held bytes lie from bytesFirst_ up to bytesEnd_, or from bytesFirst_ to
    // the end and on from the start up to bytesEnd_; a piece that does not
    // fit before the end starts again at the start.
    std::uint8_t* placeBytes(std::size_t n) {
        std::size_t at;
        if (bytesEnd_ >= bytesFirst_ && bytesEnd_ + n <= bytes_.size())
            at = bytesEnd_;
        else if (bytesEnd_ >= bytesFirst_ && n < bytesFirst_)
            at = 0;
        else if (bytesEnd_ < bytesFirst_ && bytesEnd_ + n < bytesFirst_)
            at = bytesEnd_;
        else
            return nullptr;
        bytesEnd_ = at + n;
        return bytes_.data() + at;
    }

    std::vector<snd_seq_event_t> events_;
    std::vector<std::uint8_t> bytes_;
    std::size_t first_ = 0, count_ = 0, variable_ = 0;
    std::size_t bytesFirst_ = 0, bytesEnd_ = 0;
};

}  // namespace qv::midi
