/*
 * Checks the evdev mapping functions against fixed expectations, with no device or udev needed.
 * The event test runs a table of codes through elementFor and compares whole elements, then tries
 * input that must be refused. The remaining tests cover the key-repeat filter, the device kinds
 * from udev properties, and the transport and vendor strings.
 */
#include "platform/hid/EvdevMapping.h"

#include <gtest/gtest.h>
#include <linux/input.h>

namespace qv::hid::evdev {
namespace {

// Some cookies are written out, such as 0x1001E for KEY_A (type 1, code 30), so an altered cookie
// layout fails here; rows that call cookieFor would follow the change.
TEST(EvdevMapping, EventCodesBecomeElements) {
    struct Case {
        unsigned type, code;
        std::int64_t absMin, absMax;
        HIDElement want;
    };
    // Absolute rows expect their own limits back; relative rows pass 0, 0 and still expect
    // -127..127, which shows that the arguments are ignored there.
    const Case cases[] = {
        {EV_KEY, KEY_A, 0, 0, {0x1001E, kPageKeyboard, 0x04, 0, 1, 1}},
        {EV_KEY, KEY_ESC, 0, 0, {0x10001, kPageKeyboard, 0x29, 0, 1, 1}},
        {EV_KEY, KEY_F13, 0, 0, {cookieFor(EV_KEY, KEY_F13), kPageKeyboard, 0x68, 0, 1, 1}},
        {EV_KEY, BTN_LEFT, 0, 0, {cookieFor(EV_KEY, BTN_LEFT), kPageButton, 1, 0, 1, 1}},
        {EV_KEY, BTN_RIGHT, 0, 0, {cookieFor(EV_KEY, BTN_RIGHT), kPageButton, 2, 0, 1, 1}},
        {EV_KEY, BTN_SOUTH, 0, 0, {cookieFor(EV_KEY, BTN_SOUTH), kPageButton, 1, 0, 1, 1}},
        {EV_KEY, BTN_TRIGGER_HAPPY1, 0, 0, {cookieFor(EV_KEY, BTN_TRIGGER_HAPPY1), kPageButton, 17, 0, 1, 1}},
        {EV_ABS, ABS_X, 0, 255, {0x30000, kPageGenericDesktop, 0x30, 0, 255, 4}},
        {EV_ABS, ABS_RZ, -32768, 32767, {0x30005, kPageGenericDesktop, 0x35, -32768, 32767, 4}},
        {EV_ABS, ABS_HAT0Y, -1, 1, {cookieFor(EV_ABS, ABS_HAT0Y), kPageGenericDesktop, 0x39, -1, 1, 4}},
        {EV_ABS, ABS_THROTTLE, 0, 1023, {cookieFor(EV_ABS, ABS_THROTTLE), kPageSimulation, 0xBB, 0, 1023, 4}},
        {EV_REL, REL_X, 0, 0, {0x20000, kPageGenericDesktop, 0x30, -127, 127, 4}},
        {EV_REL, REL_WHEEL, 0, 0, {cookieFor(EV_REL, REL_WHEEL), kPageGenericDesktop, 0x38, -127, 127, 4}},
        {EV_REL, REL_HWHEEL, 0, 0, {cookieFor(EV_REL, REL_HWHEEL), kPageConsumer, 0x238, -127, 127, 4}},
    };
    for (const auto& c : cases) {
        auto got = elementFor(c.type, c.code, c.absMin, c.absMax);
        // Must be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(got.has_value()) << c.type << ":" << c.code;
        EXPECT_EQ(*got, c.want) << c.type << ":" << c.code;
    }
    EXPECT_FALSE(elementFor(EV_SYN, SYN_REPORT));
    EXPECT_FALSE(elementFor(EV_MSC, MSC_SCAN));
    EXPECT_FALSE(elementFor(EV_KEY, KEY_MAX + 1)) << "out-of-range codes are not elements";
    EXPECT_FALSE(elementFor(EV_ABS, 0xFFFF));
}

TEST(EvdevMapping, KeyRepeatsAreNotValues) {
    EXPECT_TRUE(isReportedValue(EV_KEY, 1));
    EXPECT_TRUE(isReportedValue(EV_KEY, 0));
    EXPECT_FALSE(isReportedValue(EV_KEY, 2));
    EXPECT_TRUE(isReportedValue(EV_ABS, -5));
    EXPECT_FALSE(isReportedValue(EV_SYN, 0));
}

TEST(EvdevMapping, UdevKindsBecomeDesktopUsages) {
    EXPECT_EQ(usagesForProperties({{"ID_INPUT", "1"}, {"ID_INPUT_KEYBOARD", "1"}, {"ID_INPUT_KEY", "1"}}),
              (std::vector<HIDUsage>{{1, 6}}));
    // The vector comparison also fixes the order, mouse before joystick.
    EXPECT_EQ(usagesForProperties({{"ID_INPUT_MOUSE", "1"}, {"ID_INPUT_JOYSTICK", "1"}}),
              (std::vector<HIDUsage>{{1, 2}, {1, 4}}));
    EXPECT_EQ(usagesForProperties({{"ID_INPUT_GAMEPAD", "1"}}), (std::vector<HIDUsage>{{1, 5}}));
    EXPECT_EQ(usagesForProperties({{"ID_INPUT_TOUCHPAD", "1"}, {"ID_INPUT_TABLET", "1"}}),
              (std::vector<HIDUsage>{{1, 1}}));
    // One property is present but "0", the other is "1" but has no usage; neither may add a kind.
    EXPECT_TRUE(usagesForProperties({{"ID_INPUT_KEYBOARD", "0"}, {"ID_INPUT_ACCELEROMETER", "1"}}).empty());
}

TEST(EvdevMapping, TransportsAndUdevStrings) {
    EXPECT_EQ(transportFor("usb", 0), "USB");
    EXPECT_EQ(transportFor("bluetooth", 0), "Bluetooth");
    EXPECT_EQ(transportFor("", BUS_USB), "USB");
    EXPECT_EQ(transportFor("", BUS_BLUETOOTH), "Bluetooth");
    // The name wins although the number is known too; the number alone would give "I2C".
    EXPECT_EQ(transportFor("i2c", BUS_I2C), "i2c");
    EXPECT_EQ(transportFor("", 0), "");
    EXPECT_EQ(transportFor("", 0x7e), "bus 0x7e");

    // The doubled backslash puts a literal \x20 into the input. The two escapes at the end decode
    // to spaces and are then trimmed.
    EXPECT_EQ(decodeUdevString("Logitech\\x20Inc.\\x20\\x20"), "Logitech Inc.");
    EXPECT_EQ(decodeUdevString("Sony_Corp", true), "Sony Corp");
    // Without the flag an underscore is ordinary text.
    EXPECT_EQ(decodeUdevString("a_b"), "a_b");
    EXPECT_EQ(decodeUdevString("bad\\x2"), "bad\\x2") << "a cut-off escape stays as it is";
    EXPECT_EQ(decodeUdevString("bad\\xZZ"), "bad\\xZZ");
}

}  // namespace
}  // namespace qv::hid::evdev
