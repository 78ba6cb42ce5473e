/*
 * Builds the assembled parameter change: the base class gets a control-change status byte derived
 * from the channel, and the source controller messages are moved in beside the decoded numbers.
 */
#include "QuorvaneCore/NRPNMessage.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

// Channel 1 gives status 0xB0 and channel 16 gives 0xBF. Channel 17 wraps to 0xB0 while channel_
// still holds 17, because no argument is range-checked here.
NRPNMessage::NRPNMessage(int channel, int paramNumber, int value,
                         std::vector<std::shared_ptr<const VoiceMessage>> rawMessages, bool isRPN,
                         clock::HostTime timeStamp, EndpointName originatingEndpointName)
    : Message(timeStamp, static_cast<std::uint8_t>(0xB0 | ((channel - 1) & 0x0F)), std::move(originatingEndpointName)),
      channel_(channel),
      paramNumber_(paramNumber),
      value_(value),
      rawMessages_(std::move(rawMessages)),
      isRPN_(isRPN) {}

std::shared_ptr<const NRPNMessage> NRPNMessage::create(int channel, int paramNumber, int value,
                                                       std::vector<std::shared_ptr<const VoiceMessage>> rawMessages,
                                                       bool isRPN, clock::HostTime timeStamp, EndpointName name) {
    return makePooled<NRPNMessage>(channel, paramNumber, value, std::move(rawMessages), isRPN, timeStamp, std::move(name));
}

MessageTypeMask NRPNMessage::typeMask() const { return MessageTypeMask::control; }

}  // namespace qv
