// Our own vector glyphs for the symbol names the views use ("chevron.right",
// "xmark.circle.fill", ...). Each glyph is drawn on a 24 x 24 grid from parts:
// filled or stroked paths, and cut-outs that knock holes into what came
// before. A name without a glyph is unavailable and draws nothing. Later
// features add their own names with add().
#pragma once

#include <string>
#include <vector>

#include "platform/ui/core/Path.h"

namespace qv::ui {

struct SymbolGlyph {
    struct Part {
        enum class Kind { fill, stroke, cutFill, cutStroke };
        Kind kind = Kind::fill;
        Path path;
        double width = 2;  // for strokes, round caps and joins
    };
    std::vector<Part> parts;
};

class Symbols {
public:
    static constexpr double gridSize = 24;

    static bool isAvailable(const std::string& name);
    // Null when the name has no glyph.
    static const SymbolGlyph* glyph(const std::string& name);
    // Every known name, sorted.
    static std::vector<std::string> names();
    // Adds or replaces a glyph. Main thread, before the glyph is first drawn.
    static void add(const std::string& name, SymbolGlyph glyph);
    // The rectangle the grid occupies when fitted (aspect kept) into `r`.
    static Rect fitted(Rect r);
};

}  // namespace qv::ui
