/*
 * Makes pooled, shared voice messages and works out type and payload from the stored status and
 * data bytes on each call, caching nothing decoded.
 */
#include "QuorvaneCore/VoiceMessage.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

std::shared_ptr<const VoiceMessage> VoiceMessage::create(clock::HostTime timeStamp, std::uint8_t statusByte,
                                                         std::uint8_t data1, std::uint8_t data2,
                                                         EndpointName name) {
    return makePooled<VoiceMessage>(timeStamp, statusByte, data1, data2, std::move(name));
}

MessageTypeMask VoiceMessage::typeMask() const {
    // The shift drops the channel, so 0x95 gives 0x9; a status below 0x80 or from 0xF0 up is
    // invalid.
    switch (statusByte() >> 4) {
        case 0x8: return MessageTypeMask::noteOff;
        case 0x9: return dataBytes_[1] == 0 ? MessageTypeMask::noteOff : MessageTypeMask::noteOn;
        case 0xA: return MessageTypeMask::aftertouch;
        case 0xB: return MessageTypeMask::control;
        case 0xC: return MessageTypeMask::program;
        case 0xD: return MessageTypeMask::channelPressure;
        case 0xE: return MessageTypeMask::pitchWheel;
        default: return MessageTypeMask::invalid;
    }
}

// The mask drops the one bit in which 0xC and 0xD differ: 0xD5 & 0xE0 is 0xC0.
std::size_t VoiceMessage::otherDataLength() const { return (statusByte() & 0xE0) == 0xC0 ? 1 : 2; }

std::optional<ByteSpan> VoiceMessage::otherData() const { return ByteSpan(dataBytes_.data(), otherDataLength()); }

}  // namespace qv
