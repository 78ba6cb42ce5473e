/*
 * Gives the rows their shared highlight colours and whole-number text.
 */
#include "Quorvane/controls/ControlLayers.h"

#include "Quorvane/engine/SafeConversions.h"
#include "platform/ui/Theme.h"

namespace qv::controls {

void applyValuePortHighlight(ui::Layer& highlight, bool on) {
    highlight.setBackgroundColor(on ? ui::Theme::systemBlue().withAlpha(0.15) : ui::Color::clear());
    highlight.setBorderColor(on ? ui::Theme::systemBlue().withAlpha(0.55) : ui::Color::clear());
}

std::string wholeNumberText(double v, double fallback) {
    auto rounded = safe::roundToInt(v);
    // With v NaN and a fallback of 5 the text is "5"; if the fallback is NaN too, value_or makes
    // it "0".
    if (!rounded) rounded = safe::roundToInt(fallback);
    return std::to_string(rounded.value_or(0));
}

}  // namespace qv::controls
