// MIDIPacketList: a list of time-stamped MIDI packets in one caller-sized
// byte buffer, laid out as the MIDI layer sends it: a 32-bit packet count,
// then per packet a 64-bit time stamp, a 16-bit length and the bytes (all
// host byte order). Adding fails once the buffer cannot take the packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

class MIDIPacketList {
public:
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr std::size_t kPacketHeaderSize = 10;
    static constexpr std::size_t kMaxPacketLength = 0xFFFF;

    struct Packet {
        std::uint64_t timeStamp = 0;
        std::vector<std::uint8_t> bytes;
        bool operator==(const Packet&) const = default;
    };

    // A zero-filled, empty list of `capacity` bytes (at least the header).
    explicit MIDIPacketList(std::size_t capacity);

    // Empties the list and zero-fills the buffer; keeps the capacity.
    void clear();
    // Appends a message; longer than one packet can hold, it becomes several
    // packets with the same time stamp. False, and nothing added, when the
    // message does not fit in what is left.
    bool add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes);

    // The buffer size a list holding only this message needs.
    static std::size_t requiredSize(std::size_t messageLength);

    std::size_t capacity() const { return buffer_.size(); }
    std::size_t packetCount() const { return packetCount_; }
    // Bytes in use, header included.
    std::size_t byteSize() const { return used_; }
    // The used part of the buffer.
    std::span<const std::uint8_t> data() const { return {buffer_.data(), used_}; }

    // The packets in order; a copy, for senders and tests.
    std::vector<Packet> packets() const;

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = kHeaderSize;
    std::size_t packetCount_ = 0;
};

}  // namespace qv
