// CanvasCapturedMessage: one entry of a message-list node's captured list.
// Its identity is the message object: two entries are the same exactly when
// they hold the same object, whatever the contents.
#pragma once

#include <utility>

#include "QuorvaneCore/Message.h"

namespace qv {

struct CanvasCapturedMessage {
    explicit CanvasCapturedMessage(MessagePtr m) : message(std::move(m)) {}

    MessagePtr message;  // never null

    const Message* id() const { return message.get(); }
    bool operator==(const CanvasCapturedMessage& other) const { return id() == other.id(); }
};

}  // namespace qv
