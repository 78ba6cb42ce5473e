#include "QuorvaneCore/Message.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

Message::~Message() = default;

MessagePtr Message::create(clock::HostTime timeStamp, std::uint8_t statusByte, EndpointName name) {
    return makePooled<Message>(timeStamp, statusByte, name);
}

MessageTypeMask Message::typeMask() const { return MessageTypeMask::invalid; }

std::size_t Message::otherDataLength() const { return 0; }

std::optional<ByteSpan> Message::otherData() const { return std::nullopt; }

}  // namespace qv
