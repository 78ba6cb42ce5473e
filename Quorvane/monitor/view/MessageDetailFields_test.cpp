/*
 * Checks the rows and accent colours produced for sample messages, without a display. A table
 * pairs each message and zone setting with the complete list of rows expected, so a missing, extra
 * or reordered row fails as surely as a wrong value. Two small factories build the voice and NRPN
 * samples, and the colour test goes through the kinds one by one.
 */
#include "Quorvane/monitor/view/MessageDetailFields.h"

#include <gtest/gtest.h>

#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/Messages.h"

namespace qv::monitor {
namespace {

using Rows = std::vector<FieldRow>;

// The last argument is the endpoint name, which is why the expected rows begin with the source
// "Keys".
std::shared_ptr<const VoiceMessage> voice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    return VoiceMessage::create(1, status, d1, d2, "Keys");
}

// rawCount must not exceed 4, the length of ccs. Parameter 645 and value 700 are passed in
// directly and not worked out from the raw messages, so the cases built here differ in nothing but
// the raw count, which decides between "7-bit" and "14-bit".
MessagePtr nrpnOf(std::size_t rawCount) {
    std::vector<std::shared_ptr<const VoiceMessage>> raw;
    const std::uint8_t ccs[] = {99, 98, 6, 38};
    for (std::size_t i = 0; i < rawCount; ++i) raw.push_back(voice(0xB2, ccs[i], 5));
    return NRPNMessage::create(3, 645, 700, std::move(raw), false, 1, "Keys");
}

// The cases below rely on 0-based channel 0 being outside this zone's members and on channels 1
// and 3 being inside.
const MPEZone kLower15{MPEZoneType::lower, 15, 48};

TEST(MessageDetailFields, RowsPerKind) {
    struct Case {
        const char* what;
        MessagePtr message;
        DetailZones zones;
        Rows rows;
    };
    // The second zone is left empty here; the case with the zone given second swaps the two, so
    // both halves of the lookup are exercised.
    const DetailZones lowerZone = std::make_pair(std::optional<MPEZone>(kLower15), std::optional<MPEZone>());
    // The three bend cases pin the centre and both ends of the range: 0, -8192 and 8191. The
    // pressure cases send the same data byte on a member channel, on the master channel and
    // without zones, so the change of label can come from the zone lookup alone.
    const std::vector<Case> cases{
        {"NRPN from three raw messages is 7-bit",
         nrpnOf(3),
         {},
         {{"Source", "Keys"},
          {"Type", "NRPN"},
          {"Channel", "3"},
          {"Parameter", "645"},
          {"Value", "700  (7-bit)"},
          {"CC count", "3 messages"}}},
        {"NRPN from four is 14-bit",
         nrpnOf(4),
         {},
         {{"Source", "Keys"},
          {"Type", "NRPN"},
          {"Channel", "3"},
          {"Parameter", "645"},
          {"Value", "700  (14-bit)"},
          {"CC count", "4 messages"}}},
        {"note on with velocity 0",
         voice(0x90, 60, 0),
         {},
         {{"Source", "Keys"}, {"Channel", "1"}, {"Note", noteNameText(60) + "  (60)"}, {"Velocity", "0"}}},
        {"bend centre",
         voice(0xE0, 0, 64),
         {},
         {{"Source", "Keys"}, {"Channel", "1"}, {"Bend", "0"}, {"LSB / MSB", "0 / 64"}}},
        {"bend full down",
         voice(0xE0, 0, 0),
         {},
         {{"Source", "Keys"}, {"Channel", "1"}, {"Bend", "-8192"}, {"LSB / MSB", "0 / 0"}}},
        {"bend full up",
         voice(0xE0, 127, 127),
         {},
         {{"Source", "Keys"}, {"Channel", "1"}, {"Bend", "8191"}, {"LSB / MSB", "127 / 127"}}},
        {"pressure on a member channel",
         voice(0xD1, 40, 0),
         lowerZone,
         {{"Source", "Keys"}, {"Channel", "2"}, {"Press (Z)", "40"}}},
        {"pressure on the master channel",
         voice(0xD0, 40, 0),
         lowerZone,
         {{"Source", "Keys"}, {"Channel", "1"}, {"Pressure", "40"}}},
        {"pressure without zones", voice(0xD1, 40, 0), {}, {{"Source", "Keys"}, {"Channel", "2"}, {"Pressure", "40"}}},
        {"bend on a member channel (zone given second)",
         voice(0xE3, 0, 64),
         std::make_pair(std::optional<MPEZone>(), std::optional<MPEZone>(kLower15)),
         {{"Source", "Keys"}, {"Channel", "4"}, {"Slide (X)", "0"}, {"LSB / MSB", "0 / 64"}}},
        {"program as stored", voice(0xC5, 0, 0), {}, {{"Source", "Keys"}, {"Channel", "6"}, {"Program", "0"}}},
        {"poly aftertouch",
         voice(0xA0, 61, 9),
         {},
         {{"Source", "Keys"}, {"Channel", "1"}, {"Note", noteNameText(61) + "  (61)"}, {"Pressure", "9"}}},
        {"system common with only data 1",
         SystemCommonMessage::create(1, 0xF3, SystemCommonType::songSelect, 10, std::nullopt, "Keys"),
         {},
         {{"Source", "Keys"}, {"Data 1", "10  0x0A"}}},
        {"system common with no data",
         SystemCommonMessage::create(1, 0xF6, SystemCommonType::tuneRequest, std::nullopt, std::nullopt, "Keys"),
         {},
         {{"Source", "Keys"}}},
        {"no endpoint name",
         SystemRealTimeMessage::create(1, SystemRealTimeType::clock, {}),
         {},
         {{"Source", "\u2014"}}},
    };
    for (const auto& c : cases) {
        // Whole vectors are compared, and the case's description is added to the failure message
        // to tell the table entries apart.
        EXPECT_EQ(MessageDetailFields::fieldRows(*c.message, c.zones), c.rows) << c.what;
    }
    // The type name treats a note on with velocity 0 as a note off, while the rows in the table
    // above still show the velocity as 0.
    EXPECT_EQ(messageTypeName(*voice(0x90, 60, 0)), "Note Off");
    // Controllers keep their label on a member channel.
    EXPECT_EQ(MessageDetailFields::fieldRows(*voice(0xB1, 74, 3), lowerZone)[2].label, "Controller");
}

TEST(MessageDetailFields, AccentByExactClass) {
    // The data bytes are the same throughout the voice samples, so the status nibble is what
    // selects the colour. Notes get green, and both kinds of pressure share cyan.
    EXPECT_EQ(MessageDetailFields::accentColor(*voice(0x80, 1, 1)), DetailAccent::green);
    EXPECT_EQ(MessageDetailFields::accentColor(*voice(0xA0, 1, 1)), DetailAccent::cyan);
    EXPECT_EQ(MessageDetailFields::accentColor(*voice(0xD0, 1, 1)), DetailAccent::cyan);
    EXPECT_EQ(MessageDetailFields::accentColor(*voice(0xB0, 1, 1)), DetailAccent::indigo);
    EXPECT_EQ(MessageDetailFields::accentColor(*voice(0xC0, 1, 1)), DetailAccent::purple);
    EXPECT_EQ(MessageDetailFields::accentColor(*voice(0xE0, 1, 1)), DetailAccent::orange);
    EXPECT_EQ(MessageDetailFields::accentColor(*SystemExclusiveMessage::create(1, {1, 2}, true)), DetailAccent::blue);
    EXPECT_EQ(MessageDetailFields::accentColor(*InvalidMessage::create(1, {0xF4})), DetailAccent::red);
    EXPECT_EQ(MessageDetailFields::accentColor(*SystemRealTimeMessage::create(1, SystemRealTimeType::start, {})),
              DetailAccent::grey);
    // An NRPN message is built from voice messages but has a class of its own, so it gets the
    // fallback colour and not the indigo of a controller.
    EXPECT_EQ(MessageDetailFields::accentColor(*nrpnOf(3)), DetailAccent::secondary);
}

}  // namespace
}  // namespace qv::monitor
