/*
 * Ties each activity colour key to its defaults name, label and palette role through one table,
 * and converts colours to and from two forms. The hex text form rounds each component to eight
 * bits, while the stored JSON form keeps the doubles. storeColor writes the JSON bytes and
 * storedColor decodes them again, falling back to the palette when a step fails. No stored colour
 * is cached here, so the Defaults object passed in holds all the changing state.
 */
#include "Quorvane/monitor/ActivityColorKey.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "QuorvaneCore/AppPalette.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"

namespace qv::monitor {
namespace {

struct KeyInfo {
    ActivityColorKey key;
    std::string_view rawValue;
    std::string_view label;
    ActivityAccentRole role;
};

// Rows must stay in the enum's declared order, because info() finds a row by the key's number:
// systemRealTime is 8 and reads the ninth row. The raw values name saved data, so changing one
// leaves colours stored under the old name unread.
constexpr std::array<KeyInfo, 9> kKeys{{
    {ActivityColorKey::noteOn, "activity.color.noteOn", "Note On", ActivityAccentRole::noteOn},
    {ActivityColorKey::noteOff, "activity.color.noteOff", "Note Off", ActivityAccentRole::noteOff},
    {ActivityColorKey::cc, "activity.color.cc", "Control Change", ActivityAccentRole::cc},
    {ActivityColorKey::programChange, "activity.color.programChange", "Program Change",
     ActivityAccentRole::programChange},
    {ActivityColorKey::pitchBend, "activity.color.pitchBend", "Pitch Bend", ActivityAccentRole::pitchBend},
    {ActivityColorKey::aftertouch, "activity.color.aftertouch", "Aftertouch", ActivityAccentRole::aftertouch},
    {ActivityColorKey::sysEx, "activity.color.sysEx", "SysEx", ActivityAccentRole::sysEx},
    {ActivityColorKey::systemCommon, "activity.color.systemCommon", "System Common", ActivityAccentRole::systemCommon},
    {ActivityColorKey::systemRealTime, "activity.color.systemRealTime", "System Real-Time",
     ActivityAccentRole::systemRealTime},
}};

const KeyInfo& info(ActivityColorKey key) {
    // The remainder keeps a key outside the enum within the table: 9 % 9 is 0, the noteOn row.
    return kKeys[static_cast<std::size_t>(key) % kKeys.size()];
}

// A fixed set of characters, so trimming does not depend on the C locale as std::isspace would.
bool isSpaceOrLineBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Scaled to 0...255, rounded half away from zero; NaN and out-of-range values
// would be undefined as integers, so they clamp.
unsigned component8(double v) {
    const double scaled = std::round(v * 255.0);
    // Written as a negation so that NaN, which compares false with everything, also ends here.
    if (!(scaled > 0)) return 0;
    if (scaled >= 255) return 255;
    return static_cast<unsigned>(scaled);
}

// Wants an object whose "srgb" is an array of exactly four finite numbers, and ignores other
// members. One bad element rejects the whole value, so no partly filled colour gets out. The range
// is not checked.
std::optional<Color> decode(const std::vector<std::uint8_t>& bytes) {
    const auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto it = parsed->find("srgb");
    if (it == parsed->end() || !it->is_array() || it->size() != 4) return std::nullopt;
    std::array<double, 4> c{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& v = (*it)[i];
        if (!v.is_number()) return std::nullopt;
        c[i] = v.get<double>();
        if (!std::isfinite(c[i])) return std::nullopt;
    }
    return Color{c[0], c[1], c[2], c[3]};
}

}  // namespace

std::string Color::rawValue() const {
    // Eight digits and the terminating null. component8 stays within 255, so each "%02X" gives
    // exactly two characters.
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", component8(red), component8(green), component8(blue),
                  component8(alpha));
    return text;
}

std::optional<Color> Color::fromRawValue(std::string_view text) {
    while (!text.empty() && isSpaceOrLineBreak(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpaceOrLineBreak(text.back())) text.remove_suffix(1);
    // Comes after the trimming, so white space may precede the "#". Only one is removed:
    // "##FF8000FF" still has nine characters and fails the length check.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 8) return std::nullopt;
    // The cast is needed because isxdigit is undefined for negative values, which a char above
    // 0x7F can be.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // The first two digits sit in the top byte. "FF8000FF" splits into 255, 128, 0 and 255, so
    // green becomes 128 / 255.
    return Color{static_cast<double>(v >> 24) / 255.0, static_cast<double>((v >> 16) & 0xFF) / 255.0,
                 static_cast<double>((v >> 8) & 0xFF) / 255.0, static_cast<double>(v & 0xFF) / 255.0};
}

const std::array<ActivityColorKey, 9>& allActivityColorKeys() {
    // Copied from kKeys on the first call, so the list and the table cannot disagree.
    static const std::array<ActivityColorKey, 9> all = [] {
        std::array<ActivityColorKey, 9> keys{};
        for (std::size_t i = 0; i < kKeys.size(); ++i) keys[i] = kKeys[i].key;
        return keys;
    }();
    return all;
}

std::string_view rawValue(ActivityColorKey key) {
    return info(key).rawValue;
}

std::optional<ActivityColorKey> activityColorKeyFromRawValue(std::string_view text) {
    for (const auto& k : kKeys)
        if (k.rawValue == text) return k.key;
    return std::nullopt;
}

std::string_view label(ActivityColorKey key) {
    return info(key).label;
}

Color defaultColor(ActivityColorKey key) {
    const RGBColor c = rgb(appColor(info(key).role));
    return {c.red, c.green, c.blue, c.alpha};
}

Color storedColor(ActivityColorKey key, const Defaults& defaults) {
    // Missing data and bytes that decode() refuses both fall through to the default. Nothing is
    // written back on either path.
    if (const auto bytes = defaults.data(rawValue(key)))
        if (const auto color = decode(*bytes)) return *color;
    return defaultColor(key);
}

void storeColor(const Color& color, ActivityColorKey key, Defaults& defaults) {
    const std::array<double, 4> c{color.red, color.green, color.blue, color.alpha};
    // JSON has no number for NaN or infinity, so this check must come before the document is
    // built. Finite components outside 0...1 pass and are stored unclamped.
    if (!std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); })) {
        (void)defaults.remove(rawValue(key));
        return;
    }
    json::Json doc = json::Json::object();
    doc["srgb"] = json::Json::array({c[0], c[1], c[2], c[3]});
    const std::string text = json::dump(doc);
    // A failed write is not reported: the key then keeps what it held.
    (void)defaults.setData(rawValue(key), std::vector<std::uint8_t>(text.begin(), text.end()));
}

void resetActivityColors(Defaults& defaults) {
    // Goes by the table, so other entries in the same store are left alone. A failed removal is
    // ignored and does not stop the rest.
    for (const auto& k : kKeys) (void)defaults.remove(k.rawValue);
}

}  // namespace qv::monitor
