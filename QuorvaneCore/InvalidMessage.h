// InvalidMessage: bytes that form no valid MIDI message, kept as received.
#pragma once

#include "QuorvaneCore/Message.h"

namespace qv {

class InvalidMessage final : public Message {
public:
    // The status byte is the first raw byte, or 0 when rawData is empty.
    InvalidMessage(clock::HostTime timeStamp, Bytes rawData, EndpointName originatingEndpointName = {});

    // A shared invalid message.
    static std::shared_ptr<const InvalidMessage> create(clock::HostTime timeStamp, Bytes rawData,
                                                        EndpointName name = {});

    // The offending bytes as received.
    const Bytes& rawData() const { return rawData_; }

    // invalid.
    MessageTypeMask typeMask() const override;
    // The length of rawData.
    std::size_t otherDataLength() const override;
    // rawData.
    std::optional<ByteSpan> otherData() const override;

private:
    Bytes rawData_;
};

}  // namespace qv
