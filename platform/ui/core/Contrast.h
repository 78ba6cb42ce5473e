// Contrast of text against its background, by the WCAG 2 formula: text
// meant to be read keeps at least 4.5:1 (level AA for normal text).
#pragma once

#include "platform/ui/core/Color.h"

namespace qv::ui {

inline constexpr double kReadableContrast = 4.5;

// The relative luminance of an opaque colour (0 black ... 1 white).
double relativeLuminance(Color color);
// The contrast ratio (1 ... 21) of `text`, drawn with its alpha over the
// opaque `background`.
double contrastRatio(Color text, Color background);
// `text` as it is when it reaches `ratio` against `background`; otherwise
// the same colour made just opaque enough to (fully opaque at most).
Color readableOn(Color text, Color background, double ratio = kReadableContrast);
// As readableOn, and where even the opaque colour falls short, that colour
// mixed just far enough towards white (black on a light background): its hue
// stays, lighter or darker, and it reads.
Color readableTint(Color text, Color background, double ratio = kReadableContrast);

}  // namespace qv::ui
