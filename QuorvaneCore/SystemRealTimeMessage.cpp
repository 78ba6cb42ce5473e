/*
 * Creates shared real-time messages and maps their type to a mask bit; the type doubles as the
 * status byte, so the two cannot disagree.
 */
#include "QuorvaneCore/SystemRealTimeMessage.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

std::shared_ptr<const SystemRealTimeMessage> SystemRealTimeMessage::create(clock::HostTime timeStamp,
                                                                           SystemRealTimeType type,
                                                                           EndpointName name) {
    return makePooled<SystemRealTimeMessage>(timeStamp, type, std::move(name));
}

MessageTypeMask SystemRealTimeMessage::typeMask() const {
    switch (type_) {
        case SystemRealTimeType::clock: return MessageTypeMask::clock;
        case SystemRealTimeType::start: return MessageTypeMask::start;
        case SystemRealTimeType::continueMsg: return MessageTypeMask::continueMsg;
        case SystemRealTimeType::stop: return MessageTypeMask::stop;
        case SystemRealTimeType::activeSense: return MessageTypeMask::activeSense;
        case SystemRealTimeType::systemReset: return MessageTypeMask::reset;
    }
    // Reached only for a type cast from a byte that is not an enumerator, such as 0xF9;
    // systemRealTimeTypeFromRaw returns none for those.
    return MessageTypeMask::invalid;
}

}  // namespace qv
