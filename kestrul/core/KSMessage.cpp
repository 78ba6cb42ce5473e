/*
 * Turns raw MIDI bytes into message rows, and rows into the texts and colours that describe them.
 * Packets go through parseInto, which fills status and data bytes; the type, data and hex texts
 * then test first for an assembled NRPN, whose values and raw rows replace the plain bytes.
 * copyText joins the other texts into one line. Controller names also depend on a display mode
 * read from the shared defaults suite.
 */
#include "kestrul/core/KSMessage.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "QuorvaneCore/ChordData.h"
#include "kestrul/core/KSSettings.h"
#include "platform/clock/HostClock.h"
#include "platform/defaults/Defaults.h"

namespace qv::kestrul {
namespace {

// Length of a message, status byte included, by its status byte (not 0xF0).
std::size_t messageLength(std::uint8_t status) {
    // Program change, channel pressure, 0xF1 and 0xF3 carry one data byte. Too long a step here
    // would make the parser swallow the next status byte.
    if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3) return 2;
    switch (status) {
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return 1;
        default:
            return 3;
    }
}

const std::map<int, std::string_view>& ccShortNames() {
    static const std::map<int, std::string_view> names{
        {0, "Bank MSB"},        {1, "Mod Wheel"},  {2, "Breath"},          {4, "Foot"},      {5, "Porta Time"},
        {6, "Data MSB"},        {7, "Volume"},     {8, "Balance"},         {10, "Pan"},      {11, "Expression"},
        {12, "Effect 1"},       {13, "Effect 2"},  {32, "Bank LSB"},       {38, "Data LSB"}, {64, "Sustain"},
        {65, "Portamento"},     {66, "Sostenuto"}, {67, "Soft Pedal"},     {68, "Legato"},   {69, "Hold 2"},
        {71, "Resonance"},      {72, "Release"},   {73, "Attack"},         {74, "Cutoff"},   {91, "Reverb"},
        {92, "Tremolo"},        {93, "Chorus"},    {94, "Detune"},         {95, "Phaser"},   {96, "Data Inc"},
        {97, "Data Dec"},       {98, "NRPN LSB"},  {99, "NRPN MSB"},       {100, "RPN LSB"}, {101, "RPN MSB"},
        {120, "All Sound Off"}, {121, "Reset CC"}, {123, "All Notes Off"}, {126, "Mono On"}, {127, "Poly On"},
    };
    return names;
}

// Holds only names that mode 1 puts ahead of the short ones: 74 is Brightness here and Cutoff
// there, while 7 is missing here and falls back to Volume.
const std::map<int, std::string_view>& ccStandardNames() {
    static const std::map<int, std::string_view> names{
        {70, "Sound Variation"}, {71, "Timbre/Harmonic"}, {72, "Release Time"}, {73, "Attack Time"},
        {74, "Brightness"},      {75, "Decay Time"},      {76, "Vibrato Rate"}, {77, "Vibrato Depth"},
        {78, "Vibrato Delay"},   {79, "Sound Ctrl 10"},
    };
    return names;
}

// Surplus arguments are ignored by snprintf, so one helper serves formats of one, two and three
// bytes.
std::string hex(const char* format, int a, int b = 0, int c = 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// A note-on with velocity 0 counts as a note-off, as the MIDI convention has it.
bool isNoteOff(const KSMessage& m) {
    return (m.s0 & 0xF0) == 0x80 || ((m.s0 & 0xF0) == 0x90 && m.d2 == 0);
}

}  // namespace

KSMessage KSMessage::make(std::string src, std::uint8_t s0, std::uint8_t d1, std::uint8_t d2) {
    KSMessage m;
    m.id = UUID::random();
    m.ts = clock::wallClockNow();
    m.src = std::move(src);
    m.s0 = s0;
    m.d1 = d1;
    m.d2 = d2;
    return m;
}

std::vector<KSMessage> KSMessage::parse(std::span<const std::uint8_t> bytes, const std::string& src) {
    std::vector<KSMessage> rows;
    parseInto(bytes, src, rows);
    return rows;
}

// No running status: data bytes where a status byte is expected are dropped.
// Bytes after a status byte are its data bytes as they stand, real-time bytes
// included; a byte past the end of the packet reads 0. System exclusive keeps
// only its status and runs to the next F7 or the end of the packet.
void KSMessage::parseInto(std::span<const std::uint8_t> bytes, const std::string& src, std::vector<KSMessage>& out) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // One clock reading for the whole packet: its rows share a timestamp, and only their place in
    // the vector tells their order.
    const double now = clock::wallClockNow();
    auto emit = [&](std::uint8_t s0, std::uint8_t d1, std::uint8_t d2) {
        KSMessage& m = out.emplace_back();
        m.id = UUID::random();
        m.ts = now;
        m.src = src;
        m.s0 = s0;
        m.d1 = d1;
        m.d2 = d2;
    };
    while (i < n) {
        const std::uint8_t status = bytes[i];
        if (status < 0x80) {
            ++i;
            continue;
        }
        if (status == 0xF0) {
            // For F0 7E F7 90 3C 64 the scan stops at index 2 and parsing resumes at 3 with the
            // note-on. With no F7, end reaches n and the packet is finished.
            std::size_t end = i + 1;
            while (end < n && bytes[end] != 0xF7) ++end;
            emit(0xF0, 0, 0);
            i = end < n ? end + 1 : n;
            continue;
        }
        const std::size_t length = messageLength(status);
        // Both tests are needed: length keeps a following message out of a short one, and the
        // bounds keep the read inside the packet. A packet ending in 90 3C gives d1 = 0x3C and d2
        // = 0.
        const std::uint8_t d1 = (length > 1 && i + 1 < n) ? bytes[i + 1] : 0;
        const std::uint8_t d2 = (length > 2 && i + 2 < n) ? bytes[i + 2] : 0;
        emit(status, d1, d2);
        i += length;
    }
}

std::string typeName(const KSMessage& m) {
    if (m.nrpn) return "NRPN";
    const std::uint8_t s = m.s0;
    if (s >= 0x80 && s <= 0xEF) {
        switch (s & 0xF0) {
            case 0x80:
                return "Note Off";
            case 0x90:
                return m.d2 > 0 ? "Note On" : "Note Off";
            case 0xA0:
                return "Aftertouch";
            case 0xB0:
                return "Control";
            case 0xC0:
                return "Program";
            case 0xD0:
                return "Ch Pressure";
            default:
                return "Pitch Wheel";
        }
    }
    switch (s) {
        case 0xF0:
            return "SysEx";
        case 0xF2:
            return "Song Pos";
        case 0xF3:
            return "Song Sel";
        case 0xF6:
            return "Tune Req";
        case 0xF8:
            return "Clock";
        case 0xFA:
            return "Start";
        case 0xFB:
            return "Continue";
        case 0xFC:
            return "Stop";
        case 0xFE:
            return "Act.Sense";
        case 0xFF:
            return "Reset";
        default:
            return hex("0x%02X", s);
    }
}

std::string dataText(const KSMessage& m) {
    if (m.nrpn) return "P" + std::to_string(m.nrpn->paramNumber) + "  Val " + std::to_string(m.nrpn->value);
    switch (m.s0 & 0xF0) {
        case 0x80:
        case 0x90:
            return noteName(m.d1) + "  Vel " + std::to_string(m.d2);
        case 0xA0:
            return noteName(m.d1) + "  " + std::to_string(m.d2);
        case 0xB0:
            return ccName(m.d1, true) + "  Val " + std::to_string(m.d2);
        case 0xC0:
            return "Pgm " + std::to_string(m.d1);
        case 0xD0:
            return std::to_string(m.d1);
        case 0xE0: {
            // 14 bits, low 7 first, shifted so that the centre is 0: 00 40 gives 0 + 128 * 64 -
            // 8192 = 0, 7F 7F gives +8191 and 00 00 gives -8192. Zero carries no sign.
            const int value = m.d1 + 128 * m.d2 - 8192;
            return (value > 0 ? "+" : "") + std::to_string(value);
        }
        default:
            return hexText(m);  // 0xF0 and above; rows below 0x80 are never made
    }
}

std::string hexText(const KSMessage& m) {
    if (m.nrpn) {
        std::string out;
        // An assembled row shows the bytes it was built from: controllers 99 and 98 with values 1
        // and 2 on channel 1 read "B0 63 01 | B0 62 02".
        for (const auto& raw : m.nrpn->rawMessages) {
            if (!out.empty()) out += " | ";
            out += hexText(raw);
        }
        return out;
    }
    if (m.s0 >= 0xC0 && m.s0 <= 0xDF) return hex("%02X %02X", m.s0, m.d1);
    if (m.s0 < 0xF8) return hex("%02X %02X %02X", m.s0, m.d1, m.d2);
    return hex("%02X", m.s0);
}

std::string formatTimestamp(double unixSeconds) {
    // Converting NaN or infinity to time_t would be undefined, so such a time counts as 0.
    if (!std::isfinite(unixSeconds)) unixSeconds = 0;
    const double whole = std::floor(unixSeconds);
    auto millis = static_cast<int>((unixSeconds - whole) * 1000.0);
    // floor keeps the fraction non-negative: -0.25 becomes second -1 and 750 ms. A tiny negative
    // such as -1e-20 leaves a fraction that rounds to 1.0, hence 1000, which would need four
    // digits.
    if (millis > 999) millis = 999;
    const auto t = static_cast<std::time_t>(whole);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return "00:00:00.000";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
    return buffer;
}

std::string copyText(const KSMessage& m) {
    // The low nibble counts channels from 0, so 0x93 is shown as 4; system messages have no
    // channel.
    const std::string channel = (m.s0 >= 0x80 && m.s0 <= 0xEF) ? std::to_string((m.s0 & 0x0F) + 1) : "-";
    return formatTimestamp(m.ts) + '\t' + m.src + '\t' + typeName(m) + '\t' + channel + '\t' + dataText(m) + '\t' +
           hexText(m);
}

std::string noteName(int note) {
    return ChordData::noteName(note);
}

int ccNameDisplayMode(Defaults& defaults) {
    // A stat of the suite's file; it is parsed again only when the application replaced it.
    defaults.checkForExternalChanges();
    const auto mode = defaults.integer("ccNameDisplayMode");
    return mode ? static_cast<int>(*mode) : 0;
}

// Opens the suite on each call; a caller naming many controllers can read the mode once and use
// the overload that takes it.
std::string ccName(int cc, bool withNumber) {
    auto defaults = KSSettings::openSharedSuite();
    return ccName(cc, withNumber, defaults ? ccNameDisplayMode(*defaults) : 0);
}

// Mode 1 prefers standard names and falls back to short ones, mode 2 shows numbers only, other
// modes use short names. Controller 74 gives Cutoff in mode 0, Brightness in mode 1 and "CC 74" in
// mode 2. A controller without a name shows its number whatever withNumber says.
std::string ccName(int cc, bool withNumber, int mode) {
    std::optional<std::string_view> name;
    if (mode == 1) {
        if (auto it = ccStandardNames().find(cc); it != ccStandardNames().end()) name = it->second;
    }
    if (mode != 2 && !name) {
        if (auto it = ccShortNames().find(cc); it != ccShortNames().end()) name = it->second;
    }
    if (!name) return "CC " + std::to_string(cc);
    if (!withNumber) return std::string(*name);
    return "CC " + std::to_string(cc) + " (" + std::string(*name) + ")";
}

RGBColor messageTypeColor(const KSMessage& m) {
    const std::uint8_t s = m.s0;
    if (s < 0x80) return kLabelColorMarker;
    // Settled before the switch, so 0x90 there means a velocity above 0, and 0x80 never reaches
    // the default branch, which would take it for a system message.
    if (isNoteOff(m)) {
        RGBColor c = rgb(appColor(ActivityAccentRole::noteOff));
        c.alpha = 0.6;
        return c;
    }
    ActivityAccentRole role;
    switch (s & 0xF0) {
        case 0x90:
            role = ActivityAccentRole::noteOn;
            break;
        case 0xA0:
            role = ActivityAccentRole::aftertouch;
            break;
        case 0xB0:
            role = ActivityAccentRole::cc;
            break;
        case 0xC0:
            role = ActivityAccentRole::programChange;
            break;
        case 0xD0:
            role = ActivityAccentRole::aftertouch;
            break;
        case 0xE0:
            role = ActivityAccentRole::pitchBend;
            break;
        default:
            // Only 0xF0 and above arrive here: 0xF0 itself, then 0xF1 to 0xF7 as common, then 0xF8
            // to 0xFF as real-time.
            role = s == 0xF0  ? ActivityAccentRole::sysEx
                   : s < 0xF8 ? ActivityAccentRole::systemCommon
                              : ActivityAccentRole::systemRealTime;
    }
    return rgb(appColor(role));
}

}  // namespace qv::kestrul
