/*
 * Maps a message to the label and value rows of a detail pane and to an accent colour, by its
 * exact class and, for voice messages, its status byte. The two entry points share the class test
 * but keep no state, so the same message and zones give the same rows unless a formatting helper
 * changes its answer. Zone information affects labels alone, never the numbers shown.
 */
#include "Quorvane/monitor/view/MessageDetailFields.h"

#include <cstdio>
#include <typeinfo>

#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/NRPNMessage.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv::monitor::MessageDetailFields {

namespace {

// Kinds are told apart by exact class: a subclass is a kind of its own.
template <typename T>
const T* exactly(const Message& message) {
    // typeid on a reference yields the dynamic type, so a class derived from T gives null here,
    // where dynamic_cast would accept it.
    return typeid(message) == typeid(T) ? static_cast<const T*>(&message) : nullptr;
}

// The byte is passed twice because the formats used here print it in decimal and then in hex: 10
// with "%u (0x%02X)" gives "10 (0x0A)".
std::string formatByte(const char* format, unsigned byte) {
    char text[32];
    std::snprintf(text, sizeof text, format, byte, byte);
    return text;
}

std::string noteText(std::uint8_t note) {
    return noteNameText(note) + "  (" + std::to_string(note) + ")";
}

void appendVoiceRows(const VoiceMessage& voice, const DetailZones& zones, std::vector<FieldRow>& rows) {
    const std::uint8_t status = voice.statusByte();
    const auto [d1, d2] = voice.dataBytes();
    // The low nibble counts channels from 0 and the row from 1, so status 0xB2 shows channel 3.
    rows.push_back({"Channel", std::to_string((status & 0x0F) + 1)});
    // The switch below has no labels for this range, so the data bytes are shown raw and the zone
    // lookup is skipped.
    if (status >= 0xF0) {
        rows.push_back({"Data 1", formatByte("%u (0x%02X)", d1)});
        rows.push_back({"Data 2", formatByte("%u (0x%02X)", d2)});
        return;
    }
    const bool member = isMPEMemberChannel(status & 0x0F, zones);
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
            rows.push_back({"Note", noteText(d1)});
            rows.push_back({"Velocity", std::to_string(d2)});
            break;
        case 0xA0:
            rows.push_back({"Note", noteText(d1)});
            rows.push_back({"Pressure", std::to_string(d2)});
            break;
        case 0xB0:
            rows.push_back({"Controller", ccDisplayName(d1)});
            rows.push_back({"Value", std::to_string(d2)});
            break;
        case 0xC0:
            rows.push_back({"Program", std::to_string(d1)});
            break;
        case 0xD0:
            // Program and channel pressure messages carry one data byte, so d2 is not shown for
            // them.
            rows.push_back({member ? "Press (Z)" : "Pressure", std::to_string(d1)});
            break;
        case 0xE0:
            // Joins two 7-bit halves and moves the centre to 0: d1 = 0, d2 = 64 gives 8192 - 8192
            // = 0, and 127 with 127 gives 16383 - 8192 = 8191.
            rows.push_back({member ? "Slide (X)" : "Bend", std::to_string(d2 * 128 + d1 - 8192)});
            rows.push_back({"LSB / MSB", std::to_string(d1) + " / " + std::to_string(d2)});
            break;
        default:
            break;
    }
}

}  // namespace

// Either zone may be missing on its own, even when the pair is present; a missing zone has no
// members.
bool isMPEMemberChannel(int channel, const DetailZones& zones) {
    if (!zones) return false;
    const auto& [first, second] = *zones;
    if (first && first->isMemberChannel(channel)) return true;
    return second && second->isMemberChannel(channel);
}

std::vector<FieldRow> fieldRows(const Message& message, const DetailZones& zones) {
    std::vector<FieldRow> rows;
    const auto source = message.originatingEndpointName();
    rows.push_back({"Source", source ? std::string(*source) : std::string("\u2014")});

    // The exact class tests exclude one another, so their order does not affect the result. A kind
    // without a branch, such as a real-time message, keeps the source row alone.
    if (const auto* nrpn = exactly<NRPNMessage>(message)) {
        const std::size_t raw = nrpn->rawMessages().size();
        rows.push_back({"Type", nrpn->isRPN() ? "RPN" : "NRPN"});
        rows.push_back({"Channel", std::to_string(nrpn->channel())});
        rows.push_back({"Parameter", std::to_string(nrpn->paramNumber())});
        // The width is inferred from how many raw messages made up the value: three give "7-bit",
        // four give "14-bit".
        rows.push_back({"Value", std::to_string(nrpn->value()) + "  (" + (raw < 4 ? "7-bit" : "14-bit") + ")"});
        rows.push_back({"CC count", std::to_string(raw) + " messages"});
    } else if (const auto* voice = exactly<VoiceMessage>(message)) {
        appendVoiceRows(*voice, zones, rows);
    } else if (const auto* common = exactly<SystemCommonMessage>(message)) {
        // A row appears when its byte is present, so a data byte of 0 is still listed.
        if (const auto b = common->dataByte1()) rows.push_back({"Data 1", formatByte("%u  0x%02X", *b)});
        if (const auto b = common->dataByte2()) rows.push_back({"Data 2", formatByte("%u  0x%02X", *b)});
    }
    return rows;
}

DetailAccent accentColor(const Message& message) {
    if (const auto* voice = exactly<VoiceMessage>(message)) {
        const std::uint8_t status = voice->statusByte();
        // Tested before the nibble switch, whose default would otherwise colour these statuses
        // orange like pitch bend.
        if (status >= 0xF0) return DetailAccent::primary;
        switch (status & 0xF0) {
            case 0x80:
            case 0x90:
                return DetailAccent::green;
            case 0xA0:
            case 0xD0:
                return DetailAccent::cyan;
            case 0xB0:
                return DetailAccent::indigo;
            case 0xC0:
                return DetailAccent::purple;
            default:
                return DetailAccent::orange;
        }
    }
    if (exactly<SystemExclusiveMessage>(message)) return DetailAccent::blue;
    if (exactly<SystemCommonMessage>(message)) return DetailAccent::yellow;
    if (exactly<SystemRealTimeMessage>(message)) return DetailAccent::grey;
    if (exactly<InvalidMessage>(message)) return DetailAccent::red;
    // NRPN messages end up here, as no test above matches their class.
    return DetailAccent::secondary;
}

}  // namespace qv::monitor::MessageDetailFields
