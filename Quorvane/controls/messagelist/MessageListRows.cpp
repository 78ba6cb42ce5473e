/*
 * Turns a message into the strings and colour of its list row, and works out the list's
 * measurements and filter entries. makeRow gathers the results of the text, key and colour
 * functions once, so drawing needs no further look at the message. Those functions pick the kind
 * by the message's class and then split voice messages by status byte. The scrollbar's geometry
 * takes the row capacity as an input, so both must describe the same body. The only lasting state
 * is two constant tables, built on first use.
 */
#include "Quorvane/controls/messagelist/MessageListRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/AppPalette.h"
#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/MessageTypeMask.h"
#include "QuorvaneCore/NRPNMessage.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/ValueUpdateMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv::messagelist {
namespace {

ui::Color roleColor(ActivityAccentRole role, double alpha = 1.0) {
    const RGBColor c = rgb(appColor(role));
    return ui::Color::rgb(c.red, c.green, c.blue, alpha);
}

// The dark theme's label, red and blue (the kit's Theme holds the same values).
constexpr ui::Color kLabelColor = ui::Color::white(0.85);
constexpr ui::Color kRedColor = ui::Color::rgb(0xFF / 255.0, 0x45 / 255.0, 0x3A / 255.0);
constexpr ui::Color kBlueColor = ui::Color::rgb(0x0A / 255.0, 0x84 / 255.0, 0xFF / 255.0);

}  // namespace

// The sum of these widths must stay equal to kFirstColumnsWidth, 92 + 100 + 28 + 110 + 86 = 416,
// because the Raw column's start and width are worked out from that constant.
const std::vector<double>& columnWidths() {
    static const std::vector<double> widths{92, kTypeColumnWidth, 28, 110, 86};
    return widths;
}

// The 8 covers the 4 points left of the first column and 4 at the right edge. A layer 700 wide
// gives 700 - 416 - 8 = 276; one 450 wide would give 26 and gets 72.
double rawColumnWidth(double layerWidth) {
    return std::max(72.0, layerWidth - kFirstColumnsWidth - 8);
}

std::string rowChannelText(const Message& message) {
    if (const auto* nrpn = dynamic_cast<const NRPNMessage*>(&message)) return std::to_string(nrpn->channel());
    // The low four bits hold the channel from 0 to 15, shown as 1 to 16: status 0x93 gives "4".
    // The NRPN channel above is printed as it comes, with nothing added.
    if (dynamic_cast<const VoiceMessage*>(&message)) return std::to_string((message.statusByte() & 0x0F) + 1);
    return "-";
}

std::string rowDataText(const Message& message) {
    if (const auto* voice = dynamic_cast<const VoiceMessage*>(&message)) {
        const auto [d1, d2] = voice->dataBytes();
        const std::uint8_t status = message.statusByte();
        // Note off, note on and polyphonic aftertouch share this range because the first data byte
        // is the note number in all three.
        if (status >= 0x80 && status <= 0xAF) return noteNameText(d1);
        if (status >= 0xB0 && status <= 0xBF) return ccDisplayName(d1);
        if (status >= 0xC0 && status <= 0xCF) return "program";
        if (status >= 0xE0 && status <= 0xEF) return "bend";
        // Channel pressure, 0xD0 to 0xDF, ends up here, and its first data byte is the pressure
        // itself.
        return std::to_string(d1);
    }
    if (const auto* nrpn = dynamic_cast<const NRPNMessage*>(&message)) return nrpn->isRPN() ? "RPN" : "NRPN";
    if (dynamic_cast<const SystemExclusiveMessage*>(&message)) return "SysEx";
    if (dynamic_cast<const SystemCommonMessage*>(&message)) return "System";
    if (dynamic_cast<const SystemRealTimeMessage*>(&message)) return "Realtime";
    if (const auto* value = dynamic_cast<const ValueUpdateMessage*>(&message)) return value->sourceName();
    // A kind that matches none of the tests leaves the cell blank.
    return {};
}

std::string rowValueText(const Message& message) {
    if (const auto* voice = dynamic_cast<const VoiceMessage*>(&message)) {
        const auto [d1, d2] = voice->dataBytes();
        const std::uint8_t status = message.statusByte();
        if (status >= 0x80 && status <= 0x9F) return "vel:" + std::to_string(d2);
        if (status >= 0xA0 && status <= 0xAF) return "aft:" + std::to_string(d2);
        if (status >= 0xB0 && status <= 0xBF) return "val:" + std::to_string(d2);
        // A program change carries its number in the first data byte, shown as sent, counting from
        // 0.
        if (status >= 0xC0 && status <= 0xCF) return std::to_string(d1);
        // Joins two seven-bit halves, the second byte being the high one, and moves the centre to
        // 0. Bytes 0 and 64 give 64 * 128 + 0 - 8192 = 0; the ends are -8192 and 8191.
        if (status >= 0xE0 && status <= 0xEF) return std::to_string(d2 * 128 + d1 - 8192);
        return std::to_string(d2);
    }
    if (const auto* nrpn = dynamic_cast<const NRPNMessage*>(&message)) return std::to_string(nrpn->value());
    if (const auto* value = dynamic_cast<const ValueUpdateMessage*>(&message)) {
        char text[64];
        // The size limit matters for very large values, whose text is cut to 63 characters instead
        // of running past the buffer.
        std::snprintf(text, sizeof text, "%.3f", value->value());
        return text;
    }
    return {};
}

ui::Color rowTypeColor(const Message& message) {
    if (const auto* nrpn = dynamic_cast<const NRPNMessage*>(&message))
        return roleColor(nrpn->isRPN() ? ActivityAccentRole::pitchBend : ActivityAccentRole::cc);
    if (const auto* voice = dynamic_cast<const VoiceMessage*>(&message)) {
        const std::uint8_t status = message.statusByte();
        const std::uint8_t d2 = voice->dataBytes()[1];
        // A note on with velocity 0 means note off in MIDI, so 0x95 with a second byte of 0 gets
        // the dimmed note-off colour, while 0x95 with 64 falls through to the next test.
        if (status <= 0x8F || (status <= 0x9F && d2 == 0)) return roleColor(ActivityAccentRole::noteOff, 0.6);
        if (status <= 0x9F) return roleColor(ActivityAccentRole::noteOn);
        // From here on each test gives only an upper bound and relies on the earlier ones having
        // returned. Channel pressure has to be taken here, or the pitch bend test below would
        // claim it.
        if (status <= 0xAF || (status >= 0xD0 && status <= 0xDF)) return roleColor(ActivityAccentRole::aftertouch);
        if (status <= 0xBF) return roleColor(ActivityAccentRole::cc);
        if (status <= 0xCF) return roleColor(ActivityAccentRole::programChange);
        if (status <= 0xEF) return roleColor(ActivityAccentRole::pitchBend);
        return kLabelColor;
    }
    if (dynamic_cast<const SystemExclusiveMessage*>(&message)) return roleColor(ActivityAccentRole::sysEx);
    if (dynamic_cast<const SystemCommonMessage*>(&message)) return roleColor(ActivityAccentRole::systemCommon);
    if (dynamic_cast<const SystemRealTimeMessage*>(&message)) return roleColor(ActivityAccentRole::systemRealTime);
    if (dynamic_cast<const InvalidMessage*>(&message)) return kRedColor.withAlpha(0.5);
    if (dynamic_cast<const ValueUpdateMessage*>(&message)) return kBlueColor;
    return kLabelColor;
}

// Built from the message's content and not its place in the list, so a key still finds its row
// after the rows are rebuilt or shifted. The time goes in as the raw stamp, not as the text the
// row shows.
std::string selectionKey(const Message& message) {
    std::string key = std::to_string(message.timeStamp());
    for (const std::string& part :
         {messageTypeName(message), messageChannelText(message), messageDetailText(message), messageHexText(message)}) {
        key += '|';
        key += part;
    }
    // The separator is added even when there is no endpoint name, so the last field is then empty
    // instead of missing.
    key += '|';
    if (auto name = message.originatingEndpointName()) key.append(*name);
    return key;
}

// The message must not be null. The values follow the field order of Row, and most of them are
// strings, so a swapped pair would still compile and show up in the wrong columns.
Row makeRow(const MessagePtr& message) {
    const Message& m = *message;
    return Row{selectionKey(m),    message,           timestampText(m.timeStamp()),
               messageTypeName(m), rowChannelText(m), rowDataText(m),
               rowValueText(m),    messageHexText(m), rowTypeColor(m)};
}

int visibleRowCapacity(double bodyHeight) {
    // NaN counts as 0 and is then raised to the minimum. A body of 54 leaves 26 under the header,
    // which is one row of 22; a body of 160 leaves 132, which is six.
    const double h = std::max(kMinimumBodyHeight, std::isnan(bodyHeight) ? 0.0 : bodyHeight);
    const double rows = std::floor(std::max(kRowHeight, h - kHeaderHeight) / kRowHeight);
    // A huge body must not overflow the count.
    return static_cast<int>(std::clamp(rows, 1.0, 1e6));
}

std::optional<ScrollbarGeometry> scrollbarGeometry(ui::Size frame, int rowCount, int capacity, double scrollOffset) {
    if (capacity <= 0 || capacity >= rowCount) return std::nullopt;
    const double n = rowCount;
    // The track begins 3 points under the header, at 31, and ends 3 above the bottom, hence 34.
    const double trackHeight = std::max(10.0, frame.height - 34);
    const ui::Rect track{{frame.width - 9, 31}, {6, trackHeight}};
    const double thumbHeight = std::max(24.0, std::min(1.0, capacity / n) * trackHeight);
    // Stays at 0 when the thumb's minimum of 24 is taller than the track, which keeps the thumb at
    // the top.
    const double travel = std::max(0.0, trackHeight - thumbHeight);
    const double f = std::clamp(scrollOffset / std::max(1.0, n - capacity), 0.0, 1.0);
    return ScrollbarGeometry{track, {{track.minX(), 31 + f * travel}, {6, thumbHeight}}, travel};
}

std::string filterIdentifier(const std::string& title) {
    std::string id = "monitor-filter-";
    for (char c : title) {
        if (c == '.') continue;
        // Changes ASCII capitals only, whatever the locale: "Pitch Bend" becomes
        // "monitor-filter-pitch-bend".
        id += c == ' ' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return id;
}

// The order here is the order of the checkboxes. The popover keys its boxes by mask, so two
// entries must not share one.
const std::vector<FilterEntry>& filterEntries() {
    static const std::vector<FilterEntry> entries = [] {
        const std::pair<const char*, MessageTypeMask> table[] = {{"Note On", MessageTypeMask::noteOn},
                                                                 {"Note Off", MessageTypeMask::noteOff},
                                                                 {"CC", MessageTypeMask::control},
                                                                 {"Program", MessageTypeMask::program},
                                                                 {"Aftertouch", MessageTypeMask::aftertouch},
                                                                 {"Pitch Bend", MessageTypeMask::pitchWheel},
                                                                 {"SysEx", MessageTypeMask::systemExclusive},
                                                                 {"Clock", MessageTypeMask::clock},
                                                                 {"Start", MessageTypeMask::start},
                                                                 {"Stop", MessageTypeMask::stop},
                                                                 {"Value", MessageTypeMask::valueUpdate}};
        std::vector<FilterEntry> out;
        for (const auto& [title, mask] : table) out.push_back({title, mask.rawValue(), filterIdentifier(title)});
        return out;
    }();
    return entries;
}

}  // namespace qv::messagelist
