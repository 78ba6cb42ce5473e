// The helper views' colours: opaque sRGB greys by white level, and the shared
// palette's colours in the kit's colour type.
#pragma once

#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/core/Color.h"

namespace qv::kestrul {

constexpr ui::Color grey(double white, double alpha = 1.0) {
    return ui::Color::rgb(white, white, white, alpha);
}

// The label marker of the message texts becomes the theme's label colour.
ui::Color toColor(const RGBColor& c);
ui::Color toColor(AppColor c);
ui::Color roleColor(ActivityAccentRole role);
// AppPalette.color(forIndex:) of a note number or pitch class.
ui::Color pitchClassColor(int note);
// The activity red of the helper.
constexpr ui::Color kActivityRed = ui::Color::rgb(0.76, 0.23, 0.13);

}  // namespace qv::kestrul
