#include "QuorvaneCore/ValueUpdateMessage.h"

namespace qv {

ValueUpdateMessage::ValueUpdateMessage(clock::HostTime timeStamp, double value, std::string sourceName)
    : Message(timeStamp, 0, EndpointName()), value_(value), sourceName_(std::move(sourceName)) {}

std::shared_ptr<const ValueUpdateMessage> ValueUpdateMessage::create(clock::HostTime timeStamp, double value,
                                                                     std::string sourceName) {
    return std::make_shared<const ValueUpdateMessage>(timeStamp, value, std::move(sourceName));
}

MessageTypeMask ValueUpdateMessage::typeMask() const { return MessageTypeMask::valueUpdate; }

}  // namespace qv
