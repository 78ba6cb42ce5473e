#include "kestrul/core/AbbreviatedDeviceName.h"

#include <gtest/gtest.h>

namespace qv::kestrul {
namespace {

TEST(AbbreviatedDeviceName, TagsOfTypicalDeviceNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"IAC Driver Bus 1", "IC1"},      // only stop words: the first word with a letter
        {"Granite Step 37", "GR37"},      // skeleton cut to make room for the digits
        {"Lumen MK3 MIDI", "LMN3"},       // digits of the first word that has any
        {"Stagehand 88 MK3", "ST88"},     // 88, not 3
        {"miniPAD2", "MNP2"},             // one word gives skeleton and digits
        {"A1B2", "AB12"},                 // digits in order, letters in the skeleton
        {"MIDI Keyboard", "MD"},          // both stop words: the first
        {"USB MIDI Interface", "USB"},    // first letter, then consonants
        {"Digital Piano (USB)", "DGTL"},  // punctuation splits; four consonants
        {"Organ", "ORGN"},                // the leading vowel stays
        {"XR-7", "XR7"},                  // the hyphen splits
        {"Port 12345", "12345"},          // more than four digits: returned whole
        {"", ""},
        {"(-)", ""},
        {"Ma\xC3\x9F", "MSS"},          // ß upper-cases to SS without a locale
        {"Pad\xC2\xB2", "PD\xC2\xB2"},  // a superscript two is a digit
        {"\xD0\x9C\xD0\xB8\xD0\xBA\xD1\x80\xD0\xBE",
         "\xD0\x9C\xD0\x98\xD0\x9A\xD0\xA0"},  // Cyrillic letters count, no vowels skipped
    };
    for (const auto& [name, tag] : cases) EXPECT_EQ(abbreviatedDeviceName(name), tag) << name;
}

// Where two watched devices share a tag, each word's first letter tells them apart.
TEST(AbbreviatedDeviceName, InitialsTellApartNamesThatShareATag) {
    EXPECT_EQ(abbreviatedDeviceName("Virtual Input 1"), abbreviatedDeviceName("Virtual Output 1"));
    EXPECT_EQ(initialledDeviceName("Virtual Input 1"), "VI1");
    EXPECT_EQ(initialledDeviceName("Virtual Output 1"), "VO1");
    EXPECT_EQ(initialledDeviceName("Granite Step Live Pad"), "GSLP");
    EXPECT_EQ(initialledDeviceName("My Big USB Synth 12345"), "12345");
    EXPECT_EQ(initialledDeviceName("x-y z"), "XYZ");
    EXPECT_EQ(initialledDeviceName(""), "");
    EXPECT_EQ(initialledDeviceName("\xff\xfe 7"), "7");
}

TEST(AbbreviatedDeviceName, IllFormedTextNeverCrashes) {
    EXPECT_EQ(abbreviatedDeviceName("\xFF\xFE Synth"), "SYNT");
}

}  // namespace
}  // namespace qv::kestrul
