// A font as views name it: the system font or the monospaced system font, at
// a point size and weight. The kit maps it to DejaVu Sans / DejaVu Sans Mono
// (platform/ui/Fonts.h), whose metrics are the same on every machine.
#pragma once

namespace qv::ui {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

enum class FontDesign {
    system,          // proportional
    monospaced,      // every glyph one width
    monospacedDigit  // proportional, digits of one width (tabular figures)
};

// The text styles of the views, at their default sizes in points.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};

struct Font {
    double size = 13;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::system;
    bool italic = false;

    bool operator==(const Font&) const = default;

    static constexpr Font system(double size, FontWeight w = FontWeight::regular) {
        return {size, w, FontDesign::system};
    }
    static constexpr Font monospaced(double size, FontWeight w = FontWeight::regular) {
        return {size, w, FontDesign::monospaced};
    }
    static constexpr Font monospacedDigit(double size, FontWeight w = FontWeight::regular) {
        return {size, w, FontDesign::monospacedDigit};
    }
    static Font style(TextStyle s);
    constexpr Font weighted(FontWeight w) const { return {size, w, design, italic}; }
    constexpr Font sized(double s) const { return {s, weight, design, italic}; }
};

const char* fontWeightName(FontWeight w);

}  // namespace qv::ui
