/*
 * Converts the app's colour values to the kit's type; the enum, role and note lookups all end in
 * the RGB overload, so one place handles the label marker.
 */
#include "kestrul/ui/KSColors.h"

#include "kestrul/core/KSMessage.h"
#include "platform/ui/Theme.h"

namespace qv::kestrul {

ui::Color toColor(const RGBColor& c) {
    // Alpha takes no part in the match: a marker colour with any alpha becomes the theme's label
    // colour and loses that alpha.
    if (c.red == kLabelColorMarker.red && c.green == kLabelColorMarker.green && c.blue == kLabelColorMarker.blue) {
        return ui::Theme::label();
    }
    return ui::Color::rgb(c.red, c.green, c.blue, c.alpha);
}

ui::Color toColor(AppColor c) {
    return toColor(rgb(c));
}

ui::Color roleColor(ActivityAccentRole role) {
    return toColor(appColor(role));
}

ui::Color pitchClassColor(int note) {
    return toColor(AppPalette::colorForIndex(note));
}

}  // namespace qv::kestrul
