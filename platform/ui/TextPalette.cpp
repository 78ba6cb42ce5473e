/*
 * Works out which text colours meet which surfaces and returns the pairs as one flat list for a
 * contrast check. Translucent fills are first blended over what lies beneath them, because
 * contrast needs opaque surfaces. The row functions in monitorText supply the selected rows'
 * colours, so a change to them shows up in the list too.
 */
#include "platform/ui/TextPalette.h"

#include <utility>

#include "platform/ui/KitColors.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv::ui {

// Blends each channel by top's alpha: 1.0 at alpha 0.25 over 0.2 gives 0.25 + 0.15 = 0.4. The
// alpha of `bottom` is ignored, so a translucent one would give a wrong colour.
Color composited(Color top, Color bottom) {
    const auto mix = [a = top.alpha](double t, double b) { return t * a + b * (1 - a); };
    return Color::rgb(mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue));
}

namespace monitorText {
Color detailNote() {
    return Theme::tertiaryLabel();
}
Color invalidBytes() {
    return Theme::systemRed();
}
// Translucent, so it cannot serve as a contrast surface itself; rowSurface lays it over the row's
// grey first.
Color selectionFill() {
    return Theme::accent().withAlpha(0.55);
}
Color rowSurface(bool odd, bool selected) {
    const Color row = odd ? oddRow : evenRow;
    return selected ? composited(selectionFill(), row) : row;
}
// Pass the surface as rowSurface returns it, selection included, since the lift depends on what
// really lies behind the text. The target is the stricter drawn contrast of 4.8, not 4.5.
Color rowText(Color text, Color surface) {
    return readableTint(text, surface, kDrawnTextContrast);
}
}  // namespace monitorText

// The names are string views onto literals, which outlive the returned list. A name built at run
// time would dangle.
std::vector<TextOnSurface> textPalette() {
    const Color window = Theme::windowBackground();
    // What the canvas's nodes, the windows and the popovers draw text on.
    const struct {
        std::string_view name;
        Color color;
    } surfaces[] = {
        {"window", window},
        {"control", Theme::controlBackground()},
        {"text field", Theme::textBackground()},
        {"popover", Color::rgb(44 / 255.0, 44 / 255.0, 46 / 255.0)},
        {"node header", composited(Theme::label().withAlpha(0.04), window)},
        {"node value box", composited(Color::white(0.07), window)},
        {"chord detector panel", composited(Theme::controlBackground().withAlpha(0.55), window)},
        {"helper pane", helper::pane},
        {"helper bar", helper::bar},
        // The detail pane's cards: an accent's faint fill, the lightest being yellow.
        {"detail card", composited(Theme::systemYellow().withAlpha(0.06), window)},
        {"message table even row", monitorText::evenRow},
        {"message table odd row", monitorText::oddRow},
    };
    // These three are paired with all twelve surfaces, which makes 36 entries; a new surface above
    // is therefore checked against each of them without further work.
    const struct {
        std::string_view name;
        Color color;
    } roles[] = {
        {"label", Theme::label()},
        {"secondary label", Theme::secondaryLabel()},
        {"tertiary label", Theme::tertiaryLabel()},
    };
    std::vector<TextOnSurface> pairs;
    for (const auto& role : roles)
        for (const auto& surface : surfaces) pairs.push_back({role.name, role.color, surface.name, surface.color});
    // The kit's own widgets: disabled and pressed button titles, placeholders.
    for (const auto& [name, text] :
         {std::pair{"kit label", kit::label()}, std::pair{"kit secondary label", kit::secondaryLabel()},
          std::pair{"kit tertiary label", kit::tertiaryLabel()}})
        for (const auto& [surface, color] :
             {std::pair{"kit window", kit::window()}, std::pair{"kit control", kit::control()}})
            pairs.push_back({name, fromQColor(text), surface, fromQColor(color)});
    // The helper's own greys are listed one by one, each only with the bar or pane it appears on.
    pairs.push_back({"helper footer count", helper::countText, "helper bar", helper::bar});
    pairs.push_back({"helper footer selection", helper::selectionText, "helper bar", helper::bar});
    pairs.push_back({"helper dashboard hint", helper::hintText, "helper pane", helper::pane});
    // The monitor's detail pane lies on the window, its notes also on its cards.
    for (const auto& surface : surfaces)
        if (surface.name == "window" || surface.name == "detail card" || surface.name == "popover")
            pairs.push_back({"monitor detail note", monitorText::detailNote(), surface.name, surface.color});
    // Here the colour goes in unlifted, as these rows are not selected.
    for (const auto& [row, color] : {std::pair{"message table even row", monitorText::evenRow},
                                     std::pair{"message table odd row", monitorText::oddRow}})
        pairs.push_back({"monitor invalid bytes", monitorText::invalidBytes(), row, color});
    // A selected row's texts, as the table draws them there.
    for (const auto& [row, odd] :
         {std::pair{"message table selected even row", false}, std::pair{"message table selected odd row", true}}) {
        // Both greys are needed, because the selection is translucent and its result differs
        // between even and odd rows. The texts below pass through rowText against this same
        // surface, so the list holds the lifted colours and not the theme's originals.
        const Color surface = monitorText::rowSurface(odd, true);
        for (const auto& [name, text] : {std::pair{"monitor selected label", Theme::label()},
                                         std::pair{"monitor selected secondary", Theme::secondaryLabel()},
                                         std::pair{"monitor selected tertiary", Theme::tertiaryLabel()},
                                         std::pair{"monitor selected invalid bytes", monitorText::invalidBytes()},
                                         std::pair{"monitor selected value update", Theme::systemBlue()}})
            pairs.push_back({name, monitorText::rowText(text, surface), row, surface});
    }
    return pairs;
}

}  // namespace qv::ui
