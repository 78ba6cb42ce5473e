/*
 * Splits a message into three inline bytes plus a heap tail and joins it again, with `size`
 * deciding on both sides whether a tail exists.
 */
#include "Quorvane/engine/MIDIEvent.h"

#include <algorithm>

namespace qv {

MIDIEvent MIDIEvent::fromBytes(std::vector<std::uint8_t> bytes, std::uint64_t timeStamp, bool isLast) {
    MIDIEvent e;
    e.size = static_cast<std::int64_t>(bytes.size());
    e.timeStamp = timeStamp;
    e.isLast = isLast;
    const std::size_t inlineCount = std::min<std::size_t>(bytes.size(), 3);
    std::copy_n(bytes.begin(), inlineCount, e.bytes.begin());
    if (bytes.size() > 3) {
        // Shifts the tail to the front of the same buffer, so moving it needs no new allocation;
        // five bytes leave two here, while `size`, taken before the erase, stays 5.
        bytes.erase(bytes.begin(), bytes.begin() + 3);
        e.extraBytes = std::move(bytes);
    }
    return e;
}

MIDIEvent MIDIEvent::fromBytes(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, bool isLast) {
    MIDIEvent e;
    e.size = static_cast<std::int64_t>(bytes.size());
    e.timeStamp = timeStamp;
    e.isLast = isLast;
    const std::size_t inlineCount = std::min<std::size_t>(bytes.size(), 3);
    // Positions not filled keep their initial 0, which the defaulted comparison relies on.
    std::copy_n(bytes.begin(), inlineCount, e.bytes.begin());
    if (bytes.size() > 3) e.extraBytes.assign(bytes.begin() + 3, bytes.end());
    return e;
}

std::vector<std::uint8_t> MIDIEvent::allBytes() const {
    std::vector<std::uint8_t> out;
    // `size` is signed: a negative one counts as empty too, matching `isPlaceholder`.
    if (size <= 0) return out;
    const auto inlineCount = static_cast<std::size_t>(std::min<std::int64_t>(size, 3));
    out.reserve(inlineCount + (size > 3 ? extraBytes.size() : 0));
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(inlineCount));
    if (size > 3) out.insert(out.end(), extraBytes.begin(), extraBytes.end());
    return out;
}

}  // namespace qv
