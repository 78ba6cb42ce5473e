/*
 * Wraps a number and the name of its source as a message, so it can travel with the MIDI kinds.
 */
#include "QuorvaneCore/ValueUpdateMessage.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

// MIDI status bytes start at 0x80, so 0 cannot be mistaken for one.
ValueUpdateMessage::ValueUpdateMessage(clock::HostTime timeStamp, double value, std::string sourceName)
    : Message(timeStamp, 0, EndpointName()), value_(value), sourceName_(std::move(sourceName)) {}

std::shared_ptr<const ValueUpdateMessage> ValueUpdateMessage::create(clock::HostTime timeStamp, double value,
                                                                     std::string sourceName) {
    return makePooled<ValueUpdateMessage>(timeStamp, value, std::move(sourceName));
}

MessageTypeMask ValueUpdateMessage::typeMask() const { return MessageTypeMask::valueUpdate; }

}  // namespace qv
