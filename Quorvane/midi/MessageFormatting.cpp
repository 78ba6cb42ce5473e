/*
 * Turns MIDI messages into display text: time, type, channel, detail and hex, plus whole lists as
 * an aligned table or as lines of hex. The per-message functions test for the exact class of a
 * message and then format its bytes or fields, with a fallback for kinds they do not handle. The
 * table builder runs them twice for each message, first to measure and then to write. Controller
 * names follow a user setting that is read on each call, and timestamps share a locked cache of
 * the last second converted.
 */
#include "Quorvane/midi/MessageFormatting.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "QuorvaneCore/ChordData.h"
#include "QuorvaneCore/Messages.h"
#include "platform/defaults/Defaults.h"

namespace qv {

namespace {

using NameTable = std::array<const char*, 128>;

// Spreads sparse pairs over 128 slots. Slots not listed stay null, which lookup passes on as "no
// name". Numbers must be 0 to 127, as the index is not checked, and a number listed twice takes
// the later name.
NameTable makeTable(std::initializer_list<std::pair<int, const char*>> entries) {
    NameTable table{};
    for (const auto& [number, name] : entries) table[static_cast<std::size_t>(number)] = name;
    return table;
}

// The names for mode 0, and the fallback in mode 1 for controllers the standard table lacks. The
// table is built on the first call, once even if several threads arrive together, and then kept.
const NameTable& commonControllerNames() {
    static const NameTable table = makeTable({
        {0, "Bank Select MSB"},
        {1, "Modulation"},
        {2, "Breath"},
        {4, "Foot Controller"},
        {5, "Portamento Time"},
        {6, "Data Entry MSB"},
        {7, "Volume"},
        {8, "Balance"},
        {10, "Pan"},
        {11, "Expression"},
        {12, "Effect 1"},
        {13, "Effect 2"},
        {32, "Bank Select LSB"},
        {33, "Mod Wheel LSB"},
        {38, "Data Entry LSB"},
        {64, "Sustain"},
        {65, "Portamento"},
        {66, "Sostenuto"},
        {67, "Soft Pedal"},
        {68, "Legato"},
        {69, "Hold 2"},
        {70, "Sound Variation"},
        {71, "Resonance"},
        {72, "Release"},
        {73, "Attack"},
        {74, "Cutoff"},
        {75, "Sound 6"},
        {76, "Sound 7"},
        {77, "Sound 8"},
        {78, "Sound 9"},
        {79, "Sound 10"},
        {80, "GP 5"},
        {81, "GP 6"},
        {82, "GP 7"},
        {83, "GP 8"},
        {84, "Portamento Control"},
        {91, "Reverb"},
        {92, "Tremolo"},
        {93, "Chorus"},
        {94, "Detune"},
        {95, "Phaser"},
        {96, "Data Increment"},
        {97, "Data Decrement"},
        {98, "NRPN LSB"},
        {99, "NRPN MSB"},
        {100, "RPN LSB"},
        {101, "RPN MSB"},
        {120, "All Sound Off"},
        {121, "Reset All Controllers"},
        {122, "Local Control"},
        {123, "All Notes Off"},
        {124, "Omni Off"},
        {125, "Omni On"},
        {126, "Mono On"},
        {127, "Poly On"},
    });
    return table;
}

// Covers 70 to 79 only. These names replace the common ones in mode 1: 74 is "Brightness" here and
// "Cutoff" there.
const NameTable& standardControllerNames() {
    static const NameTable table = makeTable({
        {70, "Sound Variation"},
        {71, "Timbre/Harmonic"},
        {72, "Release Time"},
        {73, "Attack Time"},
        {74, "Brightness"},
        {75, "Decay Time"},
        {76, "Vibrato Rate"},
        {77, "Vibrato Depth"},
        {78, "Vibrato Delay"},
        {79, "Sound Ctrl 10"},
    });
    return table;
}

// Keyed by the ID byte that sysExManufacturerName takes from index 1. An ID with no entry, such as
// 0x0C, is shown in hex instead.
const NameTable& oneByteManufacturerNames() {
    static const NameTable table = makeTable({
        {0x01, "Sequential"},
        {0x02, "IDP"},
        {0x03, "Voyetra/Octave-Plateau"},
        {0x04, "Moog"},
        {0x05, "Passport Designs"},
        {0x06, "Lexicon"},
        {0x07, "Kurzweil"},
        {0x08, "Fender"},
        {0x09, "Gulbransen"},
        {0x0A, "AKG Acoustics"},
        {0x0B, "Voyce Music"},
        {0x0E, "Alesis"},
        {0x10, "Oberheim"},
        {0x11, "PAIA"},
        {0x12, "Simmons"},
        {0x13, "DigiDesign"},
        {0x14, "Fairlight"},
        {0x18, "Emu"},
        {0x1C, "Eventide"},
        {0x1F, "Ensoniq"},
        {0x22, "Synthaxe"},
        {0x24, "Hohner"},
        {0x29, "PPG"},
        {0x2F, "Elka"},
        {0x33, "Clavia (Nord)"},
        {0x36, "Cheetah"},
        {0x3E, "Waldorf"},
        {0x40, "Kawai"},
        {0x41, "Roland"},
        {0x42, "Korg"},
        {0x43, "Yamaha"},
        {0x44, "Casio"},
        {0x47, "Akai"},
        {0x48, "Victor"},
        {0x4B, "Fujitsu"},
        {0x4C, "Sony"},
        {0x4E, "Teac"},
        {0x51, "Fostex"},
        {0x52, "Zoom"},
        {0x56, "Suzuki"},
        {0x57, "Fuji Sound"},
        {0x7D, "Non-Commercial"},
        {0x7E, "Non-Real Time"},
        {0x7F, "Real Time"},
    });
    return table;
}

// An ID that begins with 0, stored with that zero so that it compares directly with three bytes of
// the message.
struct ThreeByteName {
    std::array<std::uint8_t, 3> id;
    const char* name;
};

// The array size must equal the number of entries. A larger one would add an entry with ID 00 00
// 00 and a null name, which a message carrying those bytes would match.
constexpr std::array<ThreeByteName, 38> kThreeByteManufacturerNames = {{
    {{0x00, 0x00, 0x01}, "Time Warner"},
    {{0x00, 0x00, 0x07}, "Digital Music Corp"},
    {{0x00, 0x00, 0x09}, "New England Digital"},
    {{0x00, 0x00, 0x0E}, "Alesis"},
    {{0x00, 0x00, 0x15}, "KAT"},
    {{0x00, 0x00, 0x16}, "Opcode"},
    {{0x00, 0x00, 0x1A}, "Allen & Heath Brenell"},
    {{0x00, 0x00, 0x1B}, "Peavey"},
    {{0x00, 0x00, 0x1C}, "360 Systems"},
    {{0x00, 0x00, 0x1F}, "Zeta Systems"},
    {{0x00, 0x00, 0x20}, "Axxes"},
    {{0x00, 0x00, 0x33}, "Mark of the Unicorn"},
    {{0x00, 0x00, 0x3B}, "MOTU (alt)"},
    {{0x00, 0x00, 0x41}, "Microsoft"},
    {{0x00, 0x00, 0x4D}, "Studio Electronics"},
    {{0x00, 0x00, 0x56}, "Novation"},
    {{0x00, 0x00, 0x7F}, "Education Use"},
    {{0x00, 0x01, 0x05}, "M-Audio"},
    {{0x00, 0x01, 0x31}, "Focusrite/Novation"},
    {{0x00, 0x01, 0x72}, "Kilpatrick Audio"},
    {{0x00, 0x02, 0x14}, "Intellijel"},
    {{0x00, 0x02, 0x1F}, "Arturia"},
    {{0x00, 0x20, 0x13}, "Digidesign (Avid)"},
    {{0x00, 0x20, 0x1A}, "Fatar/Studiologic"},
    {{0x00, 0x20, 0x1F}, "TC Electronic"},
    {{0x00, 0x20, 0x29}, "Novation"},
    {{0x00, 0x20, 0x32}, "Behringer"},
    {{0x00, 0x20, 0x33}, "Access Music"},
    {{0x00, 0x20, 0x3C}, "Elektron"},
    {{0x00, 0x20, 0x6B}, "Arturia"},
    {{0x00, 0x20, 0x76}, "Ableton"},
    {{0x00, 0x21, 0x02}, "Mutable Instruments"},
    {{0x00, 0x21, 0x09}, "Native Instruments"},
    {{0x00, 0x21, 0x1A}, "IK Multimedia"},
    {{0x00, 0x21, 0x23}, "Teenage Engineering"},
    {{0x00, 0x21, 0x27}, "Expert Sleepers"},
    {{0x00, 0x21, 0x45}, "Modal Electronics"},
    {{0x00, 0x21, 0x61}, "ASM (Ashun Sound Machines)"},
}};

// Null means no name, both for an unlisted number and for 128 and above, so callers can pass a raw
// byte without a range check.
const char* lookup(const NameTable& table, std::uint8_t number) {
    return number < 128 ? table[number] : nullptr;
}

std::string hexByte(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // High nibble first: 0x3C gives "3C".
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

void appendHex(std::string& out, std::uint8_t byte) {
    if (!out.empty()) out += ' ';
    out += hexByte(byte);
}

std::string joinedHex(ByteSpan bytes) {
    std::string out;
    // Two digits and a space for each byte, at most one character more than needed, so the loop
    // does not reallocate.
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) appendHex(out, b);
    return out;
}

std::string hexPrefixed(std::uint8_t byte) {
    return "0x" + hexByte(byte);
}

// Reads the shared suite, or the standard defaults when that suite cannot be had; a suite that
// merely lacks the key does not lead to the standard one. An absent value, or one other than 1 and
// 2, gives 0. The value is compared before it is narrowed to int, so a huge number cannot turn
// into a valid mode.
int ccNameDisplayMode() {
    auto suite = Defaults::suite(kSharedDefaultsSuite);
    if (!suite) suite = Defaults::standard();
    const auto mode = suite ? suite->integer(kCCNameDisplayModeKey) : std::nullopt;
    return mode && (*mode == 1 || *mode == 2) ? static_cast<int>(*mode) : 0;
}

const char* realTimeName(SystemRealTimeType type) {
    switch (type) {
        case SystemRealTimeType::clock:
            return "Clock";
        case SystemRealTimeType::start:
            return "Start";
        case SystemRealTimeType::continueMsg:
            return "Continue";
        case SystemRealTimeType::stop:
            return "Stop";
        case SystemRealTimeType::activeSense:
            return "Active Sense";
        case SystemRealTimeType::systemReset:
            return "System Reset";
    }
    // Reached only by a value that is none of the enumerators. With no default label above,
    // compilers can warn when a new enumerator has no case.
    return "Unknown";
}

const char* systemCommonName(SystemCommonType type) {
    switch (type) {
        case SystemCommonType::timeCode:
            return "Time Code";
        case SystemCommonType::songPositionPointer:
            return "Song Position";
        case SystemCommonType::songSelect:
            return "Song Select";
        case SystemCommonType::tuneRequest:
            return "Tune Request";
    }
    return "Unknown";
}

// Characters, not bytes: endpoint names may hold non-ASCII text (the " →" of listened destinations).
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    // UTF-8 continuation bytes look like 10xxxxxx and are not counted, so the arrow, three bytes
    // long, counts as 1. This counts code points: a combining mark counts separately from its
    // letter.
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void appendPadded(std::string& line, const std::string& cell, std::size_t width) {
    line += cell;
    const std::size_t n = characterCount(cell);
    // Without this test a cell wider than the column would wrap the unsigned subtraction and ask
    // for an enormous pad.
    if (n < width) line.append(width - n, ' ');
}

// Matches the dynamic type itself and not classes derived from it, so a new subclass needs its own
// branch in the functions below. The typeid test is also what makes the static_cast valid.
template <typename T>
const T* exactly(const Message& message) {
    return typeid(message) == typeid(T) ? static_cast<const T*>(&message) : nullptr;
}

}  // namespace

std::vector<std::string> hexByteStrings(ByteSpan bytes) {
    std::vector<std::string> out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) out.push_back(hexByte(b));
    return out;
}

std::string noteNameText(std::uint8_t note) {
    return ChordData::noteName(note);
}

// Mode 2 shows the number alone, mode 1 tries the standard names before the common ones, and mode
// 0 uses the common ones. Controller 74 gives "CC 74 (Cutoff)" in mode 0, "CC 74 (Brightness)" in
// mode 1 and "CC 74" in mode 2. Controller 3 is in neither table and stays "CC 3".
std::string ccDisplayName(std::uint8_t controller) {
    const int mode = ccNameDisplayMode();
    std::string label = "CC " + std::to_string(controller);
    if (mode == 2) return label;
    const char* name = nullptr;
    if (mode == 1) name = lookup(standardControllerNames(), controller);
    if (!name) name = lookup(commonControllerNames(), controller);
    if (name) {
        label += " (";
        label += name;
        label += ')';
    }
    return label;
}

// Scales host ticks to seconds by the timebase ratio, adds bootWallClock() and prints local time
// as HH:MM:SS.mmm. Milliseconds are cut, not rounded: a remainder of 999,999 microseconds shows
// .999 and does not carry into the next second.
std::string timestampText(clock::HostTime hostTime) {
    static constexpr clock::Timebase kTimebase = clock::timebase();
    const double seconds =
        clock::bootWallClock() + static_cast<double>(hostTime) * kTimebase.numer / kTimebase.denom / 1'000'000'000.0;
    // Whole microseconds first, so that 0.250 held as 0.2499999 still shows 250.
    const double micros = std::round(seconds * 1e6);
    // Must come before the cast, because converting a NaN, an infinity or a value beyond int64 is
    // undefined. 9.0e18 is a little below the int64 limit of about 9.22e18.
    if (!std::isfinite(micros) || std::abs(micros) > 9.0e18) return "00:00:00.000";
    const auto totalMicros = static_cast<std::int64_t>(micros);
    std::int64_t wholeSeconds = totalMicros / 1'000'000;
    std::int64_t remainder = totalMicros % 1'000'000;
    // Division truncates toward zero, so a time before the epoch has to be floored. -250,000
    // microseconds gives second 0 and remainder -250,000, corrected to second -1 and 750,000.
    if (remainder < 0) {
        remainder += 1'000'000;
        --wholeSeconds;
    }
    std::string out;
    {
        // tzset picks up a changed TZ; it and the conversion share process-wide
        // state. Without TZ it reads the system's zone file on every call,
        // and a table formats a timestamp for every row it paints: it runs
        // when TZ changes, and otherwise at most once a second.
        static std::mutex formatterLock;
        static std::optional<std::string> zone;
        static std::optional<std::chrono::steady_clock::time_point> zoneRead;
        // A stream's messages come a thousand to a second: the clock text of
        // the last second converted serves until the zone is read again.
        static std::optional<std::int64_t> clockSecond;
        static char clockText[32];
        std::lock_guard lock(formatterLock);
        const char* tz = std::getenv("TZ");
        const auto now = std::chrono::steady_clock::now();
        // Rereads the zone on the first call, after a second, or when TZ was changed, newly set or
        // unset. A zone without a value differs from every tz text, which covers the newly set
        // case. The steady clock keeps the interval right when the wall clock is adjusted.
        if (!zoneRead || now - *zoneRead >= std::chrono::seconds(1) || (tz ? zone != tz : zone.has_value())) {
            ::tzset();
            zoneRead = now;
            zone = tz ? std::optional<std::string>(tz) : std::nullopt;
            // The kept text was converted under the old zone, so it has to go even if the next
            // message falls in the same second.
            clockSecond.reset();
        }
        // An empty clockSecond is unequal to every number, so the first call and the one after a
        // reset convert. Only one second is kept: messages that alternate between two seconds
        // convert each time.
        if (clockSecond != wholeSeconds) {
            const auto t = static_cast<std::time_t>(wholeSeconds);
            std::tm local{};
            ::localtime_r(&t, &local);
            std::snprintf(clockText, sizeof clockText, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
            clockSecond = wholeSeconds;
        }
        // Copied while the lock is held, since the next caller may overwrite clockText.
        out = clockText;
    }
    // The milliseconds, as "%03d" writes 0 to 999.
    const int millis = static_cast<int>(remainder / 1000);
    out += '.';
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    return out;
}

// raw includes the status byte, so the ID starts at index 1. A non-zero byte there is a whole ID;
// a zero means two more bytes follow, and a message too short to hold them is "Unknown". IDs in
// neither table are written as hex, all three bytes for the long form.
std::string sysExManufacturerName(ByteSpan raw) {
    if (raw.size() < 2) return "Unknown";
    if (raw[1] != 0) {
        const char* name = lookup(oneByteManufacturerNames(), raw[1]);
        return name ? name : hexPrefixed(raw[1]);
    }
    if (raw.size() < 4) return "Unknown";
    const std::array<std::uint8_t, 3> id = {raw[1], raw[2], raw[3]};
    for (const auto& entry : kThreeByteManufacturerNames) {
        if (entry.id == id) return entry.name;
    }
    return hexPrefixed(id[0]) + ' ' + hexPrefixed(id[1]) + ' ' + hexPrefixed(id[2]);
}

std::string messageTypeName(const Message& message) {
    if (const auto* m = exactly<NRPNMessage>(message)) return m->isRPN() ? "RPN" : "NRPN";
    if (const auto* m = exactly<VoiceMessage>(message)) {
        switch (m->statusByte() & 0xF0) {
            case 0x80:
                return "Note Off";
            case 0x90:
                // By MIDI convention a note-on with velocity 0 ends the note, so it is named "Note
                // Off" although its status byte is 0x90 to 0x9F.
                return m->dataBytes()[1] != 0 ? "Note On" : "Note Off";
            case 0xA0:
                return "Aftertouch";
            case 0xB0:
                return "Control";
            case 0xC0:
                return "Program";
            case 0xD0:
                return "Ch Pressure";
            case 0xE0:
                return "Pitch Wheel";
            default:
                return "Voice";
        }
    }
    if (exactly<SystemExclusiveMessage>(message)) return "SysEx";
    if (const auto* m = exactly<SystemCommonMessage>(message)) return systemCommonName(m->type());
    if (const auto* m = exactly<SystemRealTimeMessage>(message)) return realTimeName(m->type());
    if (exactly<InvalidMessage>(message)) return "Invalid";
    if (const auto* m = exactly<ValueUpdateMessage>(message)) return m->sourceName();
    return "Unknown";
}

std::string messageChannelText(const Message& message) {
    if (const auto* m = exactly<NRPNMessage>(message)) return std::to_string(m->channel());
    // The low nibble holds channels 0 to 15, shown as 1 to 16: 0x90 gives 1 and 0x9F gives 16.
    if (exactly<VoiceMessage>(message)) return std::to_string((message.statusByte() & 0x0F) + 1);
    return "-";
}

std::string voiceDetailText(const VoiceMessage& message) {
    const auto [data1, data2] = message.dataBytes();
    switch (message.statusByte() & 0xF0) {
        case 0x80:
        case 0x90:
            return noteNameText(data1) + "  vel:" + std::to_string(data2);
        case 0xA0:
            return noteNameText(data1) + "  pressure:" + std::to_string(data2);
        case 0xB0:
            return ccDisplayName(data1) + "  val:" + std::to_string(data2);
        case 0xC0:
            return "Program " + std::to_string(data1);
        case 0xD0:
            return "Pressure " + std::to_string(data1);
        case 0xE0:
            // The two 7-bit halves come low byte first and are centred on 8192. Bytes 0 and 64
            // give 64 * 128 + 0 - 8192 = 0, the wheel at rest; valid bytes span -8192 to 8191.
            return "Bend " + std::to_string(data2 * 128 + data1 - 8192);
        default:
            return {};
    }
}

std::string systemCommonDetailText(const SystemCommonMessage& message) {
    // A missing data byte reads as 0, so an incomplete message still gets a text, such as "Song
    // 0".
    const int d1 = message.dataByte1().value_or(0);
    const int d2 = message.dataByte2().value_or(0);
    switch (message.type()) {
        case SystemCommonType::songPositionPointer:
            // Low 7 bits first: bytes 16 and 2 give 16 + 2 * 128 = 272.
            return "Beat " + std::to_string(d1 + d2 * 128);
        case SystemCommonType::songSelect:
            return "Song " + std::to_string(d1);
        case SystemCommonType::tuneRequest:
            return {};
        case SystemCommonType::timeCode:
            // The byte carries two values, the type in the high nibble and the data in the low
            // one: 0x35 gives "Type:3 Val:5".
            return "Type:" + std::to_string(d1 / 16) + " Val:" + std::to_string(d1 & 0x0F);
    }
    return {};
}

std::string messageDetailText(const Message& message) {
    if (const auto* m = exactly<NRPNMessage>(message)) {
        return "Param " + std::to_string(m->paramNumber()) + "  Val " + std::to_string(m->value());
    }
    if (const auto* m = exactly<VoiceMessage>(message)) return voiceDetailText(*m);
    if (const auto* m = exactly<SystemExclusiveMessage>(message)) {
        const Bytes raw = m->fullData();
        // Holds every byte of the message, however long. The table shortens this text for its Data
        // column; other callers get it whole.
        return sysExManufacturerName(raw) + " (" + std::to_string(raw.size()) + " bytes) " + joinedHex(raw);
    }
    if (const auto* m = exactly<SystemCommonMessage>(message)) return systemCommonDetailText(*m);
    if (const auto* m = exactly<SystemRealTimeMessage>(message)) return realTimeName(m->type());
    if (const auto* m = exactly<InvalidMessage>(message)) return joinedHex(m->rawData());
    if (const auto* m = exactly<ValueUpdateMessage>(message)) {
        const double v = m->value();
        // Whole numbers that fit a signed 64-bit integer show without a fraction.
        if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
            // The range test keeps this cast defined. Its upper bound is exclusive because 2^63
            // does not fit in the type while -2^63 does. 64.0 shows as "64", and 0.5 goes on to
            // the one-decimal form.
            return std::to_string(static_cast<std::int64_t>(v));
        }
        // Room for the longest result: the largest double has 309 digits before the point, and a
        // sign, ".0" and the terminator come on top.
        char text[512];
        std::snprintf(text, sizeof text, "%.1f", v);
        return text;
    }
    return {};
}

std::string messageHexText(const Message& message) {
    if (const auto* m = exactly<VoiceMessage>(message)) {
        std::string out = hexByte(m->statusByte());
        appendHex(out, m->dataBytes()[0]);
        const std::uint8_t status = m->statusByte();
        // Statuses 0xC0 to 0xDF, program change and channel pressure, have a single data byte, so
        // the second is left out: "C0 05", but "90 3C 64".
        if (status < 0xC0 || status > 0xDF) appendHex(out, m->dataBytes()[1]);
        return out;
    }
    if (const auto* m = exactly<SystemExclusiveMessage>(message)) return joinedHex(m->fullData());
    if (const auto* m = exactly<SystemCommonMessage>(message)) {
        std::string out = hexByte(m->statusByte());
        if (m->dataByte1()) appendHex(out, *m->dataByte1());
        if (m->dataByte2()) appendHex(out, *m->dataByte2());
        return out;
    }
    if (const auto* m = exactly<InvalidMessage>(message)) return joinedHex(m->rawData());
    if (const auto* m = exactly<NRPNMessage>(message)) {
        std::string out;
        for (const auto& raw : m->rawMessages()) {
            if (!out.empty()) out += " | ";
            // Calls this function again for each raw message. An empty slot must not be
            // dereferenced and adds no bytes, though it still gets a separator once there is text
            // before it.
            if (raw) out += messageHexText(*raw);
        }
        return out;
    }
    // Real-time messages end here, as one status byte, together with any kind that has no branch
    // above.
    return hexByte(message.statusByte());
}

// Names the MPE dimension of controller 74, channel pressure or pitch bend when the message's
// channel is a member channel of either zone. With neither zone given, nothing gets a label. The
// channel tested is the raw nibble, 0 to 15, not the 1 to 16 that messageChannelText shows.
std::optional<std::string> mpeDimensionLabel(const Message& message, const std::optional<MPEZone>& lowerZone,
                                             const std::optional<MPEZone>& upperZone) {
    const auto* m = exactly<VoiceMessage>(message);
    if (!m) return std::nullopt;
    const int channel = m->statusByte() & 0x0F;
    const bool member =
        (lowerZone && lowerZone->isMemberChannel(channel)) || (upperZone && upperZone->isMemberChannel(channel));
    if (!member) return std::nullopt;
    switch (m->statusByte() & 0xF0) {
        case 0xB0:
            if (m->dataBytes()[0] == 74) return "Bright (Y)";
            return std::nullopt;
        case 0xD0:
            return "Press (Z)";
        case 0xE0:
            return "Slide (X)";
        default:
            return std::nullopt;
    }
}

namespace {

using TableRow = std::array<std::string, kTableColumns>;

// Cuts a long Data cell at a character boundary, marked with an ellipsis;
// the message's bytes stay whole in the Raw cell beside it.
void shortenDataCell(std::string& cell) {
    if (characterCount(cell) <= kTableMaxPaddedWidth) return;
    std::size_t kept = 0, at = 0;
    // Steps over one whole character at a time, the lead byte and then its continuation bytes.
    // Stopping one short of the cap leaves room for the ellipsis, so the cell ends exactly at the
    // cap and messagesTableText still treats it as a padded cell.
    while (at < cell.size() && kept < kTableMaxPaddedWidth - 1) {
        ++at;
        while (at < cell.size() && (static_cast<unsigned char>(cell[at]) & 0xC0) == 0x80) ++at;
        ++kept;
    }
    cell.resize(at);
    cell += "\u2026";
}

// The cells must stay in the order of the header in messagesTableText, and the Data cell must stay
// at index 4, where it is shortened.
TableRow tableRow(const Message& message) {
    const auto source = message.originatingEndpointName();
    TableRow row = {timestampText(message.timeStamp()), source ? std::string(*source) : std::string("-"),
                    messageTypeName(message),           messageChannelText(message),
                    messageDetailText(message),         messageHexText(message)};
    shortenDataCell(row[4]);
    return row;
}

}  // namespace

std::string messagesTableText(const std::vector<MessagePtr>& messages) {
    const TableRow header = {"Time", "Source", "Type", "Ch", "Data", "Raw"};
    // A cell wider than the cap (a long system exclusive's Raw bytes) widens
    // no column: padding every row to it made copies of a few such messages
    // hundreds of megabytes. Such a cell stands unpadded on its own line.
    // Two passes over the messages instead of keeping every row's texts: the
    // widths and the exact size first (a short cell fills its column's width,
    // a long one stands at its own length, UTF-8 takes more bytes than
    // characters), then the text, built once in a buffer of that size.
    std::array<std::size_t, kTableColumns> widths{}, longChars{}, longCells{};
    // Starting from the titles keeps a column at least as wide as its heading, even with no
    // messages.
    for (std::size_t c = 0; c < kTableColumns; ++c) widths[c] = characterCount(header[c]);
    std::size_t extraBytes = 0, rows = 0;
    for (const auto& message : messages) {
        // Null entries are skipped in both passes, so rows equals the number of message lines
        // written.
        if (!message) continue;
        const TableRow row = tableRow(*message);
        for (std::size_t c = 0; c < kTableColumns; ++c) {
            const std::size_t n = characterCount(row[c]);
            extraBytes += row[c].size() - n;
            if (n <= kTableMaxPaddedWidth) {
                widths[c] = std::max(widths[c], n);
            } else {
                longChars[c] += n;
                ++longCells[c];
            }
        }
        ++rows;
    }

    std::size_t lineWidth = 2 * (kTableColumns - 1);
    for (std::size_t w : widths) lineWidth += w;
    // Adds a newline for each line and two lines for the header and the rule. The last line ends
    // without a newline, so this is one byte more than needed.
    std::size_t size = (lineWidth + 1) * (rows + 2) + extraBytes;
    // The sum above counted each long cell at its column's width; this puts its own length in
    // place of that. With a cap of, say, 200, a cell of 300 characters in a column 40 wide adds
    // 260.
    for (std::size_t c = 0; c < kTableColumns; ++c) size += longChars[c] - longCells[c] * widths[c];

    std::string out;
    out.reserve(size);
    auto appendLine = [&](const TableRow& row) {
        for (std::size_t c = 0; c < kTableColumns; ++c) {
            if (c > 0) out += "  ";
            // The last column is padded too, as the size above assumes.
            appendPadded(out, row[c], widths[c]);
        }
    };
    appendLine(header);
    out += '\n';
    // The rule covers the columns and the gaps between them; a line with a long cell runs past it.
    out.append(lineWidth, '-');
    for (const auto& message : messages) {
        if (!message) continue;
        out += '\n';
        appendLine(tableRow(*message));
    }
    return out;
}

std::string messagesHexText(const std::vector<MessagePtr>& messages) {
    std::size_t size = 0;
    // Measures first so that the second pass writes without regrowing the string. The extra 1 is
    // the newline, which the first line does not use.
    for (const auto& message : messages)
        if (message) size += messageHexText(*message).size() + 1;
    std::string out;
    out.reserve(size);
    for (const auto& message : messages) {
        if (!message) continue;
        if (!out.empty()) out += '\n';
        out += messageHexText(*message);
    }
    return out;
}

}  // namespace qv
