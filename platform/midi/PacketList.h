// Packet lists: the wire form of MIDI traffic between clients, the server and
// driver plug-ins. Packed, host byte order: a 32-bit packet count, then each
// packet as a 64-bit time stamp, a 16-bit length and that many bytes, laid end
// to end with no alignment gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "platform/base/Result.h"
#include "platform/clock/HostClock.h"

namespace qv::midi {

inline constexpr std::size_t kPacketListHeaderSize = 4;
inline constexpr std::size_t kPacketHeaderSize = 10;
inline constexpr std::size_t kMaxPacketDataSize = 0xFFFF;
// Default capacity of a builder, the size a sender hands over in one go.
inline constexpr std::size_t kDefaultPacketListCapacity = 65536;

struct Packet {
    clock::HostTime timeStamp = 0;
    std::span<const std::uint8_t> data;
};

// A checked window onto packet-list bytes it does not own. Every packet lies
// inside the bytes, so walking it never reads past the end.
class PacketListView {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Packet;
        using difference_type = std::ptrdiff_t;
        using pointer = const Packet*;
        using reference = Packet;

        Iterator() = default;
        Packet operator*() const;
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class PacketListView;
        explicit Iterator(const std::uint8_t* at) : at_(at) {}
        const std::uint8_t* at_ = nullptr;
    };

    // The empty list (count 0).
    PacketListView();

    // Checks that the count and every packet fit in `bytes`. Bytes after the
    // last packet are ignored unless `allowTrailing` is false.
    static Result<PacketListView> parse(std::span<const std::uint8_t> bytes, bool allowTrailing = true);

    std::uint32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Exactly the list: count and packets, without trailing bytes.
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    Iterator begin() const { return Iterator(bytes_.data() + kPacketListHeaderSize); }
    Iterator end() const { return Iterator(bytes_.data() + bytes_.size()); }

private:
    PacketListView(std::span<const std::uint8_t> bytes, std::uint32_t count) : bytes_(bytes), count_(count) {}
    std::span<const std::uint8_t> bytes_;
    std::uint32_t count_ = 0;
};

// Builds a packet list in storage it owns, up to a fixed capacity in bytes.
class PacketListBuilder {
public:
    explicit PacketListBuilder(std::size_t capacity = kDefaultPacketListCapacity);

    // Appends one packet. False, leaving the list unchanged, when the data is
    // longer than 65,535 bytes or the packet does not fit in the capacity.
    bool add(clock::HostTime timeStamp, std::span<const std::uint8_t> data);
    void clear();

    std::uint32_t count() const { return count_; }
    std::size_t capacity() const { return capacity_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Valid until the builder changes.
    PacketListView view() const;

private:
    std::size_t capacity_;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// A copy of the list in which every time stamp of 0 ("now") reads `arrival`.
std::vector<std::uint8_t> copyWithArrivalTime(const PacketListView& list, clock::HostTime arrival);

// A view over a copy the caller keeps alive; the copy must hold a valid list.
PacketListView viewOfValidBytes(std::span<const std::uint8_t> bytes);

}  // namespace qv::midi
