/*
 * Holds the payload of a system-exclusive message without its framing bytes, and rebuilds the
 * framed form or picks out the manufacturer identifier on request.
 */
#include "QuorvaneCore/SystemExclusiveMessage.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

SystemExclusiveMessage::SystemExclusiveMessage(clock::HostTime timeStamp, Bytes data, bool wasReceivedWithEOX,
                                               EndpointName originatingEndpointName)
    : Message(timeStamp, 0xF0, std::move(originatingEndpointName)),
      data_(std::move(data)),
      wasReceivedWithEOX_(wasReceivedWithEOX) {}

std::shared_ptr<const SystemExclusiveMessage> SystemExclusiveMessage::create(clock::HostTime timeStamp, Bytes data,
                                                                             bool wasReceivedWithEOX,
                                                                             EndpointName name) {
    return makePooled<SystemExclusiveMessage>(timeStamp, std::move(data), wasReceivedWithEOX, std::move(name));
}

Bytes SystemExclusiveMessage::fullData() const {
    Bytes full;
    // Three data bytes ended by 0xF7 reserve 3 + 1 + 1 = 5, exactly what is pushed, so the buffer
    // does not regrow.
    full.reserve(receivedDataLength());
    full.push_back(0xF0);
    full.insert(full.end(), data_.begin(), data_.end());
    if (wasReceivedWithEOX_) full.push_back(0xF7);
    return full;
}

// 00 20 33 10 gives 00 20 33, and 41 10 gives 41. A cut-off 00 20 is too short for the long form
// and gives just 00.
std::optional<Bytes> SystemExclusiveMessage::manufacturerIdentifier() const {
    if (data_.empty()) return std::nullopt;
    if (data_[0] == 0x00 && data_.size() >= 3) return Bytes(data_.begin(), data_.begin() + 3);
    return Bytes{data_[0]};
}

MessageTypeMask SystemExclusiveMessage::typeMask() const { return MessageTypeMask::systemExclusive; }

std::size_t SystemExclusiveMessage::otherDataLength() const { return data_.size(); }

// Empty data still yields a value, an empty span rather than nullopt.
std::optional<ByteSpan> SystemExclusiveMessage::otherData() const { return ByteSpan(data_); }

}  // namespace qv
