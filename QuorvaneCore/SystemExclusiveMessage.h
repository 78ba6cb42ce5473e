// SystemExclusiveMessage: a complete (ended by 0xF7) or cut-off system-exclusive message.
#pragma once

#include "QuorvaneCore/Message.h"

namespace qv {

class SystemExclusiveMessage final : public Message {
public:
    // data excludes the opening 0xF0 and the closing 0xF7. The status byte is 0xF0.
    SystemExclusiveMessage(clock::HostTime timeStamp, Bytes data, bool wasReceivedWithEOX,
                           EndpointName originatingEndpointName = {});

    // A shared system-exclusive message.
    static std::shared_ptr<const SystemExclusiveMessage> create(clock::HostTime timeStamp, Bytes data,
                                                                bool wasReceivedWithEOX, EndpointName name = {});

    // The bytes between 0xF0 and the end of the message.
    const Bytes& data() const { return data_; }
    // True when the message ended with 0xF7; false when something else cut it off.
    bool wasReceivedWithEOX() const { return wasReceivedWithEOX_; }
    // 0xF0, data, then 0xF7 only when the message ended with it.
    Bytes fullData() const;
    // Length of data + 1, + 1 more when ended with 0xF7.
    std::size_t receivedDataLength() const { return data_.size() + 1 + (wasReceivedWithEOX_ ? 1 : 0); }
    // None for empty data; the first byte, or the first three when that byte is
    // 0x00 and data holds at least three.
    std::optional<Bytes> manufacturerIdentifier() const;

    // systemExclusive.
    MessageTypeMask typeMask() const override;
    // The length of data.
    std::size_t otherDataLength() const override;
    // data.
    std::optional<ByteSpan> otherData() const override;

private:
    Bytes data_;
    bool wasReceivedWithEOX_;
};

}  // namespace qv
