/*
 * Packs messages one behind another into a buffer that never grows, and reads them back by walking
 * the same layout. The write position includes the list header, and the count in the first four
 * bytes is refreshed after each successful add.
 */
#include "Quorvane/engine/MIDIPacketList.h"

#include <algorithm>
#include <cstring>

namespace qv {

// At least the header must fit, or the room left, size minus used, would wrap below zero in add.
MIDIPacketList::MIDIPacketList(std::size_t capacity) : buffer_(std::max(capacity, kHeaderSize), 0) {}

void MIDIPacketList::clear() {
    // Only what `add` wrote can be non-zero: zeroing that keeps the whole
    // buffer zero as before, without touching a 4 KB list for every flush.
    std::memset(buffer_.data(), 0, used_);
    // Reset only after the zeroing, which needs the old value to know how far to go.
    used_ = kHeaderSize;
    packetCount_ = 0;
}

std::size_t MIDIPacketList::requiredSize(std::size_t messageLength) {
    // Rounds up: 70000 bytes need two packets, so 4 + 20 + 70000 = 70024 bytes in all.
    const std::size_t packets = std::max<std::size_t>(1, (messageLength + kMaxPacketLength - 1) / kMaxPacketLength);
    return kHeaderSize + packets * kPacketHeaderSize + messageLength;
}

bool MIDIPacketList::add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    // Tested for the whole message before the first write, so a split message never stays behind
    // in part.
    if (requiredSize(bytes.size()) - kHeaderSize > buffer_.size() - used_) return false;
    while (!bytes.empty()) {
        const auto length = static_cast<std::uint16_t>(std::min(bytes.size(), kMaxPacketLength));
        std::uint8_t* out = buffer_.data() + used_;
        // Copied bytewise because packets are not aligned: after a three-byte message the next one
        // starts at offset 17.
        std::memcpy(out, &timeStamp, sizeof timeStamp);
        std::memcpy(out + 8, &length, sizeof length);
        std::memcpy(out + kPacketHeaderSize, bytes.data(), length);
        used_ += kPacketHeaderSize + length;
        ++packetCount_;
        bytes = bytes.subspan(length);
    }
    const auto count = static_cast<std::uint32_t>(packetCount_);
    std::memcpy(buffer_.data(), &count, sizeof count);
    return true;
}

std::vector<MIDIPacketList::Packet> MIDIPacketList::packets() const {
    std::vector<Packet> result;
    result.reserve(packetCount_);
    std::size_t offset = kHeaderSize;
    for (std::size_t i = 0; i < packetCount_; ++i) {
        Packet p;
        std::uint16_t length = 0;
        std::memcpy(&p.timeStamp, buffer_.data() + offset, sizeof p.timeStamp);
        std::memcpy(&length, buffer_.data() + offset + 8, sizeof length);
        const auto* begin = buffer_.data() + offset + kPacketHeaderSize;
        p.bytes.assign(begin, begin + length);
        offset += kPacketHeaderSize + length;
        result.push_back(std::move(p));
    }
    return result;
}

}  // namespace qv
