// Width of an expanded tool chip in the chains view. Text is measured through
// TextMeasurer so this rule stays free of any toolkit.
#pragma once

#include <string_view>

namespace qv {

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Width in points of the text as one line in the system font, 13 points, semibold.
    virtual double chipNameWidth(std::string_view text) const = 0;
};

// The name's width plus 141 for a Script node (119 otherwise), rounded up to
// a multiple of 10. Callers take the larger of this and the default node width.
double chainsToolChipWidth(std::string_view name, bool isScript, const TextMeasurer& measurer);

}  // namespace qv
