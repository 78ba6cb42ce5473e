// VoiceMessage: a channel voice message (note, pressure, controller, program, pitch bend).
#pragma once

#include <array>

#include "QuorvaneCore/Message.h"

namespace qv {

class VoiceMessage final : public Message {
public:
    // data2 is 0 for the one-data-byte statuses (program change, channel pressure).
    VoiceMessage(clock::HostTime timeStamp, std::uint8_t statusByte, std::uint8_t data1, std::uint8_t data2,
                 EndpointName originatingEndpointName = {})
        : Message(timeStamp, statusByte, std::move(originatingEndpointName)), dataBytes_{data1, data2} {}

    // A shared voice message.
    static std::shared_ptr<const VoiceMessage> create(clock::HostTime timeStamp, std::uint8_t statusByte,
                                                      std::uint8_t data1, std::uint8_t data2,
                                                      EndpointName name = {});

    // data1 then data2.
    const std::array<std::uint8_t, 2>& dataBytes() const { return dataBytes_; }
    // Channel 1 to 16, from the status byte's low nibble.
    int channel() const { return (statusByte() & 0x0F) + 1; }
    // (data2 * 128 + data1) - 8192: -8192..8191; meaningful for pitch bend only.
    int pitchBendValue() const { return dataBytes_[1] * 128 + dataBytes_[0] - 8192; }

    // From the status nibble; a note on with velocity 0 reports noteOff.
    MessageTypeMask typeMask() const override;
    // 1 for 0xC0..0xDF, else 2.
    std::size_t otherDataLength() const override;
    // data1 alone for the one-byte statuses, else data1 and data2.
    std::optional<ByteSpan> otherData() const override;

private:
    std::array<std::uint8_t, 2> dataBytes_;
};

}  // namespace qv
