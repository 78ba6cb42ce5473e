/*
 * Keeps bytes that form no valid message as a message of their own, exposing all of them as its
 * data.
 */
#include "QuorvaneCore/InvalidMessage.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

// The base is initialised before rawData_, so the first byte is read before the bytes are moved.
// Empty input gives status 0.
InvalidMessage::InvalidMessage(clock::HostTime timeStamp, Bytes rawData, EndpointName originatingEndpointName)
    : Message(timeStamp, rawData.empty() ? std::uint8_t{0} : rawData.front(), std::move(originatingEndpointName)),
      rawData_(std::move(rawData)) {}

std::shared_ptr<const InvalidMessage> InvalidMessage::create(clock::HostTime timeStamp, Bytes rawData,
                                                             EndpointName name) {
    return makePooled<InvalidMessage>(timeStamp, std::move(rawData), std::move(name));
}

MessageTypeMask InvalidMessage::typeMask() const { return MessageTypeMask::invalid; }

std::size_t InvalidMessage::otherDataLength() const { return rawData_.size(); }

// Present even when empty; the span is valid only while this message lives.
std::optional<ByteSpan> InvalidMessage::otherData() const { return ByteSpan(rawData_); }

}  // namespace qv
