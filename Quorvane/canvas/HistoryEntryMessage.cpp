/*
 * Both entry points end in one builder that picks the message class from the first byte; the
 * source name is attached afterwards. Short entries are not rejected: missing data bytes become 0
 * in voice messages and stay absent in system common ones.
 */
#include "Quorvane/canvas/HistoryEntryMessage.h"

#include <optional>

#include "QuorvaneCore/Messages.h"

namespace qv {
namespace {

// An index past the end gives nullopt, so callers choose between a default and an absent byte.
std::optional<std::uint8_t> byteAt(std::span<const std::uint8_t> bytes, std::size_t i) {
    return i < bytes.size() ? std::optional<std::uint8_t>(bytes[i]) : std::nullopt;
}

MessagePtr build(std::span<const std::uint8_t> b, std::uint64_t t) {
    if (b.empty()) return InvalidMessage::create(t, {});
    const std::uint8_t status = b[0];
    // Bytes after the third are ignored, and C0 05 gives the data bytes 5 and 0.
    if (status >= 0x80 && status <= 0xEF)
        return VoiceMessage::create(t, status, byteAt(b, 1).value_or(0), byteAt(b, 2).value_or(0));
    if (status == 0xF0) {
        // The framing bytes stay out of the data: F0 43 F7 gives 43 and true, F0 43 gives 43 and
        // false.
        if (b.size() >= 2 && b.back() == 0xF7)
            return SystemExclusiveMessage::create(t, Bytes(b.begin() + 1, b.end() - 1), true);
        return SystemExclusiveMessage::create(t, Bytes(b.begin() + 1, b.end()), false);
    }
    switch (status) {
        case 0xF1:
            return SystemCommonMessage::create(t, status, SystemCommonType::timeCode, byteAt(b, 1), std::nullopt);
        case 0xF2:
            return SystemCommonMessage::create(t, status, SystemCommonType::songPositionPointer, byteAt(b, 1),
                                               byteAt(b, 2));
        case 0xF3:
            return SystemCommonMessage::create(t, status, SystemCommonType::songSelect, byteAt(b, 1), std::nullopt);
        case 0xF6:
            return SystemCommonMessage::create(t, status, SystemCommonType::tuneRequest, std::nullopt, std::nullopt);
        default:
            break;
    }
    // Statuses such as F4 and a leading data byte such as 40 have no real-time type and end as
    // invalid.
    if (auto realTime = systemRealTimeTypeFromRaw(status)) return SystemRealTimeMessage::create(t, *realTime);
    return InvalidMessage::create(t, Bytes(b.begin(), b.end()));
}

}  // namespace

MessagePtr messageFromHistoryEntry(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp,
                                   std::string_view sourceName) {
    return messageFromInternedHistoryEntry(bytes, timeStamp,
                                           sourceName.empty() ? EndpointName() : EndpointName(sourceName));
}

MessagePtr messageFromInternedHistoryEntry(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp,
                                           EndpointName sourceName) {
    MessagePtr message = build(bytes, timeStamp);
    if (sourceName) message->setOriginatingEndpointName(sourceName);
    return message;
}

}  // namespace qv
