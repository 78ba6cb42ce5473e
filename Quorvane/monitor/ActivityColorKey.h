// The user's colour for each of nine kinds of MIDI message, kept in the
// application's standard defaults under "activity.color.<case>". The activity
// views draw with the fixed palette; only the Colors preferences read these.
//
// A stored colour is a data value holding UTF-8 JSON {"srgb":[r,g,b,a]} with
// components 0...1 (there is no platform colour archive on Linux). An absent
// or undecodable value reads as the key's palette default; a bad value stays
// in the store until the next store or reset replaces it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {
class Defaults;
}

namespace qv::monitor {

// An sRGB colour, components and alpha 0...1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const Color&) const = default;

    // Eight upper-case hex digits, red first and alpha last ("FF8000FF").
    // Components are rounded half away from zero after scaling by 255;
    // anything outside 0...255 is clamped and NaN counts as 0.
    std::string rawValue() const;
    // From eight hex digits in either case, after trimming white space and
    // line breaks and one leading "#"; none for anything else.
    static std::optional<Color> fromRawValue(std::string_view text);
};

enum class ActivityColorKey : std::uint8_t {
    noteOn,
    noteOff,
    cc,
    programChange,
    pitchBend,
    aftertouch,
    sysEx,
    systemCommon,
    systemRealTime,
};

// The nine keys in declared order.
const std::array<ActivityColorKey, 9>& allActivityColorKeys();

// The defaults key, e.g. "activity.color.noteOn".
std::string_view rawValue(ActivityColorKey key);
// The key whose raw value is exactly `text` (case matters, no trimming).
std::optional<ActivityColorKey> activityColorKeyFromRawValue(std::string_view text);
// What the Colors preferences show beside the well ("Note On").
std::string_view label(ActivityColorKey key);
// The palette colour of the same-named accent role.
Color defaultColor(ActivityColorKey key);

// The stored colour, or the default when none is stored or it cannot be
// decoded. Every read goes to the store.
Color storedColor(ActivityColorKey key, const Defaults& defaults);
// Stores the colour under the key. A colour with a NaN or infinite component
// cannot be encoded: the key is removed instead and reads as the default.
void storeColor(const Color& color, ActivityColorKey key, Defaults& defaults);
// Removes all nine keys (the application passes its standard defaults).
void resetActivityColors(Defaults& defaults);

}  // namespace qv::monitor
