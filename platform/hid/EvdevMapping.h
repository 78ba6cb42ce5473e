// EvdevMapping: how evdev's event types and codes, udev's device properties
// and buses become HID usages, elements and transports. Pure functions, so the
// table is tested without devices.
//
//   event               element cookie      usage page : usage            range      bytes
//   EV_KEY key < 0x100  type << 16 | code   7 keyboard : HID key usage    0..1       1
//                                            (0 for keys without one)
//   EV_KEY 0x100-0x15f  "                   9 button   : (code & 0xF) + 1 0..1       1
//   EV_KEY 0x160-0x2bf  "                   7 keyboard : 0                0..1       1
//   EV_KEY 0x2c0-       "                   9 button   : 17 + code-0x2c0  0..1       1
//   EV_ABS X Y Z RX RY RZ                    1 : 0x30..0x35                axis info  4
//   EV_ABS THROTTLE RUDDER GAS BRAKE         2 simulation : BB BA C4 C5    axis info  4
//   EV_ABS WHEEL, HAT*, MISC                 1 : 0x38, 0x39 hat, 0x36      axis info  4
//   EV_ABS PRESSURE, MT_PRESSURE             0x0D digitizer : 0x30         axis info  4
//   EV_ABS MT_POSITION_X / _Y                1 : 0x30 / 0x31               axis info  4
//   EV_ABS other                             1 : 0                         axis info  4
//   EV_REL X Y Z RX RY RZ                    1 : 0x30..0x35                -127..127  4
//   EV_REL WHEEL(_HI_RES), DIAL, MISC        1 : 0x38, 0x37, 0x36          -127..127  4
//   EV_REL HWHEEL(_HI_RES)                   0x0C consumer : 0x238 AC Pan  -127..127  4
// Other event types (sync, misc, switches, LEDs) are not input elements.
// Relative axes have no range of their own in evdev; they get the range a HID
// mouse reports its deltas in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid/HIDTypes.h"

namespace qv::hid::evdev {

constexpr std::uint32_t cookieFor(unsigned type, unsigned code) { return (type << 16) | code; }

// The element of an event code; absRange is the absolute axis's min and max
// (ignored for other types). nullopt for event types that are not elements.
std::optional<HIDElement> elementFor(unsigned type, unsigned code, std::int64_t absMin = 0, std::int64_t absMax = 0);

// False for events that are not reported as values: key auto-repeat (value 2).
bool isReportedValue(unsigned type, int value);

// Device kinds from udev's ID_INPUT_* properties ("1" when set):
// keyboard -> 1:6, keypad (ID_INPUT_KEYPAD) -> 1:7, mouse -> 1:2,
// touchpad / pointing stick / tablet -> 1:1 pointer, joystick -> 1:4,
// gamepad (ID_INPUT_GAMEPAD, where the hwdb sets it) -> 1:5.
std::vector<HIDUsage> usagesForProperties(const std::map<std::string, std::string>& properties);

// Transport name from udev's ID_BUS, else from the kernel bus type number.
std::string transportFor(std::string_view idBus, unsigned bustype);

// udev's encoded strings ("Logitech\x20Inc.") decoded, trailing spaces
// dropped. With underscoresAreSpaces, '_' (udev's stand-in for a space in the
// plain ID_VENDOR form) becomes a space.
std::string decodeUdevString(std::string_view encoded, bool underscoresAreSpaces = false);

}  // namespace qv::hid::evdev
