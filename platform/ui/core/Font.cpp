/*
 * Maps a text style to a concrete font and a weight to its spelled name, through two switches that
 * keep no state. Styled fonts are proportional and upright, and headline alone departs from the
 * regular weight.
 */
#include "platform/ui/core/Font.h"

namespace qv::ui {

Font Font::style(TextStyle s) {
    switch (s) {
        case TextStyle::largeTitle:
            return system(26);
        case TextStyle::title:
            return system(22);
        case TextStyle::title2:
            return system(17);
        case TextStyle::title3:
            return system(15);
        case TextStyle::headline:
            return system(13, FontWeight::bold);
        case TextStyle::body:
            return system(13);
        case TextStyle::callout:
            return system(12);
        case TextStyle::subheadline:
            return system(11);
        // Footnote and both captions share size 10, so their fonts compare equal and the style
        // can't be told back from the font.
        case TextStyle::footnote:
            return system(10);
        case TextStyle::caption:
            return system(10);
        case TextStyle::caption2:
            return system(10);
    }
    // Reached only by a value cast from outside the enumerators; it gets the same font as body.
    return system(13);
}

const char* fontWeightName(FontWeight w) {
    switch (w) {
        case FontWeight::ultraLight:
            return "ultraLight";
        case FontWeight::thin:
            return "thin";
        case FontWeight::light:
            return "light";
        case FontWeight::regular:
            return "regular";
        case FontWeight::medium:
            return "medium";
        case FontWeight::semibold:
            return "semibold";
        case FontWeight::bold:
            return "bold";
        case FontWeight::heavy:
            return "heavy";
        case FontWeight::black:
            return "black";
    }
    // An out-of-range weight reads as regular, so the result is never null.
    return "regular";
}

}  // namespace qv::ui
