// MIDIByteReader: the one reading of raw MIDI bytes into messages. The
// monitor's parser and every place where bytes enter a studio read through
// it, so what a tool, a wire and the list show is what a synthesiser hears:
//   - real-time bytes count anywhere, even inside another message, and
//     disturb nothing (0xF9 and 0xFD are undefined and vanish);
//   - running status: data bytes after a complete message form further
//     messages of its status;
//   - a status byte cuts short a message still missing data bytes: its bytes
//     are invalid, and the status byte starts the next message;
//   - a system exclusive is ended by 0xF7 or by any other status byte;
//   - a data byte no status wants, 0xF7 without a start, and the undefined
//     0xF4 and 0xF5 form no message.
//
// The reader keeps the state of one byte stream; its owner says where
// packets end (`endPacket`). It allocates nothing: system-exclusive data go
// to the sink in runs, and the sink decides what to keep.
//
// A Sink has these members, called in byte order:
//   void message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::size_t length,
//                bool runningStatus, std::size_t end);
//       a complete channel, system common, tune request or real-time message of `length` bytes
//       (missing data bytes 0); `runningStatus` when its status came from an earlier message;
//       `end`: the index after its final byte in the bytes being read.
//   void sysExOpened();
//   void sysExData(const std::uint8_t* data, std::size_t count);  // data bytes of the open message
//   void sysExEnded(bool withEnd, std::size_t end);  // by 0xF7 (`withEnd`) or by another status byte
//   void invalid(std::uint8_t byte);  // a byte of no message, in order
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv {

class MIDIByteReader {
public:
    template <typename Sink>
    void read(std::span<const std::uint8_t> bytes, Sink& sink);

    // The end of a packet: a message still missing data bytes is dropped
    // without a trace. With `keepRunningStatus` a channel status goes on into
    // the next packet; a system common status never does.
    void endPacket(bool keepRunningStatus) {
        collected_ = 0;
        if (!keepRunningStatus || status_ >= 0xF0) {
            status_ = 0;
            expected_ = 0;
        }
    }
    // Forgets everything, an open system exclusive included (its sink is not told).
    void reset() { *this = MIDIByteReader{}; }

    bool isReadingSysEx() const { return readingSysEx_; }
    // The channel status data bytes would now be read under, or 0.
    std::uint8_t runningStatus() const { return status_ < 0xF0 && expected_ > 0 ? status_ : 0; }

    // Data bytes a status expects: 1 or 2 for channel and system common
    // messages (0xF1 to 0xF3), 0 for every other status.
    static constexpr int dataLength(std::uint8_t status) {
        if (status < 0x80) return 0;
        if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
        return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
    }

private:
    template <typename Sink>
    void dropCurrent(Sink& sink) {
        // Only a message with a data byte already leaves a trace.
        if (expected_ > 0 && collected_ > 0) {
            sink.invalid(status_);
            sink.invalid(data1_);
        }
        collected_ = 0;
    }

    std::uint8_t status_ = 0;
    std::uint8_t data1_ = 0;
    int expected_ = 0;
    int collected_ = 0;
    // Whether the current status already made a message: the next one it
    // makes came by running status.
    bool statusUsed_ = false;
    bool readingSysEx_ = false;
};

template <typename Sink>
void MIDIByteReader::read(std::span<const std::uint8_t> bytes, Sink& sink) {
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = b[i];
        if (byte >= 0xF8) {
            if (byte != 0xF9 && byte != 0xFD) sink.message(byte, 0, 0, 1, false, i + 1);
            continue;
        }
        if (readingSysEx_) {
            if (byte < 0x80) {
                std::size_t end = i + 1;
                while (end < n && b[end] < 0x80) ++end;
                sink.sysExData(b + i, end - i);
                i = end - 1;
                continue;
            }
            readingSysEx_ = false;
            sink.sysExEnded(byte == 0xF7, byte == 0xF7 ? i + 1 : i);
            if (byte == 0xF7) continue;
            // Any other status byte is read below; nothing else was in progress.
        }
        if (byte < 0x80) {
            if (expected_ == 0) {
                sink.invalid(byte);
                continue;
            }
            if (collected_ == 0 && expected_ == 2 && i + 1 < n && b[i + 1] < 0x80) {
                // The common case: a whole two-byte message at once.
                sink.message(status_, byte, b[i + 1], 3, statusUsed_, i + 2);
                statusUsed_ = true;
                ++i;
                continue;
            }
            if (++collected_ < expected_) {
                data1_ = byte;
                continue;
            }
            collected_ = 0;
            const bool two = expected_ == 2;
            sink.message(status_, two ? data1_ : byte, two ? byte : 0, two ? 3 : 2, statusUsed_, i + 1);
            statusUsed_ = true;
            continue;
        }
        if (byte == 0xF7) {
            sink.invalid(byte);  // an end without a start; what is in progress stays
            continue;
        }
        dropCurrent(sink);
        statusUsed_ = false;
        if (byte == 0xF0) {
            readingSysEx_ = true;
            status_ = 0;
            expected_ = 0;
            sink.sysExOpened();
            continue;
        }
        status_ = byte;
        expected_ = dataLength(byte);
        if (expected_ > 0) continue;
        status_ = 0;
        if (byte == 0xF6) sink.message(byte, 0, 0, 1, false, i + 1);
    }
}

}  // namespace qv
