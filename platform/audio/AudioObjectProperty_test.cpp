/*
 * Checks the property lookup against a null output with two scripted devices, covering both
 * selectors and each way to get nothing.
 */
#include "platform/audio/AudioObjectProperty.h"

#include <gtest/gtest.h>

#include "platform/audio/NullAudioOutput.h"

namespace qv::audio {
namespace {

TEST(AudioObjectPropertyTest, ReadsUidAndNameOfAListedDeviceAndNothingElse) {
    // The character codes are fixed at compile time: 'u' is 0x75, 'i' 0x69, 'd' 0x64 and the space
    // 0x20.
    static_assert(kDeviceUIDProperty == 0x75696420u && kObjectNameProperty == 0x6C6E616Du);
    NullAudioOutput output(0);
    output.setDevices({{7, "hw:CARD=Studio", "Studio Monitors", 2}, {9, "hw:CARD=Phones", "Phones", 2}});

    EXPECT_EQ(audioObjectStringProperty(output, 7, fourCharCode("uid ")), "hw:CARD=Studio");
    EXPECT_EQ(audioObjectStringProperty(output, 7, fourCharCode("lnam")), "Studio Monitors");
    EXPECT_EQ(audioObjectStringProperty(output, 9, kObjectNameProperty), "Phones");

    EXPECT_EQ(audioObjectStringProperty(output, 7, fourCharCode("abcd")), std::nullopt);
    EXPECT_EQ(audioObjectStringProperty(output, 8, kDeviceUIDProperty), std::nullopt);
    // Device 7 is still set, so only the failing query can give nullopt.
    output.setDeviceQueryFails(true);
    EXPECT_EQ(audioObjectStringProperty(output, 7, kDeviceUIDProperty), std::nullopt);
}

}  // namespace
}  // namespace qv::audio
