// SystemCommonMessage: time code quarter frame, song position, song select or tune request.
#pragma once

#include <array>

#include "QuorvaneCore/Message.h"

namespace qv {

// Raw values are the case indices (0..3), not the status bytes. Stored in a
// byte so that a system common message fits one pool slot.
enum class SystemCommonType : std::uint8_t {
    timeCode = 0,             // 0xF1
    songPositionPointer = 1,  // 0xF2
    songSelect = 2,           // 0xF3
    tuneRequest = 3,          // 0xF6
};

// Every case, in declaration order.
inline constexpr std::array<SystemCommonType, 4> kAllSystemCommonTypes = {
    SystemCommonType::timeCode, SystemCommonType::songPositionPointer, SystemCommonType::songSelect,
    SystemCommonType::tuneRequest};

// The case of a raw value; none above 3 or below 0.
constexpr std::optional<SystemCommonType> systemCommonTypeFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<SystemCommonType>(raw);
}

class SystemCommonMessage final : public Message {
public:
    SystemCommonMessage(clock::HostTime timeStamp, std::uint8_t statusByte, SystemCommonType type,
                        std::optional<std::uint8_t> dataByte1, std::optional<std::uint8_t> dataByte2,
                        EndpointName originatingEndpointName = {});

    // A shared system common message.
    static std::shared_ptr<const SystemCommonMessage> create(clock::HostTime timeStamp, std::uint8_t statusByte,
                                                             SystemCommonType type,
                                                             std::optional<std::uint8_t> dataByte1,
                                                             std::optional<std::uint8_t> dataByte2,
                                                             EndpointName name = {});

    // Which system common message this is.
    SystemCommonType type() const { return type_; }
    // First data byte (song position: least significant 7 bits), when present.
    std::optional<std::uint8_t> dataByte1() const { return dataByte1_; }
    // Second data byte (song position only), when present.
    std::optional<std::uint8_t> dataByte2() const { return dataByte2_; }

    // timeCode, songPositionPointer, songSelect or tuneRequest, by type.
    MessageTypeMask typeMask() const override;

private:
    SystemCommonType type_;
    std::optional<std::uint8_t> dataByte1_;
    std::optional<std::uint8_t> dataByte2_;
};

}  // namespace qv
