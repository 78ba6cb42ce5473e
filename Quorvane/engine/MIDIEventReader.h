// MIDIEventReader: where bytes enter a studio (MIDI In, a script's send,
// a generator's step, a packet for a node) they are read here, once, into
// events of one message each, by the reading the monitor uses
// (MIDIByteReader). Everything inside the studio then judges one message at
// a time. A system exclusive stays one event; a message cut short and bytes
// of no message are dropped.
//
// Every event gets the packet's time stamp (a system exclusive the one of
// the packet it began in); only the message whose final byte ends the
// packet of a batch's end carries `isLast`. A reader keeps the state of one
// byte stream; `readMIDIEvents` reads bytes that arrive in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/midi/MIDIByteReader.h"

namespace qv {

class MIDIEventReader {
public:
    // An open system exclusive longer than this is discarded whole, so a
    // source that never ends one cannot exhaust memory.
    static constexpr std::size_t kMaxSysExLength = 1 << 20;

    struct Outcome {
        // A message ended the packet and carried its `isLast`.
        bool endedBatch = false;
        // A system exclusive was discarded for its length; its second byte.
        bool sysExDiscarded = false;
        std::uint8_t discardedSecondByte = 0;
    };

    // Reads one packet; `emit(MIDIEvent&&, bool runningStatus)` gets each
    // message in order. With `keepRunningStatus` a channel status goes on into
    // the next packet; an open system exclusive always does.
    template <typename Emit>
    Outcome read(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, bool isLast, bool keepRunningStatus,
                 Emit&& emit);
    // Ends an open system exclusive where the bytes stop, as the last of the batch when `isLast`.
    template <typename Emit>
    bool closeSysEx(bool isLast, Emit&& emit);

    void reset() {
        bytes_.reset();
        sysEx_.reset();
        sysExTimeStamp_ = 0;
        discarding_ = false;
    }
    std::uint8_t runningStatus() const { return bytes_.runningStatus(); }
    bool hasOpenSysEx() const { return sysEx_.has_value(); }

private:
    template <typename Emit>
    struct Sink {
        MIDIEventReader& r;
        Emit& emit;
        std::uint64_t timeStamp;
        bool isLast;
        std::size_t n;
        Outcome outcome;

        void message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::size_t length,
                     bool runningStatus, std::size_t end) {
            const bool last = isLast && end == n;
            outcome.endedBatch = last;
            emit(MIDIEvent::shortMessage(status, data1, data2, static_cast<std::int64_t>(length), timeStamp, last),
                 runningStatus);
        }
        void sysExOpened() {
            r.sysEx_.emplace(1, std::uint8_t{0xF0});
            r.sysExTimeStamp_ = timeStamp;
            r.discarding_ = false;
        }
        void sysExData(const std::uint8_t* data, std::size_t count) {
            if (r.discarding_ || !r.sysEx_) return;
            if (r.sysEx_->size() + count > kMaxSysExLength) {
                if (r.sysEx_->size() == 1) r.sysEx_->push_back(data[0]);  // for the record of the discard
                return discard();
            }
            r.sysEx_->insert(r.sysEx_->end(), data, data + count);
        }
        void sysExEnded(bool withEnd, std::size_t end) {
            if (r.discarding_) {
                r.discarding_ = false;
                return;
            }
            if (!r.sysEx_) return;
            if (withEnd && r.sysEx_->size() >= kMaxSysExLength) {
                discard();
                r.discarding_ = false;  // it has ended
                return;
            }
            if (withEnd) r.sysEx_->push_back(0xF7);
            // Cut off by a status byte, it never ends the batch.
            const bool last = withEnd && isLast && end == n;
            outcome.endedBatch = last;
            r.emitSysEx(last, emit);
        }
        void invalid(std::uint8_t) {}
        void discard() {
            outcome.sysExDiscarded = true;
            outcome.discardedSecondByte = r.sysEx_->size() > 1 ? (*r.sysEx_)[1] : 0;
            r.sysEx_.reset();
            r.sysExTimeStamp_ = 0;
            r.discarding_ = true;
        }
    };

    template <typename Emit>
    void emitSysEx(bool isLast, Emit& emit) {
        std::vector<std::uint8_t> bytes = std::move(*sysEx_);
        const std::uint64_t timeStamp = sysExTimeStamp_;
        sysEx_.reset();
        sysExTimeStamp_ = 0;
        emit(MIDIEvent::fromBytes(std::move(bytes), timeStamp, isLast), false);
    }

    MIDIByteReader bytes_;
    std::optional<std::vector<std::uint8_t>> sysEx_;
    std::uint64_t sysExTimeStamp_ = 0;
    // An over-long system exclusive is being skipped until it ends.
    bool discarding_ = false;
};

template <typename Emit>
MIDIEventReader::Outcome MIDIEventReader::read(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp,
                                               bool isLast, bool keepRunningStatus, Emit&& emit) {
    Sink<Emit> sink{*this, emit, timeStamp, isLast, bytes.size(), {}};
    bytes_.read(bytes, sink);
    bytes_.endPacket(keepRunningStatus);
    return sink.outcome;
}

template <typename Emit>
bool MIDIEventReader::closeSysEx(bool isLast, Emit&& emit) {
    const bool open = sysEx_.has_value();
    bytes_.reset();
    discarding_ = false;
    if (open) emitSysEx(isLast, emit);
    return open;
}

// Bytes that arrive in one piece (a script's send, a generator's step):
// `emit(MIDIEvent&&)` gets one event per message, a system exclusive left
// open ends with the bytes, and when `isLast` the batch ends even where no
// message could carry it (an empty placeholder then ends it).
template <typename Emit>
void readMIDIEvents(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, bool isLast, Emit&& emit) {
    MIDIEventReader reader;
    auto each = [&](MIDIEvent&& e, bool) { emit(std::move(e)); };
    bool ended = reader.read(bytes, timeStamp, isLast, false, each).endedBatch;
    if (reader.hasOpenSysEx()) ended = reader.closeSysEx(isLast, each) && isLast;
    if (isLast && !ended) emit(MIDIEvent::placeholder(timeStamp, true));
}

}  // namespace qv
