// SystemRealTimeMessage: a one-byte real-time message (clock, transport, active sensing, reset).
#pragma once

#include <array>

#include "QuorvaneCore/Message.h"

namespace qv {

// Raw values are the status bytes.
enum class SystemRealTimeType : std::uint8_t {
    clock = 0xF8,
    start = 0xFA,
    continueMsg = 0xFB,
    stop = 0xFC,
    activeSense = 0xFE,
    systemReset = 0xFF,
};

// Every case, in declaration order.
inline constexpr std::array<SystemRealTimeType, 6> kAllSystemRealTimeTypes = {
    SystemRealTimeType::clock, SystemRealTimeType::start,       SystemRealTimeType::continueMsg,
    SystemRealTimeType::stop,  SystemRealTimeType::activeSense, SystemRealTimeType::systemReset};

// The case of a status byte; none for bytes below 0xF8 and for 0xF9 and 0xFD.
constexpr std::optional<SystemRealTimeType> systemRealTimeTypeFromRaw(std::uint8_t raw) {
    switch (raw) {
        case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF:
            return static_cast<SystemRealTimeType>(raw);
        default: return std::nullopt;
    }
}

class SystemRealTimeMessage final : public Message {
public:
    // The status byte is the type's raw value.
    SystemRealTimeMessage(clock::HostTime timeStamp, SystemRealTimeType type,
                          EndpointName originatingEndpointName = {})
        : Message(timeStamp, static_cast<std::uint8_t>(type), std::move(originatingEndpointName)), type_(type) {}

    // A shared real-time message.
    static std::shared_ptr<const SystemRealTimeMessage> create(clock::HostTime timeStamp, SystemRealTimeType type,
                                                               EndpointName name = {});

    // Which real-time message this is.
    SystemRealTimeType type() const { return type_; }

    // clock, start, continueMsg, stop, activeSense or reset, by type.
    MessageTypeMask typeMask() const override;

private:
    SystemRealTimeType type_;
};

}  // namespace qv
