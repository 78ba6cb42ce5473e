// NRPNMessage: an assembled NRPN or RPN parameter change. Reports `control` as
// its kind but is a class of its own.
#pragma once

#include "QuorvaneCore/VoiceMessage.h"

namespace qv {

class NRPNMessage final : public Message {
public:
    // channel is 1 to 16; the status byte is 0xB0 | ((channel - 1) & 0x0F), so
    // an out-of-range channel cannot leak into the status nibble.
    NRPNMessage(int channel, int paramNumber, int value, std::vector<std::shared_ptr<const VoiceMessage>> rawMessages,
                bool isRPN, clock::HostTime timeStamp, EndpointName originatingEndpointName = {});

    // A shared NRPN message.
    static std::shared_ptr<const NRPNMessage> create(int channel, int paramNumber, int value,
                                                     std::vector<std::shared_ptr<const VoiceMessage>> rawMessages,
                                                     bool isRPN, clock::HostTime timeStamp,
                                                     EndpointName name = {});

    // Channel 1 to 16, as given.
    int channel() const { return channel_; }
    // The 14-bit parameter number.
    int paramNumber() const { return paramNumber_; }
    // The 14-bit value.
    int value() const { return value_; }
    // The controller messages it was assembled from, in arrival order.
    const std::vector<std::shared_ptr<const VoiceMessage>>& rawMessages() const { return rawMessages_; }
    // True for a registered parameter, false for a non-registered one.
    bool isRPN() const { return isRPN_; }

    // control.
    MessageTypeMask typeMask() const override;

private:
    int channel_;
    int paramNumber_;
    int value_;
    std::vector<std::shared_ptr<const VoiceMessage>> rawMessages_;
    bool isRPN_;
};

}  // namespace qv
