/*
 * Checks the formatting functions against literal expected strings, mostly by running a table of
 * cases through one loop. A shared fixture pins down what the output depends on besides its
 * arguments: the settings directory, the time zone and the pairing of host time with wall-clock
 * time. Tests then change the display mode or the zone between calls, so a value remembered from
 * an earlier call would give the wrong text. The last test compares sizes and positions instead of
 * whole strings, because its table holds 64 KB messages.
 */
#include "Quorvane/midi/MessageFormatting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "QuorvaneCore/Messages.h"
#include "platform/defaults/Defaults.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr double kNoonUTC = 1'699'963'200.0;  // 2023-11-14 12:00:00 UTC
// Nanoseconds, paired with kNoonUTC by the fixture's clock; tests that check times write them as
// offsets from this value.
constexpr clock::HostTime kClockStart = 1'000'000'000ULL;

// SetUp sets both environment variables anew for each test, so a zone changed by one test does not
// carry over into the next. The helpers return void because ASSERT_* needs it; a failed ASSERT
// leaves only the helper, not the calling test.
class MessageFormattingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal: mkdtemp replaces the X characters in
        // place.
        char tmpl[] = "/tmp/qv-format-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Set before a test touches the settings, so that what setMode stores goes under the
        // temporary directory that TearDown deletes.
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", root_.c_str(), 1), 0);
        setTimeZone("UTC");
    }
    void TearDown() override { fs::remove_all(root_); }
    // tzset makes the C library read TZ again; setenv alone only changes the variable.
    static void setTimeZone(const char* tz) {
        ASSERT_EQ(::setenv("TZ", tz, 1), 0);
        ::tzset();
    }
    // No value removes the key, which keeps "never set" a separate case from a stored 0.
    static void setMode(std::optional<std::int64_t> mode) {
        auto suite = Defaults::suite(kSharedDefaultsSuite);
        ASSERT_TRUE(suite);
        ASSERT_TRUE(mode ? suite->setInteger(kCCNameDisplayModeKey, *mode) : suite->remove(kCCNameDisplayModeKey));
    }

    fs::path root_;
    // The host clock reads kClockStart at noon, so host time t is noon + (t - kClockStart) ns.
    clock::TestClock clock_{kClockStart, kNoonUTC};
};

TEST_F(MessageFormattingTest, NoteNamesUseSharpsWithMiddleCAsC4) {
    // The octave is note / 12 - 1 and the remainder picks the name: 70 is 5 * 12 + 10, so A# in
    // octave 4. 11 and 0 are the two ends of octave -1, and 127 is the highest note.
    const std::pair<std::uint8_t, const char*> cases[] = {{60, "C4"},  {0, "C-1"},  {127, "G9"},
                                                          {61, "C#4"}, {11, "B-1"}, {70, "A#4"}};
    // The cast prints the note as a number; a uint8_t would be streamed as a character.
    for (const auto& [note, name] : cases) EXPECT_EQ(noteNameText(note), name) << int(note);
}

TEST_F(MessageFormattingTest, ControllerNamesFollowTheDisplayModeReadOnEveryCall) {
    struct Case {
        std::optional<std::int64_t> mode;
        const char* cc74;
        const char* cc7;
    };
    // The rows 9 and -1 lie outside the known modes on both sides and must read like 0, as must
    // the unset key.
    const Case cases[] = {
        {std::nullopt, "CC 74 (Cutoff)", "CC 7 (Volume)"},
        {0, "CC 74 (Cutoff)", "CC 7 (Volume)"},
        {1, "CC 74 (Brightness)", "CC 7 (Volume)"},  // 7 through the common-names fallback
        {2, "CC 74", "CC 7"},
        {9, "CC 74 (Cutoff)", "CC 7 (Volume)"},
        {-1, "CC 74 (Cutoff)", "CC 7 (Volume)"},
    };
    for (const auto& c : cases) {
        setMode(c.mode);
        const auto label = c.mode ? std::to_string(*c.mode) : "unset";
        EXPECT_EQ(ccDisplayName(74), c.cc74) << label;
        EXPECT_EQ(ccDisplayName(7), c.cc7) << label;
        // Controller 3 has no name to show, so the bare number appears in all modes, without empty
        // brackets.
        EXPECT_EQ(ccDisplayName(3), "CC 3") << label;
    }
    // The loop ended with mode -1, so standard names have to be chosen again.
    setMode(1);
    EXPECT_EQ(ccDisplayName(79), "CC 79 (Sound Ctrl 10)");
    EXPECT_EQ(ccDisplayName(127), "CC 127 (Poly On)");
}

TEST_F(MessageFormattingTest, SysExManufacturersByOneAndThreeByteIDs) {
    // The ID is the byte after 0xF0, or three bytes if that byte is 0x00. An ID without a name is
    // shown as hex, and one that is cut short gives "Unknown". With F0 00 21 F7 the F7 is taken as
    // the third ID byte, so the result is hex and not "Unknown". A closing F7 is not needed, as
    // the Novation rows show.
    const std::pair<Bytes, const char*> cases[] = {
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7}, "Roland"},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "Non-Real Time"},
        {{0xF0, 0x66, 0x01}, "0x66"},
        {{0xF0, 0x00, 0x21, 0x09, 0x00, 0xF7}, "Native Instruments"},
        {{0xF0, 0x00, 0x20, 0x29, 0x02}, "Novation"},
        {{0xF0, 0x00, 0x00, 0x56}, "Novation"},
        {{0xF0, 0x00, 0x21, 0xF7}, "0x00 0x21 0xF7"},
        {{0xF0, 0x00, 0x21}, "Unknown"},
        {{0xF0, 0x00}, "Unknown"},
        {{0xF0}, "Unknown"},
        {{}, "Unknown"},
    };
    for (const auto& [raw, name] : cases) EXPECT_EQ(sysExManufacturerName(raw), name) << name;
    EXPECT_EQ(hexByteStrings(Bytes{0x00, 0x0A, 0xFF}), (std::vector<std::string>{"00", "0A", "FF"}));
    EXPECT_TRUE(hexByteStrings(Bytes{}).empty());
}

TEST_F(MessageFormattingTest, ColumnsOfEveryKind) {
    auto voice = [](std::uint8_t s, std::uint8_t d1, std::uint8_t d2) -> MessagePtr {
        return VoiceMessage::create(1, s, d1, d2);
    };
    // Controller 0 on a zero-based channel: cc(2, 7) gives B2 00 07, which belongs to channel 3.
    // These are the parts of an NRPN message, whose hex text joins them with " | ".
    auto cc = [](std::uint8_t channel, std::uint8_t value) {
        return VoiceMessage::create(1, static_cast<std::uint8_t>(0xB0 | channel), 0, value);
    };
    // An absent data byte is left out of the hex text and counts as 0 in the detail: F2 alone
    // gives "Beat 0".
    auto common = [](std::uint8_t s, SystemCommonType t, std::optional<std::uint8_t> a,
                     std::optional<std::uint8_t> b) -> MessagePtr {
        return SystemCommonMessage::create(1, s, t, a, b);
    };
    struct Case {
        MessagePtr message;
        const char* type;
        const char* channel;
        const char* detail;
        const char* hex;
    };
    // Bend is data1 + 128 * data2 - 8192, so 00 40 gives 0 and 7F 7F gives 8191. Song position
    // joins its bytes the same way without the offset: 0x10 + 128 * 0x20 = 4112. Time code splits
    // 0x35 into 3 and 5. A Note On with velocity 0 reads "Note Off" but keeps its 9F status in the
    // hex. The system-exclusive size counts F0, and F7 only if the message is complete: four bytes
    // become 6, two unfinished ones 3.
    const Case cases[] = {
        {voice(0x90, 60, 100), "Note On", "1", "C4  vel:100", "90 3C 64"},
        {voice(0x9F, 60, 0), "Note Off", "16", "C4  vel:0", "9F 3C 00"},
        {voice(0x81, 61, 64), "Note Off", "2", "C#4  vel:64", "81 3D 40"},
        {voice(0xA2, 60, 64), "Aftertouch", "3", "C4  pressure:64", "A2 3C 40"},
        {voice(0xB0, 7, 127), "Control", "1", "CC 7 (Volume)  val:127", "B0 07 7F"},
        {voice(0xC4, 5, 0), "Program", "5", "Program 5", "C4 05"},
        {voice(0xD1, 80, 0), "Ch Pressure", "2", "Pressure 80", "D1 50"},
        {voice(0xE0, 0x00, 0x40), "Pitch Wheel", "1", "Bend 0", "E0 00 40"},
        {voice(0xE0, 0x7F, 0x7F), "Pitch Wheel", "1", "Bend 8191", "E0 7F 7F"},
        {voice(0xE0, 0x00, 0x00), "Pitch Wheel", "1", "Bend -8192", "E0 00 00"},
        {NRPNMessage::create(3, 1031, 64, {cc(2, 1), cc(2, 7), cc(2, 64)}, false, 1), "NRPN", "3", "Param 1031  Val 64",
         "B2 00 01 | B2 00 07 | B2 00 40"},
        {NRPNMessage::create(1, 0, 2, {}, true, 1), "RPN", "1", "Param 0  Val 2", ""},
        {SystemExclusiveMessage::create(1, {0x41, 0x10, 0x42, 0x12}, true), "SysEx", "-",
         "Roland (6 bytes) F0 41 10 42 12 F7", "F0 41 10 42 12 F7"},
        {SystemExclusiveMessage::create(1, {0x43, 0x10}, false), "SysEx", "-", "Yamaha (3 bytes) F0 43 10", "F0 43 10"},
        {common(0xF1, SystemCommonType::timeCode, 0x35, std::nullopt), "Time Code", "-", "Type:3 Val:5", "F1 35"},
        {common(0xF2, SystemCommonType::songPositionPointer, 0x10, 0x20), "Song Position", "-", "Beat 4112",
         "F2 10 20"},
        {common(0xF2, SystemCommonType::songPositionPointer, std::nullopt, std::nullopt), "Song Position", "-",
         "Beat 0", "F2"},
        {common(0xF3, SystemCommonType::songSelect, 5, std::nullopt), "Song Select", "-", "Song 5", "F3 05"},
        {common(0xF6, SystemCommonType::tuneRequest, std::nullopt, std::nullopt), "Tune Request", "-", "", "F6"},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::clock), "Clock", "-", "Clock", "F8"},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::continueMsg), "Continue", "-", "Continue", "FB"},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::activeSense), "Active Sense", "-", "Active Sense", "FE"},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::systemReset), "System Reset", "-", "System Reset", "FF"},
        {InvalidMessage::create(1, {0x12, 0xF4}), "Invalid", "-", "12 F4", "12 F4"},
        {ValueUpdateMessage::create(1, 3.0, "LFO 1"), "LFO 1", "-", "3", "00"},
        {ValueUpdateMessage::create(1, 2.5, "LFO 1"), "LFO 1", "-", "2.5", "00"},
        {ValueUpdateMessage::create(1, -64.0, "Knob"), "Knob", "-", "-64", "00"},
        {ValueUpdateMessage::create(1, 1e19, "Big"), "Big", "-", "10000000000000000000.0", "00"},
        {ValueUpdateMessage::create(1, std::nan(""), "NaN"), "NaN", "-", "nan", "00"},
        {Message::create(1, 0x42), "Unknown", "-", "", "42"},
    };
    // Each failure is labelled with a column other than the one being compared, so the row can be
    // found even when that column is wrong.
    for (const auto& c : cases) {
        const auto& m = *c.message;
        EXPECT_EQ(messageTypeName(m), c.type) << c.detail;
        EXPECT_EQ(messageChannelText(m), c.channel) << c.detail;
        EXPECT_EQ(messageDetailText(m), c.detail) << c.type;
        EXPECT_EQ(messageHexText(m), c.hex) << c.detail;
    }
}

TEST_F(MessageFormattingTest, MPEDimensionLabelsOnlyForMemberChannels) {
    // Lower members count up from channel 2, so fifteen of them reach channel 16. Upper members
    // count down from channel 15, so three of them are 13 to 15.
    const MPEZone lower15{MPEZoneType::lower, 15, 48};
    const MPEZone upper3{MPEZoneType::upper, 3, 48};
    const std::optional<MPEZone> none;
    struct Case {
        std::uint8_t status, data1;
        std::optional<MPEZone> lower, upper;
        std::optional<std::string> label;
    };
    // The status's low four bits are the channel minus one: 0xDB is channel 12, just below the
    // upper members, and 0xD0 is the lower master. On a member channel, controller 1 and notes
    // still get no label.
    const Case cases[] = {
        {0xD1, 80, lower15, none, "Press (Z)"},  {0xD1, 80, none, none, std::nullopt},
        {0xE5, 0, lower15, none, "Slide (X)"},   {0xB2, 74, lower15, none, "Bright (Y)"},
        {0xB2, 1, lower15, none, std::nullopt},  {0x92, 60, lower15, none, std::nullopt},
        {0xD0, 80, lower15, none, std::nullopt},  // master channel
        {0xDE, 80, none, upper3, "Press (Z)"},    // channel 15 of 16, an upper member
        {0xDF, 80, none, upper3, std::nullopt},   // upper master
        {0xDB, 80, none, upper3, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = VoiceMessage::create(1, c.status, c.data1, 0);
        EXPECT_EQ(mpeDimensionLabel(*m, c.lower, c.upper), c.label) << std::hex << int(c.status);
    }
    // Channel 2 is a lower member, so it is the kind of message that rules the label out here.
    const auto n = NRPNMessage::create(2, 1, 1, {}, false, 1);
    EXPECT_EQ(mpeDimensionLabel(*n, lower15, upper3), std::nullopt);
}

TEST_F(MessageFormattingTest, TimestampIsLocalWallClockTimeOfTheHostTime) {
    const clock::HostTime t = kClockStart + 1'250'000'000ULL;
    EXPECT_EQ(timestampText(t), "12:00:01.250");
    // The fraction is cut, not rounded: 999.999 ms stays .999 and does not become the next second.
    EXPECT_EQ(timestampText(kClockStart + 999'999'000ULL), "12:00:00.999");
    // The next second, and milliseconds of one and two digits.
    EXPECT_EQ(timestampText(kClockStart + 2'007'000'000ULL), "12:00:02.007");
    EXPECT_EQ(timestampText(kClockStart + 2'040'000'000ULL), "12:00:02.040");
    EXPECT_EQ(timestampText(kClockStart + 1'000'000ULL), "12:00:00.001");
    // POSIX zone strings count hours west as positive, so the minus sign means east and noon
    // becomes 14:00.
    setTimeZone("UTC-2");  // two hours east
    EXPECT_EQ(timestampText(t), "14:00:01.250");
    // A zone changed without telling the C library shows at once too.
    ASSERT_EQ(::setenv("TZ", "UTC+3", 1), 0);
    // tzset was not called after this change, so the formatter has to pick up the zone itself.
    // Three hours west turns 12 into 09.
    EXPECT_EQ(timestampText(t), "09:00:01.250");
}

TEST_F(MessageFormattingTest, TableTextIsPaddedAndDashedWithoutATrailingNewline) {
    const auto note = VoiceMessage::create(kClockStart + 1'250'000'000ULL, 0x90, 60, 100, "Keys");
    // A column is as wide as its longest cell or heading, with two spaces between columns. The
    // last one is padded too, so "Raw" carries five spaces to match "90 3C 64". The dashes span
    // the sum: 46 characters of columns plus 10 of gaps.
    EXPECT_EQ(messagesTableText({note}),
              "Time          Source  Type     Ch  Data         Raw     \n"
              "--------------------------------------------------------\n"
              "12:00:01.250  Keys    Note On  1   C4  vel:100  90 3C 64");

    // With no messages the headings alone set the widths: 23 characters plus 10 of gaps.
    EXPECT_EQ(messagesTableText({}),
              "Time  Source  Type  Ch  Data  Raw\n"
              "---------------------------------");

    // Widths count characters: the arrow of a listened destination is one.
    const auto listened = VoiceMessage::create(kClockStart, 0xC0, 5, 0, "Synth →");
    // Created without a source name, which the table shows as "-".
    const auto clockTick = SystemRealTimeMessage::create(kClockStart, SystemRealTimeType::clock);
    EXPECT_EQ(messagesTableText({listened, clockTick}),
              "Time          Source   Type     Ch  Data       Raw  \n"
              "----------------------------------------------------\n"
              "12:00:00.000  Synth →  Program  1   Program 5  C0 05\n"
              "12:00:00.000  -        Clock    -   Clock      F8   ");
}

TEST_F(MessageFormattingTest, TableTextOfLongSystemExclusivesGrowsWithTheBytesNotWithRowsTimesTheWidestCell) {
    // 200 rows with two 64 KB messages among them: padding every row to the
    // widest Raw cell made 78 MB of this; it is the bytes once, plus the rows.
    const Bytes body(65'533, 0x11);  // with F0, the maker's byte and F7: 64 KB
    std::vector<MessagePtr> messages;
    for (int i = 0; i < 200; ++i) {
        if (i == 50 || i == 150) {
            // The maker's byte comes first in the body; create is given neither F0 nor F7, and
            // they bring the total to 65,536 bytes.
            Bytes big{0x43};
            big.insert(big.end(), body.begin(), body.end());
            messages.push_back(SystemExclusiveMessage::create(kClockStart, std::move(big), true, "Synth"));
        } else {
            messages.push_back(VoiceMessage::create(kClockStart, 0x90, 60, 100, "Keys"));
        }
    }
    const std::string text = messagesTableText(messages);
    // Three characters per byte, two digits and a space, for the two large messages, plus an
    // allowance for the rows.
    EXPECT_LT(text.size(), 2 * 65'536 * 3 + 200 * 160);  // rows of at most 160 characters

    std::vector<std::string> lines;
    // The <= lets the loop take an empty piece after a final newline, so a trailing newline would
    // give 203 lines and fail the count below.
    for (std::size_t at = 0; at <= text.size();) {
        // On the last line find returns npos; min turns it into the text's end, and at then moves
        // past the size and stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Heading and dashes come first, so message i is at lines[i + 2].
    ASSERT_EQ(lines.size(), 202u);
    // The short rows stay aligned with the header, padded as before.
    const std::string& note = lines[2];
    EXPECT_EQ(note.size(), lines[0].size());
    EXPECT_EQ(note.find("90 3C 64"), lines[0].find("Raw"));
    // The long row: its Data cut with an ellipsis within the column, its Raw
    // bytes whole and unpadded at the end of the line.
    const std::string& big = lines[2 + 50];
    const std::size_t data = lines[0].find("Data");
    EXPECT_EQ(big.substr(data, 30), "Yamaha (65536 bytes) F0 43 11 ");
    const std::size_t raw = lines[0].find("Raw");
    // The cut Data cell fills its 64 characters, so its ellipsis begins three bytes before the Raw
    // column. The 16 bytes are 3 for the ellipsis, 2 spaces and 11 of hex.
    EXPECT_EQ(big.substr(raw - 3, 16), "\u2026  F0 43 11 11") << big.substr(0, 200);
    EXPECT_TRUE(big.ends_with("11 11 F7"));
    // The bytes take three characters each, less the space missing after the last one.
    EXPECT_EQ(big.size(), raw + 2 + 65'536 * 3 - 1);  // the ellipsis is one character in three bytes

    // Copy HEX: the bytes alone, a line a message.
    const std::string hex = messagesHexText(messages);
    // The 198 notes take 8 characters each.
    EXPECT_EQ(hex.size(), 198 * 8 + 2 * (65'536 * 3 - 1) + 199);  // and 199 line feeds
    EXPECT_EQ(hex.substr(0, 9), "90 3C 64\n");
    EXPECT_EQ(messagesHexText({}), "");
}

}  // namespace
}  // namespace qv
