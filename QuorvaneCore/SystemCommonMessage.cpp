/*
 * Stores a system common message's type and optional data bytes, and maps the type to the mask bit
 * used to tell kinds apart. The status byte goes to the base class, separately from the type.
 */
#include "QuorvaneCore/SystemCommonMessage.h"

#include "QuorvaneCore/MessagePool.h"

namespace qv {

// Nothing here checks that statusByte, type and the data bytes agree; the caller must pass a
// matching set, such as 0xF3 with songSelect and one data byte.
SystemCommonMessage::SystemCommonMessage(clock::HostTime timeStamp, std::uint8_t statusByte, SystemCommonType type,
                                         std::optional<std::uint8_t> dataByte1,
                                         std::optional<std::uint8_t> dataByte2,
                                         EndpointName originatingEndpointName)
    : Message(timeStamp, statusByte, std::move(originatingEndpointName)),
      type_(type),
      dataByte1_(dataByte1),
      dataByte2_(dataByte2) {}

std::shared_ptr<const SystemCommonMessage> SystemCommonMessage::create(clock::HostTime timeStamp,
                                                                       std::uint8_t statusByte,
                                                                       SystemCommonType type,
                                                                       std::optional<std::uint8_t> dataByte1,
                                                                       std::optional<std::uint8_t> dataByte2,
                                                                       EndpointName name) {
    return makePooled<SystemCommonMessage>(timeStamp, statusByte, type, dataByte1, dataByte2, std::move(name));
}

// Follows type_ alone, never the status byte or the data bytes.
MessageTypeMask SystemCommonMessage::typeMask() const {
    switch (type_) {
        case SystemCommonType::timeCode: return MessageTypeMask::timeCode;
        case SystemCommonType::songPositionPointer: return MessageTypeMask::songPositionPointer;
        case SystemCommonType::songSelect: return MessageTypeMask::songSelect;
        case SystemCommonType::tuneRequest: return MessageTypeMask::tuneRequest;
    }
    // Reached only if type_ was cast from a value outside 0 to 3, which the enum's byte storage
    // permits.
    return MessageTypeMask::invalid;
}

}  // namespace qv
