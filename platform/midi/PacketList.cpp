/*
 * Validates, walks and builds packed MIDI packet lists. parse checks every packet once and trims
 * the view to the last one, which lets the iterator step from packet to packet without checks of
 * its own. PacketListBuilder keeps its bytes a complete list after each add, so a view can be
 * taken at any point. Views borrow their bytes, and the owner must keep them alive and unchanged.
 */
#include "platform/midi/PacketList.h"

#include <cstring>
#include <string>

namespace qv::midi {
namespace {

// Static storage, so a default-constructed view never dangles.
constexpr std::uint8_t kEmptyList[kPacketListHeaderSize] = {0, 0, 0, 0};

template <typename T>
T readAt(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint16_t packetLength(const std::uint8_t* at) { return readAt<std::uint16_t>(at + 8); }

}  // namespace

PacketListView::PacketListView() : bytes_(kEmptyList, kPacketListHeaderSize), count_(0) {}

Result<PacketListView> PacketListView::parse(std::span<const std::uint8_t> bytes, bool allowTrailing) {
    if (bytes.size() < kPacketListHeaderSize) return Result<PacketListView>::failure("packet list shorter than its count");
    const auto count = readAt<std::uint32_t>(bytes.data());
    std::size_t offset = kPacketListHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        // offset never exceeds the size, so the subtraction cannot wrap. A count larger than the
        // bytes can hold fails at the first packet that does not fit.
        if (bytes.size() - offset < kPacketHeaderSize)
            return Result<PacketListView>::failure("packet " + std::to_string(i) + " header runs past the end");
        const std::size_t length = packetLength(bytes.data() + offset);
        offset += kPacketHeaderSize;
        if (bytes.size() - offset < length)
            return Result<PacketListView>::failure("packet " + std::to_string(i) + " data runs past the end");
        offset += length;
    }
    if (!allowTrailing && offset != bytes.size())
        return Result<PacketListView>::failure("packet list has " + std::to_string(bytes.size() - offset) +
                                               " bytes after its last packet");
    // One packet with 3 data bytes ends at 4 + 10 + 3 = 17, so a 20-byte input gives a 17-byte
    // view. The trim makes end() the exact address the iterator reaches after the last packet.
    return PacketListView(bytes.first(offset), count);
}

Packet PacketListView::Iterator::operator*() const {
    return Packet{readAt<clock::HostTime>(at_), std::span<const std::uint8_t>(at_ + kPacketHeaderSize, packetLength(at_))};
}

PacketListView::Iterator& PacketListView::Iterator::operator++() {
    // Must not be called on end(), where there is no length to read.
    at_ += kPacketHeaderSize + packetLength(at_);
    return *this;
}

// Capacity is raised to at least the 4-byte header, which keeps the subtraction in add from
// wrapping.
PacketListBuilder::PacketListBuilder(std::size_t capacity)
    : capacity_(capacity < kPacketListHeaderSize ? kPacketListHeaderSize : capacity) {
    clear();
}

void PacketListBuilder::clear() {
    count_ = 0;
    bytes_.assign(kPacketListHeaderSize, 0);
}

bool PacketListBuilder::add(clock::HostTime timeStamp, std::span<const std::uint8_t> data) {
    if (data.size() > kMaxPacketDataSize) return false;
    if (capacity_ - bytes_.size() < kPacketHeaderSize + data.size()) return false;
    const auto length = static_cast<std::uint16_t>(data.size());
    const std::size_t at = bytes_.size();
    bytes_.resize(at + kPacketHeaderSize + data.size());
    std::memcpy(bytes_.data() + at, &timeStamp, sizeof timeStamp);
    std::memcpy(bytes_.data() + at + 8, &length, sizeof length);
    if (!data.empty()) std::memcpy(bytes_.data() + at + kPacketHeaderSize, data.data(), data.size());
    ++count_;
    // The count in the header is rewritten on each add, so bytes_ always matches count_.
    std::memcpy(bytes_.data(), &count_, sizeof count_);
    return true;
}

PacketListView PacketListBuilder::view() const { return viewOfValidBytes(bytes_); }

PacketListView viewOfValidBytes(std::span<const std::uint8_t> bytes) {
    auto parsed = PacketListView::parse(bytes);
    return parsed.ok() ? parsed.value() : PacketListView();
}

std::vector<std::uint8_t> copyWithArrivalTime(const PacketListView& list, clock::HostTime arrival) {
    std::vector<std::uint8_t> copy(list.bytes().begin(), list.bytes().end());
    std::size_t offset = kPacketListHeaderSize;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        // Only the time stamp is overwritten; lengths stay the same, so the walk over the copy
        // remains in step with the original list.
        if (readAt<clock::HostTime>(copy.data() + offset) == 0) std::memcpy(copy.data() + offset, &arrival, sizeof arrival);
        offset += kPacketHeaderSize + packetLength(copy.data() + offset);
    }
    return copy;
}

}  // namespace qv::midi
