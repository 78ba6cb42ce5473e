// Value records of the HID layer: devices, their elements and input values.
// Usage pages and usages follow the HID usage tables (page 1 generic desktop,
// page 7 keyboard, page 9 button, ...), whatever the back end underneath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock/HostClock.h"

namespace qv::hid {

// Identifies an attached device for as long as it stays attached. Never reused
// within a run, so a stale id simply finds nothing.
using DeviceId = std::uint64_t;

inline constexpr std::uint32_t kPageGenericDesktop = 0x01;
inline constexpr std::uint32_t kPageSimulation = 0x02;
inline constexpr std::uint32_t kPageKeyboard = 0x07;
inline constexpr std::uint32_t kPageButton = 0x09;
inline constexpr std::uint32_t kPageConsumer = 0x0C;
inline constexpr std::uint32_t kPageDigitizer = 0x0D;
inline constexpr std::uint32_t kPageVendorFirst = 0xFF00;

// A usage page + usage pair: what a device is (for matching) or what an
// element reports.
struct HIDUsage {
    std::uint32_t page = 0;
    std::uint32_t usage = 0;
    bool operator==(const HIDUsage&) const = default;
};

struct HIDDeviceProperties {
    std::string product;       // empty when the device does not say
    std::string manufacturer;  // empty when the device does not say
    std::uint32_t vendorId = 0;
    std::uint32_t productId = 0;
    std::string transport;  // "USB", "Bluetooth", ... ; empty when unknown
    bool operator==(const HIDDeviceProperties&) const = default;
};

struct HIDDevice {
    DeviceId id = 0;
    HIDDeviceProperties properties;
    // Every device kind it counts as (a combined keyboard and mouse has two).
    std::vector<HIDUsage> usages;
    bool operator==(const HIDDevice&) const = default;
};

// One input element of a device (a key, a button, an axis).
struct HIDElement {
    std::uint32_t cookie = 0;  // unique within its device
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
    std::int64_t logicalMin = 0;
    std::int64_t logicalMax = 0;
    std::uint32_t length = 4;  // bytes of a value of this element
    bool operator==(const HIDElement&) const = default;
};

struct HIDValue {
    DeviceId device = 0;
    HIDElement element;
    std::int64_t integerValue = 0;
    std::uint32_t length = 4;  // bytes; copied from the element by the back ends
    clock::HostTime timestamp = 0;
    bool operator==(const HIDValue&) const = default;
};

}  // namespace qv::hid
