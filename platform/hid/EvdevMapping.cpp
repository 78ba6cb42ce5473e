/*
 * Translates evdev numbers and udev strings into HID terms, without state or I/O. elementFor is
 * the entry point for events: it checks the code against its type's maximum, asks the key,
 * absolute or relative helper for a usage, and adds cookie, range and length. The other public
 * functions filter event values, derive device kinds from udev properties, and make transport and
 * vendor names readable.
 */
#include "platform/hid/EvdevMapping.h"

#include <linux/input.h>

#include <array>
#include <cstdio>

namespace qv::hid::evdev {
namespace {

// Linux key codes 0..127 to keyboard-page usages (0: none).
constexpr std::array<std::uint8_t, 128> kKeyUsages = {
    0x00, 0x29, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2D, 0x2E, 0x2A, 0x2B,  // 0-15
    0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28, 0xE0, 0x04, 0x16,  // 16-31
    0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35, 0xE1, 0x31, 0x1D, 0x1B, 0x06, 0x19,  // 32-47
    0x05, 0x11, 0x10, 0x36, 0x37, 0x38, 0xE5, 0x55, 0xE2, 0x2C, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,  // 48-63
    0x3F, 0x40, 0x41, 0x42, 0x43, 0x53, 0x47, 0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59,  // 64-79
    0x5A, 0x5B, 0x62, 0x63, 0x00, 0x94, 0x64, 0x44, 0x45, 0x87, 0x92, 0x93, 0x8A, 0x88, 0x8B, 0x8C,  // 80-95
    0x58, 0xE4, 0x54, 0x46, 0xE6, 0x00, 0x4A, 0x52, 0x4B, 0x50, 0x4F, 0x4D, 0x51, 0x4E, 0x49, 0x4C,  // 96-111
    0x00, 0x7F, 0x81, 0x80, 0x66, 0x67, 0x00, 0x48, 0x00, 0x85, 0x90, 0x91, 0x89, 0xE3, 0xE7, 0x65,  // 112-127
};

// Tests ranges from low to high; a code in none of them gets keyboard usage 0. KEY_F24 gives 0x68
// + 11 = 0x73. Buttons use the low four bits, so BTN_LEFT (0x110) and BTN_SOUTH (0x130) both
// become button 1 and differ just in their cookies. Trigger-happy buttons start at 17, above the
// 16 values that the low bits can give.
HIDUsage keyUsage(unsigned code) {
    if (code < kKeyUsages.size()) return {kPageKeyboard, kKeyUsages[code]};
    if (code >= KEY_F13 && code <= KEY_F24) return {kPageKeyboard, 0x68 + (code - KEY_F13)};
    if (code >= BTN_MISC && code < KEY_OK) return {kPageButton, (code & 0x0F) + 1};
    if (code >= BTN_TRIGGER_HAPPY) return {kPageButton, 17 + (code - BTN_TRIGGER_HAPPY)};
    return {kPageKeyboard, 0};
}

// ABS_X to ABS_RZ are codes 0 to 5, so adding 0x30 gives 0x30 to 0x35. Both axes of every hat
// share usage 0x39, and the cookie tells them apart. An unlisted code gets usage 0 but still
// becomes an element.
HIDUsage absUsage(unsigned code) {
    switch (code) {
    case ABS_X: case ABS_Y: case ABS_Z: case ABS_RX: case ABS_RY: case ABS_RZ:
        return {kPageGenericDesktop, 0x30 + code};
    case ABS_THROTTLE: return {kPageSimulation, 0xBB};
    case ABS_RUDDER: return {kPageSimulation, 0xBA};
    case ABS_GAS: return {kPageSimulation, 0xC4};
    case ABS_BRAKE: return {kPageSimulation, 0xC5};
    case ABS_WHEEL: return {kPageGenericDesktop, 0x38};
    case ABS_MISC: return {kPageGenericDesktop, 0x36};
    case ABS_PRESSURE: case ABS_MT_PRESSURE: return {kPageDigitizer, 0x30};
    case ABS_MT_POSITION_X: return {kPageGenericDesktop, 0x30};
    case ABS_MT_POSITION_Y: return {kPageGenericDesktop, 0x31};
    default:
        if (code >= ABS_HAT0X && code <= ABS_HAT3Y) return {kPageGenericDesktop, 0x39};
        return {kPageGenericDesktop, 0};
    }
}

// The plain and high-resolution wheel codes share a usage, so a consumer that must separate them
// needs the cookie: 0x20008 for REL_WHEEL, 0x2000B for REL_WHEEL_HI_RES.
HIDUsage relUsage(unsigned code) {
    switch (code) {
    case REL_X: case REL_Y: case REL_Z: case REL_RX: case REL_RY: case REL_RZ:
        return {kPageGenericDesktop, 0x30 + code};
    case REL_WHEEL: case REL_WHEEL_HI_RES: return {kPageGenericDesktop, 0x38};
    case REL_HWHEEL: case REL_HWHEEL_HI_RES: return {kPageConsumer, 0x238};
    case REL_DIAL: return {kPageGenericDesktop, 0x37};
    default: return {kPageGenericDesktop, 0x36};
    }
}

// Just the exact text "1" counts; a missing key and "0" are both unset.
bool isSet(const std::map<std::string, std::string>& p, const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->second == "1";
}

}  // namespace

std::optional<HIDElement> elementFor(unsigned type, unsigned code, std::int64_t absMin, std::int64_t absMax) {
    HIDUsage u;
    HIDElement e;
    // The type sits above the 16-bit code, so codes of different types cannot collide: ABS_RZ
    // gives 3 << 16 | 5 = 0x30005.
    e.cookie = cookieFor(type, code);
    switch (type) {
    case EV_KEY:
        // Needed because the last button range in keyUsage has no upper bound of its own.
        if (code > KEY_MAX) return std::nullopt;
        u = keyUsage(code);
        e.logicalMin = 0;
        e.logicalMax = 1;
        // Set for keys alone; axes keep the default length of HIDElement.
        e.length = 1;
        break;
    case EV_ABS:
        if (code > ABS_MAX) return std::nullopt;
        u = absUsage(code);
        e.logicalMin = absMin;
        e.logicalMax = absMax;
        break;
    case EV_REL:
        if (code > REL_MAX) return std::nullopt;
        u = relUsage(code);
        // A nominal range: nothing here clamps the values, so a fast movement can exceed it.
        e.logicalMin = -127;
        e.logicalMax = 127;
        break;
    default:
        return std::nullopt;
    }
    e.usagePage = u.page;
    e.usage = u.usage;
    return e;
}

bool isReportedValue(unsigned type, int value) {
    if (type == EV_KEY) return value == 0 || value == 1;
    return type == EV_ABS || type == EV_REL;
}

// The order of the result follows the checks below, not the map: mouse and joystick give {1,2},
// {1,4}. The three pointer kinds share one test, so a touchpad that is also a tablet yields a
// single {1,1}.
std::vector<HIDUsage> usagesForProperties(const std::map<std::string, std::string>& properties) {
    std::vector<HIDUsage> out;
    auto add = [&](std::uint32_t usage) {
        HIDUsage u{kPageGenericDesktop, usage};
        for (const auto& have : out) {
            if (have == u) return;
        }
        out.push_back(u);
    };
    if (isSet(properties, "ID_INPUT_KEYBOARD")) add(6);
    if (isSet(properties, "ID_INPUT_KEYPAD")) add(7);
    if (isSet(properties, "ID_INPUT_MOUSE")) add(2);
    if (isSet(properties, "ID_INPUT_TOUCHPAD") || isSet(properties, "ID_INPUT_POINTINGSTICK") ||
        isSet(properties, "ID_INPUT_TABLET")) {
        add(1);
    }
    if (isSet(properties, "ID_INPUT_JOYSTICK")) add(4);
    if (isSet(properties, "ID_INPUT_GAMEPAD")) add(5);
    return out;
}

// A non-empty ID_BUS wins over the number, and an unlisted name passes through unchanged: "i2c"
// stays lower case, while an empty name with BUS_I2C gives "I2C". Bus type 0, which hexAttr
// returns for a missing attribute, gives an empty name.
std::string transportFor(std::string_view idBus, unsigned bustype) {
    if (idBus == "usb") return "USB";
    if (idBus == "bluetooth") return "Bluetooth";
    if (!idBus.empty()) return std::string(idBus);
    switch (bustype) {
    case BUS_USB: return "USB";
    case BUS_BLUETOOTH: return "Bluetooth";
    case BUS_I2C: return "I2C";
    case BUS_I8042: return "i8042";
    case BUS_VIRTUAL: return "Virtual";
    case 0: return "";
    default: {
        // Large enough for any 32-bit value: 6 characters of prefix, up to 8 digits and the
        // terminator make 15.
        char buf[16];
        std::snprintf(buf, sizeof buf, "bus 0x%02x", bustype);
        return buf;
    }
    }
}

std::string decodeUdevString(std::string_view s, bool underscoresAreSpaces) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs all four characters and two hex digits; anything else is copied
        // literally. In "bad\x2" the backslash is at 3 and the size is 6, so 3 + 3 < 6 fails and
        // the text stays.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
            // Together with the loop's own increment this skips the four characters of the escape.
            i += 3;
        } else {
            out.push_back(underscoresAreSpaces && s[i] == '_' ? ' ' : s[i]);
        }
    }
    // Names padded with spaces by the device read better without them.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace qv::hid::evdev
