/*
 * Turns message roles, list positions and category names into colours, and colours into sRGB
 * components. The choosers return an AppColor; rgb8 looks that up in one component table, and rgb
 * scales the result to 0..1. The enumerators' numeric values are the shared key: the table's rows
 * and the twelve-colour cycle both follow the enum's order, so reordering one side alone changes
 * what is shown.
 */
#include "QuorvaneCore/AppPalette.h"

#include <utility>

namespace qv {
namespace {

// Row n belongs to the enumerator with value n: row 13 is crimson, {232, 72, 104}. A new colour
// needs its row at the matching position.
constexpr std::array<std::array<std::uint8_t, 3>, 17> kComponents{{
    {232, 216, 56},  {56, 184, 232},  {232, 120, 72}, {168, 120, 232}, {88, 200, 120},  {232, 120, 136},
    {200, 168, 88},  {104, 184, 184}, {136, 184, 88}, {216, 104, 168}, {184, 216, 88},  {216, 168, 72},
    {136, 136, 200}, {232, 72, 104},  {120, 184, 216}, {200, 136, 184}, {136, 136, 136},
}};

}  // namespace

const std::array<AppColor, 17>& allAppColors() {
    static const std::array<AppColor, 17> all = [] {
        std::array<AppColor, 17> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<AppColor>(i);
        return a;
    }();
    return all;
}

// There is no range check, so color must be a declared enumerator, 0..16.
std::array<std::uint8_t, 3> rgb8(AppColor color) { return kComponents[static_cast<std::size_t>(color)]; }

RGBColor rgb(AppColor color) {
    const auto c = rgb8(color);
    return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1.0};
}

AppColor appColor(ActivityAccentRole role) {
    switch (role) {
        case ActivityAccentRole::noteOn: return AppColor::sky;
        case ActivityAccentRole::noteOff: return AppColor::mauve;
        case ActivityAccentRole::cc: return AppColor::periwinkle;
        case ActivityAccentRole::programChange: return AppColor::magenta;
        case ActivityAccentRole::pitchBend: return AppColor::violet;
        case ActivityAccentRole::aftertouch: return AppColor::rose;
        case ActivityAccentRole::sysEx: return AppColor::crimson;
        case ActivityAccentRole::systemCommon: return AppColor::sunflower;
        case ActivityAccentRole::systemRealTime: return AppColor::slate;
        case ActivityAccentRole::radar: return AppColor::seafoam;
    }
    // Reached only by a value outside the declared roles. With no default case above, a compiler
    // can warn when a new role is left out.
    return AppColor::slate;
}

namespace AppPalette {

const std::array<AppColor, 12>& cycleColors() {
    static const std::array<AppColor, 12> cycle = [] {
        std::array<AppColor, 12> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<AppColor>(i);
        return a;
    }();
    return cycle;
}

AppColor colorForIndex(long long index) {
    // The remainder takes the sign of index: -13 leaves -1, and adding 12 gives 11, amber.
    long long r = index % 12;
    if (r < 0) r += 12;
    return cycleColors()[static_cast<std::size_t>(r)];
}

AppColor colorForCategory(std::string_view category) {
    static constexpr std::pair<std::string_view, AppColor> kCategories[] = {
        {"I/O", AppColor::crimson},        {"Notes", AppColor::sky},         {"Dynamics", AppColor::olive},
        {"Channel", AppColor::amber},      {"Control", AppColor::violet},    {"Convert", AppColor::seafoam},
        {"Generate", AppColor::periwinkle}, {"Time", AppColor::ochre},       {"Utility", AppColor::slate},
        {"Input", AppColor::cerulean},     {"Display", AppColor::lime},      {"MPE", AppColor::mauve},
        {"Expressions", AppColor::magenta}, {"NRPN / RPN", AppColor::sunflower},
    };
    for (const auto& [name, color] : kCategories)
        if (name == category) return color;
    // Utility is slate too, so this result alone does not tell a match from a miss.
    return AppColor::slate;
}

}  // namespace AppPalette
}  // namespace qv
