/*
 * Pins down the texts, names and colours made from a row, and the way a packet's bytes are split
 * into rows. The formatting tests share a fixture that opens the shared suite and clears the
 * display mode after each test, because controller names depend on that stored value. The suite
 * lies in a temporary folder whose path goes into the environment before the tests run. The parser
 * tests go through one helper that compares status and data bytes row by row.
 */
#include "kestrul/core/KSMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "kestrul/core/KSSettings.h"
#include "platform/defaults/Defaults.h"

namespace qv::kestrul {
namespace {

// The shared suite of this test binary lives in a folder of its own, set before
// anything opens it.
struct ConfigFolder {
    std::string path;
    ConfigFolder() {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/qv-kestrul-config-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
        ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigFolder() {
        // The overload with an error code reports a failed removal through its argument; an
        // exception leaving this destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
// Being at namespace scope, it is constructed before main starts the tests and destroyed after
// main returns, so the folder outlasts each fixture.
const ConfigFolder configFolder;

KSMessage row(std::uint8_t s0, std::uint8_t d1 = 0, std::uint8_t d2 = 0) {
    return KSMessage::make("Keys", s0, d1, d2);
}

class KSMessageFormatting : public ::testing::Test {
protected:
    std::shared_ptr<Defaults> suite = KSSettings::openSharedSuite();
    void SetUp() override { ASSERT_TRUE(suite); }
    // The folder serves the whole binary, so a mode left behind would change the controller names
    // a later test expects.
    void TearDown() override { (void)suite->remove("ccNameDisplayMode"); }
    // A failed ASSERT returns from this helper alone; the calling test carries on.
    void setMode(int mode) { ASSERT_TRUE(suite->setInteger("ccNameDisplayMode", mode)); }
};

TEST_F(KSMessageFormatting, LabelsDataAndHexOfEveryKind) {
    // The status and first data byte are those of a plain controller 99, so the expected "NRPN"
    // label shows that the assembled data takes precedence over the status. The numbers follow
    // from the raw rows: (1 << 7) | 2 = 130 and (3 << 7) | 4 = 388.
    KSMessage nrpn = row(0xB0, 99, 1);
    nrpn.nrpn = KSNRPNData{130, 388, {row(0xB0, 99, 1), row(0xB0, 98, 2), row(0xB0, 6, 3), row(0xB0, 38, 4)}};
    struct Case {
        KSMessage m;
        const char* type;
        const char* data;
        const char* hex;
    };
    // A Note On with velocity 0 counts as Note Off. The pitch wheel joins d2 as high and d1 as low
    // seven bits and subtracts 8192: 00 40 gives 8192 - 8192 = 0, and 7F 7F gives 16383 - 8192 =
    // +8191. The hex column shows two bytes for program and channel pressure, one from F8 upwards
    // and three for the other plain rows, so missing data bytes appear as 00 in the F0 to F7 rows.
    const Case cases[] = {
        {row(0x90, 60, 100), "Note On", "C4  Vel 100", "90 3C 64"},
        {row(0x90, 60, 0), "Note Off", "C4  Vel 0", "90 3C 00"},
        {row(0x81, 0, 64), "Note Off", "C-1  Vel 64", "81 00 40"},
        {row(0x90, 127, 1), "Note On", "G9  Vel 1", "90 7F 01"},
        {row(0xA0, 61, 9), "Aftertouch", "C#4  9", "A0 3D 09"},
        {row(0xB0, 3, 5), "Control", "CC 3  Val 5", "B0 03 05"},
        {row(0xC0, 5), "Program", "Pgm 5", "C0 05"},
        {row(0xD2, 77), "Ch Pressure", "77", "D2 4D"},
        {row(0xE0, 0x00, 0x40), "Pitch Wheel", "0", "E0 00 40"},
        {row(0xE0, 0x01, 0x40), "Pitch Wheel", "+1", "E0 01 40"},
        {row(0xE0, 0x00, 0x00), "Pitch Wheel", "-8192", "E0 00 00"},
        {row(0xE0, 0x7F, 0x7F), "Pitch Wheel", "+8191", "E0 7F 7F"},
        {nrpn, "NRPN", "P130  Val 388", "B0 63 01 | B0 62 02 | B0 06 03 | B0 26 04"},
        {row(0xF0), "SysEx", "F0 00 00", "F0 00 00"},
        {row(0xF1, 0x10), "0xF1", "F1 10 00", "F1 10 00"},
        {row(0xF2, 1, 2), "Song Pos", "F2 01 02", "F2 01 02"},
        {row(0xF3, 4), "Song Sel", "F3 04 00", "F3 04 00"},
        {row(0xF6), "Tune Req", "F6 00 00", "F6 00 00"},
        {row(0xF7), "0xF7", "F7 00 00", "F7 00 00"},
        {row(0xF8), "Clock", "F8", "F8"},
        {row(0xFA), "Start", "FA", "FA"},
        {row(0xFB), "Continue", "FB", "FB"},
        {row(0xFC), "Stop", "FC", "FC"},
        {row(0xFD), "0xFD", "FD", "FD"},
        {row(0xFE), "Act.Sense", "FE", "FE"},
        {row(0xFF), "Reset", "FF", "FF"},
    };
    for (const auto& c : cases) {
        // The expectations below are shared by the whole table; the trace adds the case's hex text
        // to a failure so that the case can be found.
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(typeName(c.m), c.type);
        EXPECT_EQ(dataText(c.m), c.data);
        EXPECT_EQ(hexText(c.m), c.hex);
    }
}

TEST_F(KSMessageFormatting, CopyLineHasTimeSourceTypeChannelDataAndHex) {
    const char* savedTZ = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer serves just to tell a variable that was set from one that was not.
    const std::string saved = savedTZ ? savedTZ : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    KSMessage clock = row(0xF8);
    clock.ts = 1'700'000'000.25;  // 2023-11-14 22:13:20.250 UTC
    EXPECT_EQ(copyText(clock), "22:13:20.250\tKeys\tClock\t-\tF8\tF8");
    // The low four bits of the status count channels from 0, so 0x9F, with 15 there, must print as
    // channel 16.
    KSMessage note = row(0x9F, 60, 100);
    // A fraction this close to the next second must stay at 999 milliseconds and not carry the
    // seconds to 21.
    note.ts = 1'700'000'000.999;
    EXPECT_EQ(copyText(note), "22:13:20.999\tKeys\tNote On\t16\tC4  Vel 100\t9F 3C 64");
    if (savedTZ) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(KSMessageFormatting, ControllerNamesFollowTheModeReadAtEveryCall) {
    // Nothing is stored yet, which must read the same as mode 0.
    EXPECT_EQ(ccName(74, false), "Cutoff");
    setMode(1);
    EXPECT_EQ(ccName(74, false), "Brightness");
    EXPECT_EQ(ccName(7, true), "CC 7 (Volume)");  // not a sound controller: the short name
    setMode(2);
    EXPECT_EQ(ccName(7, true), "CC 7");
    EXPECT_EQ(ccName(7, false), "CC 7");
    EXPECT_EQ(dataText(row(0xB0, 7, 100)), "CC 7  Val 100");
    setMode(7);  // unknown modes read as mode 0
    EXPECT_EQ(ccName(74, false), "Cutoff");
    EXPECT_EQ(ccName(7, true), "CC 7 (Volume)");
    // Controller 3 has no name to show, so its number stands in even when the number was not asked
    // for.
    EXPECT_EQ(ccName(3, false), "CC 3");
    EXPECT_EQ(dataText(row(0xB0, 7, 100)), "CC 7 (Volume)  Val 100");

    // The application writes the mode through a defaults object of its own.
    Defaults application(suite->filePath().substr(0, suite->filePath().rfind('/')), std::string(kSuiteName).append(".json"));
    // This write bypasses the fixture's own object and reaches the same file, so the next lookup
    // passes only if it notices changes made from outside.
    ASSERT_TRUE(application.setInteger("ccNameDisplayMode", 1));
    EXPECT_EQ(ccName(74, false), "Brightness");
}

// Twelve notes make an octave and note 0 lies in octave -1: 127 is 10 * 12 + 7, hence octave 9 and
// the eighth name, G.
TEST(KSMessageNames, NotesFromCMinusOneToG9) {
    EXPECT_EQ(noteName(0), "C-1");
    EXPECT_EQ(noteName(60), "C4");
    EXPECT_EQ(noteName(61), "C#4");
    EXPECT_EQ(noteName(127), "G9");
}

TEST(KSMessageColors, AccentOfEachKindAndTheLabelMarker) {
    auto accent = [](ActivityAccentRole r) { return rgb(appColor(r)); };
    RGBColor faded = accent(ActivityAccentRole::noteOff);
    // Both forms of note-off, status 0x80 and a Note On with velocity 0, use the accent at this
    // reduced opacity.
    faded.alpha = 0.6;
    EXPECT_EQ(messageTypeColor(row(0x90, 60, 0)), faded);
    EXPECT_EQ(messageTypeColor(row(0x80, 60, 0)), faded);
    EXPECT_EQ(messageTypeColor(row(0x90, 60, 1)), accent(ActivityAccentRole::noteOn));
    EXPECT_EQ(messageTypeColor(row(0xD0, 1)), accent(ActivityAccentRole::aftertouch));
    EXPECT_EQ(messageTypeColor(row(0xE0)), accent(ActivityAccentRole::pitchBend));
    EXPECT_EQ(messageTypeColor(row(0xF0)), accent(ActivityAccentRole::sysEx));
    EXPECT_EQ(messageTypeColor(row(0xF7)), accent(ActivityAccentRole::systemCommon));
    EXPECT_EQ(messageTypeColor(row(0xF8)), accent(ActivityAccentRole::systemRealTime));
    EXPECT_EQ(messageTypeColor(row(0x40)), kLabelColorMarker);
}

struct Expected {
    std::uint8_t s0, d1, d2;
};

// Besides the bytes, it checks that each row keeps the source and carries no NRPN data, since
// folding controllers together is not the parser's work.
void expectRows(std::vector<std::uint8_t> bytes, std::vector<Expected> expected) {
    const auto rows = KSMessage::parse(bytes, "Keys");
    // The size check must come first and leave the helper on failure, or the loop could index past
    // the end of the expected rows.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].s0, expected[i].s0) << i;
        EXPECT_EQ(rows[i].d1, expected[i].d1) << i;
        EXPECT_EQ(rows[i].d2, expected[i].d2) << i;
        EXPECT_EQ(rows[i].src, "Keys");
        EXPECT_FALSE(rows[i].nrpn);
    }
}

TEST(KSMessageParse, SplitsPacketsWithoutRunningStatus) {
    // The first status takes its two data bytes; 3E and the second 64 then stand where a status is
    // expected, are below 0x80 and give no row.
    expectRows({0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}});  // running status dropped
    // Everything from F0 through F7 becomes one row without its payload, and splitting resumes at
    // the byte after F7.
    expectRows({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF8}, {{0xF0, 0, 0}, {0xF8, 0, 0}});
    expectRows({0x90, 0xF8, 0x3C}, {{0x90, 0xF8, 0x3C}});  // real-time read as data
    expectRows({0xB0, 0x07}, {{0xB0, 0x07, 0}});           // past the end reads 0
    expectRows({0x12, 0x34, 0x56}, {});                    // continued sysex
    expectRows({0xF7}, {{0xF7, 0, 0}});                    // a lone F7: three bytes
    expectRows({0xF0, 0x01, 0xF8, 0x02}, {{0xF0, 0, 0}});  // unterminated sysex eats the rest
    // The step depends on the status: C0, D0 and F3 take two bytes and F6 takes one, so a wrong
    // length here would shift all the rows after it.
    expectRows({0xC0, 0x05, 0xD0, 0x40, 0xF6, 0xF3, 0x02}, {{0xC0, 5, 0}, {0xD0, 0x40, 0}, {0xF6, 0, 0}, {0xF3, 2, 0}});
    expectRows({}, {});
}

TEST(KSMessageParse, EveryRowIsNew) {
    // Equality of rows includes the id, so two identical clock bytes must still be
    // distinguishable.
    const auto rows = KSMessage::parse(std::vector<std::uint8_t>{0xF8, 0xF8}, "Keys");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_GT(rows[0].ts, 0);
}

}  // namespace
}  // namespace qv::kestrul
