// The system's 17 named colours and the fixed rules for which colour stands
// for a message kind, a position in a cycling list, or a tool category.
// Plain sRGB values: the views convert them to their toolkit's colour type.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv {

enum class AppColor : std::uint8_t {
    sunflower, cerulean, apricot, violet, mint, rose, ochre, seafoam, olive,
    magenta, lime, amber, periwinkle, crimson, sky, mauve, slate,
};

// An opaque sRGB colour, components 0..1.
struct RGBColor {
    double red = 0, green = 0, blue = 0, alpha = 1.0;
    bool operator==(const RGBColor&) const = default;
};

// Every case in index order (17 entries, sunflower to slate).
const std::array<AppColor, 17>& allAppColors();
// The colour's components: the table's 8-bit values divided by 255, alpha 1.
RGBColor rgb(AppColor color);
// The 8-bit components as stored in the table.
std::array<std::uint8_t, 3> rgb8(AppColor color);

enum class ActivityAccentRole : std::uint8_t {
    noteOn, noteOff, cc, programChange, pitchBend, aftertouch, sysEx, systemCommon, systemRealTime, radar,
};
AppColor appColor(ActivityAccentRole role);

namespace AppPalette {
// The first 12 colours, sunflower to amber.
const std::array<AppColor, 12>& cycleColors();
// Entry index mod 12 of the cycle (negative indexes wrap: -1 is amber).
AppColor colorForIndex(long long index);
// The colour of a tool category, compared exactly; slate for any other name.
AppColor colorForCategory(std::string_view category);
}  // namespace AppPalette

}  // namespace qv
