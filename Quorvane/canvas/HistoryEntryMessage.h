// Turns one entry of a message-list processor's history (the raw bytes of a
// message, its host time stamp and source name) into the monitor's message
// object, so the canvas lists engine captures with the monitor's classes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "QuorvaneCore/Message.h"

namespace qv {

// Never null. The first byte decides the class; bytes that form no known
// message become an InvalidMessage holding them all. An empty source name
// leaves the originating endpoint name absent.
MessagePtr messageFromHistoryEntry(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp,
                                   std::string_view sourceName);
// The same with the source name already interned (absent: no name), for
// callers that turn many entries of one source.
MessagePtr messageFromInternedHistoryEntry(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp,
                                           EndpointName sourceName);

}  // namespace qv
