// Fonts of the kit: the system font is DejaVu Sans, the monospaced one DejaVu
// Sans Mono, so metrics are the same on every machine. Sizes are points, one
// point one device-independent pixel. Main thread only (a small cache).
#pragma once

#include <string>

#include "platform/ui/core/Font.h"

class QFont;

namespace qv::ui {

enum class Truncation;

class Fonts {
public:
    static QFont qfont(const Font& font);
    // The advance width of one line of text.
    static double textWidth(const std::string& utf8, const Font& font);
    // Ascent + descent + leading: the height of one line.
    static double lineHeight(const Font& font);
    static double ascent(const Font& font);
    // Below the baseline, as a positive distance.
    static double descent(const Font& font);
    // The space between lines beyond ascent + descent.
    static double leading(const Font& font);
    // The text cut to `width` with an ellipsis where `truncation` says.
    static std::string truncated(const std::string& utf8, const Font& font, double width, Truncation truncation);

    static constexpr const char* systemFamily = "DejaVu Sans";
    static constexpr const char* monospacedFamily = "DejaVu Sans Mono";
};

}  // namespace qv::ui
