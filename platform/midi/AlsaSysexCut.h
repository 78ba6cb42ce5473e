// System exclusives travel through the sequencer in pieces (the first
// begins with F0, the last ends with F7). A lost piece must cost the rest of
// its message too: a later piece would join head and tail into what looks a
// whole message with its middle gone, which a device without a checksum
// takes. AlsaSysexCut follows what we send, AlsaIncomingSysex what we read.
#pragma once

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/SystemLog.h"

namespace qv::midi {

// One stream we send: once a piece is lost, the rest of its message is refused.
class AlsaSysexCut {
public:
    // Whether `ev` is the rest of a message that lost a piece: it is refused.
    bool refuses(const snd_seq_event_t& ev) {
        if (!isPiece(ev)) return false;  // real-time between pieces, or what follows an interrupted message
        const auto* bytes = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
        if (bytes[0] == 0xF0) cutting_ = false;
        const bool refused = cutting_;
        if (bytes[ev.data.ext.len - 1] == 0xF7) cutting_ = false;
        return refused;
    }
    // `ev` did not reach the destination.
    void lost(const snd_seq_event_t& ev) {
        if (isPiece(ev) && static_cast<const std::uint8_t*>(ev.data.ext.ptr)[ev.data.ext.len - 1] != 0xF7)
            cutting_ = true;
    }

private:
    static bool isPiece(const snd_seq_event_t& ev) { return ev.type == SND_SEQ_EVENT_SYSEX && ev.data.ext.len > 0; }
    bool cutting_ = false;
};

// What one reader of ours gets, per sender and port of ours. The kernel's
// overrun throws away all it held for us, pieces too, so the message under
// way then is cut: its rest is refused. A piece with no head before it is
// refused too (its head was lost, or came before we listened). So a reader
// gets each message whole, or cut short and ended by what comes next; never
// a head joined to another message's tail, nor a dump's data bytes read
// under an earlier running status. An event other than real-time between
// pieces ends the message, as a status byte does on a cable.
class AlsaIncomingSysex {
public:
    // Whether `ev`, whose decoded bytes are `bytes`, is refused.
    bool refuses(const snd_seq_event_t& ev, std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return false;
        const bool piece = ev.type == SND_SEQ_EVENT_SYSEX;
        if (!piece && (open_.empty() || bytes.front() >= 0xF8)) return false;
        const auto stream = std::find_if(open_.begin(), open_.end(), [&](const Open& o) {
            return o.source.client == ev.source.client && o.source.port == ev.source.port && o.port == ev.dest.port;
        });
        const bool inside = stream != open_.end();
        const bool head = piece && bytes.front() == 0xF0;
        const bool ends = !piece || bytes.back() == 0xF7;
        const bool refused = piece && !head && (!inside || stream->cut);
        if (head && !ends) {
            if (inside)
                stream->cut = false;
            else
                open_.push_back(Open{ev.source, ev.dest.port, false});
        } else if (inside && ends) {  // a whole message, a tail or another event ends it
            open_.erase(stream);
        }
        return refused;
    }

    // The kernel overran (or, `fromClient` given, copies of that client's
    // events were lost on their way to us): every message under way from
    // those senders is cut, and said so.
    void overran(int fromClient = -1) {
        std::size_t cut = 0;
        for (auto& o : open_)
            if (fromClient < 0 || o.source.client == fromClient) cut += !std::exchange(o.cut, true);
        if (cut == 0) return;
        static const SystemLog log("com.velmorra.quorvane", "MIDI");
        log.error(
            "MIDI input overran in the middle of " + std::to_string(cut) +
            (cut == 1 ? " system exclusive: its rest is dropped" : " system exclusives: the rest of each is dropped"));
    }

private:
    struct Open {
        snd_seq_addr_t source;
        unsigned char port;  // ours
        bool cut;
    };
    std::vector<Open> open_;  // the streams inside a message
};

}  // namespace qv::midi
