// ValueUpdateMessage: a number produced inside a studio, shown in a message list.
#pragma once

#include <string>

#include "QuorvaneCore/Message.h"

namespace qv {

class ValueUpdateMessage final : public Message {
public:
    // The status byte is 0 and the originating endpoint name is absent.
    ValueUpdateMessage(clock::HostTime timeStamp, double value, std::string sourceName);

    // A shared value update.
    static std::shared_ptr<const ValueUpdateMessage> create(clock::HostTime timeStamp, double value,
                                                            std::string sourceName);

    // The number.
    double value() const { return value_; }
    // Name of what produced it.
    const std::string& sourceName() const { return sourceName_; }

    // valueUpdate.
    MessageTypeMask typeMask() const override;

private:
    double value_;
    std::string sourceName_;
};

}  // namespace qv
