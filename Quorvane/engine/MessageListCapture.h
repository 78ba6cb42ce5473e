// MessageListCapture: the graph's way into a message-list node's history.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

class MessageListCapture {
public:
    virtual ~MessageListCapture() = default;
    // Keeps one message that left the node. Engine thread.
    virtual void capture(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, std::string_view sourceName) = 0;
};

}  // namespace qv
