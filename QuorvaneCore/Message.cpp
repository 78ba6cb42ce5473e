#include "QuorvaneCore/Message.h"

namespace qv {

Message::~Message() = default;

MessagePtr Message::create(clock::HostTime timeStamp, std::uint8_t statusByte, EndpointName name) {
    return std::make_shared<const Message>(timeStamp, statusByte, name);
}

MessageTypeMask Message::typeMask() const { return MessageTypeMask::invalid; }

std::size_t Message::otherDataLength() const { return 0; }

std::optional<ByteSpan> Message::otherData() const { return std::nullopt; }

}  // namespace qv
